/*
 * Takes ownership of a text, pads it with zero bytes and walks it from the first byte past a
 * byte-order mark and blanks, in one walk or split in two. The index is moved in beside the text
 * only when the check succeeds; otherwise the caller gets nullopt.
 */
#include "json/checked_json.hpp"

#include <cstring>
#include <limits>
#include <optional>

#include "json/check_walk.hpp"
#include "json/offset.hpp"
#include "util/limits.hpp"

namespace tolvex {
namespace {

// Offsets into the text are 32 bits, and a few keep their top bit for a mark (offset.hpp).
constexpr std::size_t kMaxText = std::numeric_limits<std::int32_t>::max();
static_assert(limits::kMaxAnswerBytes <= kMaxText);
static_assert(kMaxText <= json_offset::MarkedOffset::kMaxNumber);

}  // namespace

namespace json_check {

std::optional<Index> check_whole(const char* base, const char* start, const char* end) {
    Walk<Part::whole> walk(base, end);
    walk.reserve(base);
    // The walk skips blanks after the value, so any other leftover, as the 2 in `1 2`, makes it
    // return short of `end`; a failed walk's nullptr differs too.
    if (walk.value_and_more(start) != end) {
        return std::nullopt;
    }
    return walk.take_index();
}

}  // namespace json_check

// size_ is read before the padding goes in, so it stays 4; this needs text_ declared first.
CheckedJson::CheckedJson() : text_("null"), size_(text_.size()) {
    text_.append(kPadding, '\0');
}

std::optional<CheckedJson> CheckedJson::parse(std::string text) {
    return parse(std::move(text), SplitRule{});
}

std::optional<CheckedJson> CheckedJson::parse(std::string text, const SplitRule& rule) {
    if (text.size() > kMaxText) {
        return std::nullopt;
    }
    CheckedJson checked;
    checked.size_ = text.size();
    checked.text_ = std::move(text);
    // Appending may move the bytes, so pointers are taken after it; the padding also lets the
    // three-byte comparison below run on a shorter text.
    checked.text_.append(kPadding, '\0');
    const char* const base = checked.text_.data();
    const char* const end = base + checked.size_;
    const char* start = base;
    if (std::memcmp(start, "\xEF\xBB\xBF", 3) == 0) {
        start += 3;  // a byte-order mark, which the value reader also skips
    }
    start = json_check::Walk<json_check::Part::whole>::skip_blanks(start);
    checked.start_ = static_cast<std::size_t>(start - base);
    const char* const split = checked.size_ >= rule.min_text ? json_check::split_point(base, end, rule) : nullptr;
    std::optional<json_check::Index> index =
        split == nullptr ? json_check::check_whole(base, start, end) : json_check::check_split(base, start, end, split);
    if (!index) {
        return std::nullopt;
    }
    checked.spans_ = std::move(index->spans);
    checked.most_members_ = index->most_members;
    checked.largest_array_ = index->largest_array;
    checked.batches_ = std::move(index->batch_starts);
    return checked;
}

}  // namespace tolvex
