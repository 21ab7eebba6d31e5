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
// the call stack, and notes the costly spans. The zero bytes after the text end every walk
// that reaches them, as no JSON may hold one.
class JsonDocument::Reader {
public:
    explicit Reader(JsonDocument& document)
        : base_(document.text_.data()), end_(base_ + document.size_), spans_(document.spans_) {}

    // True when the text is one JSON value; `start` is then where it begins.
    bool read(std::size_t& start, std::size_t& most_members, Span& largest_array) {
        // A costly span owns kCostlySpan bytes, sharing at most one, its opening bracket, with
        // the span around it; so this much room is never outgrown, and what is not written
        // costs address space only.
        spans_.reserve(static_cast<std::size_t>(end_ - base_) / (kCostlySpan - 1) + 1);
        open_.reserve(64);
        const char* p = base_;
        if (std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) {
            p += 3;  // a byte-order mark, which the value reader also skips
        }
        p = skip_blanks(p);
        start = offset(p);
        if (value_and_more(p) != end_) {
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

    // Reads the value at `p` and everything after it up to where the outermost value
    // ends; returns that end, or nullptr when the text is no JSON there.
    const char* value_and_more(const char* p) {
        for (;;) {
            const char c = *p;
            if (c == '"') {
                p = string(p);
            } else if (c == '[' || c == '{') {
                if (open_.size() == limits::kMaxJsonDepth) {
                    return nullptr;
                }
                open_.push_back({offset(p), 0, 0, c == '{'});
                p = skip_blanks(p + 1);
                if (*p == c + 2) {  // ']' and '}' follow their opening brackets but one
                    close(p++);
                } else {
                    if (c == '{') {
                        p = key(p);
                        if (p == nullptr) {
                            return nullptr;
                        }
                    }
                    continue;  // the first member's value
                }
            } else {
                p = scalar(p);
            }
            if (p == nullptr) {
                return nullptr;
            }
            // After a value: close containers until one goes on with another member.
            for (;;) {
                p = skip_blanks(p);
                if (open_.empty()) {
                    return p;
                }
                const bool object = open_.back().object;
                if (*p == ',') {
                    p = skip_blanks(p + 1);
                    if (object) {
                        p = key(p);
                        if (p == nullptr) {
                            return nullptr;
                        }
                    }
                    break;
                }
                if (*p != (object ? '}' : ']')) {
                    return nullptr;
                }
                close(p++);
            }
        }
    }

    std::uint32_t offset(const char* p) const { return static_cast<std::uint32_t>(p - base_); }

    // At the closing bracket `p`.
    void close(const char* p) {
        const Open closed = open_.back();
        open_.pop_back();
        const std::uint32_t at = offset(p);
        const std::uint32_t size = at - closed.at + 1;
        if (closed.object) {
            most_members_ = std::max<std::size_t>(most_members_, closed.members);
        } else if (size > largest_array_.close - largest_array_.open + 1) {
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

    static const char* skip_blanks(const char* p) {
        while (is_blank(*p)) {
            ++p;
        }
        return p;
    }

    // At a key, after blanks; returns where its value begins, after blanks.
    const char* key(const char* p) {
        if (*p != '"') {
            return nullptr;
        }
        p = string(p);
        if (p == nullptr) {
            return nullptr;
        }
        ++open_.back().members;
        p = skip_blanks(p);
        return *p == ':' ? skip_blanks(p + 1) : nullptr;
    }

    // Past the literal or number at `p`, or nullptr.
    const char* scalar(const char* p) const {
        switch (*p) {
            case 't':
                return std::memcmp(p, "true", 4) == 0 ? p + 4 : nullptr;
            case 'f':
                return std::memcmp(p, "false", 5) == 0 ? p + 5 : nullptr;
            case 'n':
                return std::memcmp(p, "null", 4) == 0 ? p + 4 : nullptr;
            default:
                return number(p);
        }
    }

    // Most numbers are known to be readable by their shape alone: without an exponent, one
    // of at most 300 digits is a finite double. The others are read as the value reader would.
    const char* number(const char* p) const {
        const char* q = p + (*p == '-' ? 1 : 0);
        const char* const digits = q;
        if (*q == '0') {
            ++q;
        } else {
            if (!is_digit(*q)) {
                return nullptr;
            }
            q = skip_digits(q + 1);
        }
        if (*q == '.') {
            if (!is_digit(*++q)) {
                return nullptr;
            }
            q = skip_digits(q + 1);
        }
        if ((*q | 0x20) != 'e' && q - digits <= 300) {
            return q;
        }
        const Number number = scan_number(p, end_);
        return number.end != nullptr && readable(number) ? number.end : nullptr;
    }

    // Past the string whose opening quote is at `p`, or nullptr.
    const char* string(const char* p) const {
        ++p;
        for (;;) {
            p = find_string_stop<true>(p, end_ + kPadding);
            const auto byte = static_cast<unsigned char>(*p);
            if (byte == '"') {
                return p + 1;
            }
            if (byte == '\\') {
                if (!escape(p)) {
                    return nullptr;
                }
                continue;
            }
            if (byte < 0x20) {
                return nullptr;  // a control character, or the end of the text
            }
            // A run of multi-byte characters.
            while (static_cast<unsigned char>(*p) >= 0x80) {
                const Utf8Char c = decode_one(std::string_view(p, static_cast<std::size_t>(end_ - p)));
                if (!c.valid) {
                    return nullptr;
                }
                p += c.length;
            }
        }
    }

    // At a backslash; moves past the escape.
    static bool escape(const char*& p) {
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
            if (p[0] != '\\' || p[1] != 'u' || !hex4(p + 2, low) || low < 0xDC00 || low > 0xDFFF) {
                return false;
            }
            p += 6;
        }
        return true;
    }

    // Stops at the first byte that is no hex digit, the text's end among them.
    static bool hex4(const char* from, std::uint32_t& code) {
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
    const char* end_;  // of the text; kPadding zero bytes follow
    std::vector<Span>& spans_;
    std::vector<Open> open_;
    std::size_t most_members_ = 0;
    Span largest_array_{0, 0};
};

JsonDocument::JsonDocument() : text_("null"), size_(text_.size()) {
    text_.append(kPadding, '\0');
}

std::optional<JsonDocument> JsonDocument::parse(std::string text) {
    if (text.size() > kMaxText) {
        return std::nullopt;
    }
    JsonDocument document;
    document.size_ = text.size();
    document.text_ = std::move(text);
    document.text_.append(kPadding, '\0');
    Reader reader(document);
    if (!reader.read(document.start_, document.most_members_, document.largest_array_)) {
        return std::nullopt;
    }
    return document;
}

}  // namespace tolvex
