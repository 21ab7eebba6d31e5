#include "util/json_document.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "util/escape.hpp"
#include "util/json_scan.hpp"
#include "util/limits.hpp"
#include "util/utf8.hpp"

namespace tolvex {
namespace {

using Span = JsonDocument::Span;
using namespace json_scan;

// Offsets into the text are 32 bits, and a key's length keeps one bit for a flag.
constexpr std::size_t kMaxText = std::numeric_limits<std::int32_t>::max();
static_assert(limits::kMaxAnswerBytes <= kMaxText);

// An array or object whose stepping over would cost at least this many bytes of scanning
// has its end noted while reading, so that listing the members of the object around it
// jumps over it. Anything smaller is scanned again, which bounds how often one byte of the
// text can be looked at, however the containers nest.
constexpr std::uint32_t kCostlySpan = 128;

}  // namespace

// Checks the text with its own stack of open containers, so deep nesting cannot exhaust
// the call stack, and notes the costly spans.
class JsonDocument::Reader {
public:
    explicit Reader(JsonDocument& document)
        : base_(document.text_.data()), end_(base_ + document.text_.size()), spans_(document.spans_) {}

    // True when the text is one JSON value; `start` is then where it begins.
    bool read(std::size_t& start, std::size_t& most_members, Span& largest_array) {
        // A costly span owns kCostlySpan bytes, sharing at most one, its opening bracket, with
        // the span around it; so this much room is never outgrown, and what is not written
        // costs address space only.
        spans_.reserve(static_cast<std::size_t>(end_ - base_) / (kCostlySpan - 1) + 1);
        p_ = base_;
        if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) {
            p_ += 3;  // a byte-order mark, which the value reader also skips
        }
        skip_blanks();
        start = static_cast<std::size_t>(p_ - base_);
        if (!value_and_more()) {
            return false;
        }
        std::sort(spans_.begin(), spans_.end(), [](const Span& a, const Span& b) { return a.open < b.open; });
        most_members = most_members_;
        largest_array = largest_array_;
        return true;
    }

private:
    struct Open {
        std::uint32_t at;
        std::uint32_t saved;    // bytes a scan over this container jumps over, inside costly spans
        std::uint32_t members;  // of an object
        bool object;
    };

    bool value_and_more() {
        for (;;) {
            skip_blanks();
            if (p_ == end_) {
                return false;
            }
            const char c = *p_;
            if (c == '[' || c == '{') {
                if (open_.size() == limits::kMaxJsonDepth) {
                    return false;
                }
                open_.push_back({offset(p_), 0, 0, c == '{'});
                ++p_;
                skip_blanks();
                if (p_ != end_ && *p_ == (c == '[' ? ']' : '}')) {
                    close();
                } else {
                    if (c == '{' && !key()) {
                        return false;
                    }
                    continue;  // the first member's value
                }
            } else if (!scalar(c)) {
                return false;
            }
            // After a value: close containers until one goes on with another member.
            for (;;) {
                skip_blanks();
                if (open_.empty()) {
                    return p_ == end_;
                }
                if (p_ == end_) {
                    return false;
                }
                const bool object = open_.back().object;
                if (*p_ == ',') {
                    ++p_;
                    if (object && !key()) {
                        return false;
                    }
                    break;
                }
                if (*p_ != (object ? '}' : ']')) {
                    return false;
                }
                close();
            }
        }
    }

    std::uint32_t offset(const char* p) const { return static_cast<std::uint32_t>(p - base_); }

    // At the closing bracket; moves past it.
    void close() {
        const Open closed = open_.back();
        open_.pop_back();
        const std::uint32_t at = offset(p_++);
        const std::uint32_t size = at - closed.at + 1;
        most_members_ = std::max<std::size_t>(most_members_, closed.members);
        if (!closed.object && size > largest_array_.close - largest_array_.open + 1) {
            largest_array_ = {closed.at, at};
        }
        std::uint32_t saved = closed.saved;
        if (size - closed.saved >= kCostlySpan) {
            spans_.push_back({closed.at, at});
            saved = size - 1;
        }
        if (!open_.empty()) {
            open_.back().saved += saved;
        }
    }

    void skip_blanks() {
        while (p_ != end_ && is_blank(*p_)) {
            ++p_;
        }
    }

    bool key() {
        skip_blanks();
        if (p_ == end_ || *p_ != '"' || !string()) {
            return false;
        }
        ++open_.back().members;
        skip_blanks();
        if (p_ == end_ || *p_ != ':') {
            return false;
        }
        ++p_;
        return true;
    }

    bool scalar(char c) {
        switch (c) {
            case '"':
                return string();
            case 't':
                return literal("true");
            case 'f':
                return literal("false");
            case 'n':
                return literal("null");
            default: {
                const Number number = scan_number(p_, end_);
                if (number.end == nullptr || !readable(number)) {
                    return false;
                }
                p_ = number.end;
                return true;
            }
        }
    }

    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) {
            return false;
        }
        p_ += word.size();
        return true;
    }

    // At the opening quote.
    bool string() {
        const char* p = p_ + 1;
        for (;;) {
            p = find_string_stop<true>(p, end_);
            if (p == end_) {
                return false;
            }
            const auto byte = static_cast<unsigned char>(*p);
            if (byte == '"') {
                p_ = p + 1;
                return true;
            }
            if (byte == '\\') {
                if (!escape(p)) {
                    return false;
                }
                continue;
            }
            if (byte < 0x20) {
                return false;
            }
            // A run of multi-byte characters.
            while (p != end_ && static_cast<unsigned char>(*p) >= 0x80) {
                const Utf8Char c = decode_one(std::string_view(p, static_cast<std::size_t>(end_ - p)));
                if (!c.valid) {
                    return false;
                }
                p += c.length;
            }
        }
    }

    // At a backslash; moves past the escape.
    bool escape(const char*& p) const {
        if (end_ - p < 2) {
            return false;
        }
        switch (p[1]) {
            case '"':
            case '\\':
            case '/':
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't':
                p += 2;
                return true;
            case 'u':
                break;
            default:
                return false;
        }
        std::uint32_t code = 0;
        if (!hex4(p + 2, code)) {
            return false;
        }
        p += 6;
        if (code >= 0xDC00 && code <= 0xDFFF) {
            return false;  // a low surrogate with no high one before it
        }
        if (code >= 0xD800 && code <= 0xDBFF) {
            std::uint32_t low = 0;
            if (end_ - p < 2 || p[0] != '\\' || p[1] != 'u' || !hex4(p + 2, low) || low < 0xDC00 || low > 0xDFFF) {
                return false;
            }
            p += 6;
        }
        return true;
    }

    bool hex4(const char* from, std::uint32_t& code) const {
        if (end_ - from < 4) {
            return false;
        }
        code = 0;
        for (int i = 0; i < 4; ++i) {
            const auto digit = hex_value(from[i]);
            if (!digit) {
                return false;
            }
            code = code * 16 + *digit;
        }
        return true;
    }

    const char* base_;
    const char* end_;
    const char* p_ = nullptr;
    std::vector<Span>& spans_;
    std::vector<Open> open_;
    std::size_t most_members_ = 0;
    Span largest_array_{0, 0};
};

JsonDocument::JsonDocument() : text_("null") {}

std::optional<JsonDocument> JsonDocument::parse(std::string text) {
    if (text.size() > kMaxText) {
        return std::nullopt;
    }
    JsonDocument document;
    document.text_ = std::move(text);
    Reader reader(document);
    if (!reader.read(document.start_, document.most_members_, document.largest_array_)) {
        return std::nullopt;
    }
    return document;
}

}  // namespace tolvex
