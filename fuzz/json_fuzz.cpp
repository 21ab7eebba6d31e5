// Any bytes either fail to read as JSON or give a value that both writers print as text
// reading back to exactly that value. The checked-text reader, through which answers are
// printed, accepts the same bytes and prints the same text as the value writer, whether it
// checks them with one thread or with two, the second beginning after any of their commas.
//
// "Exactly" is stricter than nlohmann's operator==: a float must come back as a float
// with the same bits, so -0.0 stays -0.0 (the writer prints "-0.0" and users see the
// sign) and 1.0 does not turn into the integer 1. Integers compare by value across
// nlohmann's signed and unsigned kinds, because "-0" reads as a signed zero and its
// text "0" as an unsigned one. NaN and infinities cannot come from reading.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "check.hpp"
#include "json/checked_json.hpp"
#include "json/value.hpp"
#include "json_test_helpers.hpp"

namespace {

using tolvex::Json;

bool is_integer(const Json& value) {
    return value.is_number_integer();  // true for both the signed and the unsigned kind
}

bool same_integer(const Json& left, const Json& right) {
    if (left.is_number_unsigned() && right.is_number_unsigned()) {
        return left.get<std::uint64_t>() == right.get<std::uint64_t>();
    }
    if (!left.is_number_unsigned() && !right.is_number_unsigned()) {
        return left.get<std::int64_t>() == right.get<std::int64_t>();
    }
    const Json& signed_one = left.is_number_unsigned() ? right : left;
    const Json& unsigned_one = left.is_number_unsigned() ? left : right;
    const std::int64_t value = signed_one.get<std::int64_t>();
    return value >= 0 && static_cast<std::uint64_t>(value) == unsigned_one.get<std::uint64_t>();
}

bool same_scalar(const Json& left, const Json& right) {
    if (is_integer(left) || is_integer(right)) {
        return is_integer(left) && is_integer(right) && same_integer(left, right);
    }
    if (left.type() != right.type()) {
        return false;
    }
    if (left.is_number_float()) {
        const double a = left.get<double>();
        const double b = right.get<double>();
        return std::memcmp(&a, &b, sizeof a) == 0;
    }
    return left == right;  // null, boolean or string
}

// Compares with an explicit stack, since the values can nest thousands deep.
bool same_value(const Json& left, const Json& right) {
    std::vector<std::pair<const Json*, const Json*>> pending{{&left, &right}};
    while (!pending.empty()) {
        const auto [a, b] = pending.back();
        pending.pop_back();
        if (!a->is_structured() || !b->is_structured()) {
            if (a->is_structured() || b->is_structured() || !same_scalar(*a, *b)) {
                return false;
            }
            continue;
        }
        if (a->type() != b->type() || a->size() != b->size()) {
            return false;
        }
        for (auto i = a->cbegin(), j = b->cbegin(); i != a->cend(); ++i, ++j) {
            if (a->is_object() && i.key() != j.key()) {
                return false;
            }
            pending.emplace_back(&*i, &*j);
        }
    }
    return true;
}

void check_reads_back(const Json& value, const std::string& text, const char* writer) {
    const auto back = tolvex::parse_json(text);
    tolvex::fuzz::check(back.has_value(), writer, text);
    tolvex::fuzz::check(same_value(*back, value), writer, text);
}

// How many commas of one input the second checking thread is tried from, spread over it.
// Each try starts a thread: with 64, a five-second smoke run still checks about a thousand
// inputs a second (five times fewer than without splits) and splits a quarter of them.
constexpr std::size_t kMostSplits = 64;

// Checks `text` with two threads as often as it has commas (up to kMostSplits): the verdict
// and the print must be those of the check by one thread, `whole`.
void check_split(std::string_view text, const std::optional<tolvex::CheckedJson>& whole) {
    std::vector<std::size_t> commas;
    for (std::size_t at = text.find(','); at != std::string_view::npos; at = text.find(',', at + 1)) {
        commas.push_back(at);
    }
    const std::size_t tries = std::min(commas.size(), kMostSplits);
    const std::string printed = whole ? tolvex::to_pretty(*whole) : std::string();
    for (std::size_t i = 0; i < tries; ++i) {
        const std::size_t comma = commas[i * commas.size() / tries];
        const auto split = tolvex::CheckedJson::parse(std::string(text), {.min_text = 0, .comma_from = comma});
        tolvex::fuzz::check(split.has_value() == whole.has_value(), "two checking threads accept what one does", text);
        if (split) {
            tolvex::fuzz::check(tolvex::to_pretty(*split) == printed, "two checking threads print as one does", text);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto value = tolvex::parse_json(text);
    const auto checked = tolvex::CheckedJson::parse(std::string(text));
    tolvex::fuzz::check(checked.has_value() == value.has_value(),
                        "the checked-text reader accepts what the value reader does", text);
    check_split(text, checked);
    if (!value) {
        tolvex::fuzz::check(value.error().message().starts_with("parse error at line "), "a read error names its place",
                            value.error().message());
        return 0;
    }
    check_reads_back(*value, tolvex::to_compact_json(*value), "compact text reads back to the same value");
    const std::string pretty = tolvex::to_pretty_json(*value);
    check_reads_back(*value, pretty, "pretty text reads back to the same value");
    tolvex::fuzz::check(tolvex::to_pretty(*checked) == pretty, "the checked text prints as the value does", text);
    return 0;
}
