/*
 * Spells JSON strings, numbers and line breaks as text. The spell_ functions write into a buffer
 * the caller provides and return the end of what they wrote; the caller must supply the room the
 * header names, since no length is passed in. The write_ functions append to a string instead. A
 * double takes two steps: spell_float splits its shortest form into digits and exponent, and
 * spell_decimal lays these out again.
 */
#include "json/write.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>

#include "util/escape.hpp"
#include "util/utf8.hpp"

namespace tolvex::json_write {
namespace {

template <class Integer>
void write_integer_impl(std::string& out, Integer value) {
    // The longest 64-bit values, such as "-9223372036854775808", take 20 characters, so the
    // conversion cannot run out of room and its error code is not looked at.
    char buffer[24];
    const auto result = std::to_chars(std::begin(buffer), std::end(buffer), value);
    out.append(buffer, result.ptr);
}

void write_escape(std::string& out, char c) {
    char text[6];
    out.append(text, spell_escape(text, c));
}

}  // namespace

char* spell_escape(char* to, char c) {
    if (const std::string_view escape = short_escape(c); !escape.empty()) {
        to[0] = escape[0];
        to[1] = escape[1];
        return to + 2;
    }
    static constexpr char hex_digits[] = "0123456789abcdef";
    std::memcpy(to, "\\u00", 4);
    to[4] = hex_digits[static_cast<unsigned char>(c) >> 4];
    to[5] = hex_digits[static_cast<unsigned char>(c) & 0x0F];
    return to + 6;
}

void write_string(std::string& out, std::string_view raw, bool known_valid) {
    // A value from elsewhere may hold invalid UTF-8; it is written lossily rather than refused.
    std::string repaired;
    // May come to view `repaired`, which is declared outside the block below so that it lives
    // until the last append.
    std::string_view text = raw;
    if (!known_valid && !is_valid_utf8(raw)) {
        repaired = decode_lossy(raw);
        text = repaired;
    }
    out += '"';
    std::size_t run = 0;  // start of the bytes not yet written, which need no escape
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Without the cast, the bytes of multi-byte UTF-8 would be negative where char is signed
        // and pass for control characters.
        if (static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != '\\') {
            continue;
        }
        // For a"b the quote at index 1 flushes "a" and moves `run` to 2; the append after the loop
        // brings "b".
        out.append(text.data() + run, i - run);
        run = i + 1;
        write_escape(out, c);
    }
    out.append(text.data() + run, text.size() - run);
    out += '"';
}

void write_integer(std::string& out, std::int64_t value) {
    write_integer_impl(out, value);
}

void write_integer(std::string& out, std::uint64_t value) {
    write_integer_impl(out, value);
}

char* spell_float(char* to, double value) {
    // JSON has no spelling for infinity or NaN.
    if (!std::isfinite(value)) {
        std::memcpy(to, "null", 4);
        return to + 4;
    }
    // The scientific form "-d.ddde-XX" carries exactly the shortest digits and their exponent.
    char text[32];
    const char* const end = std::to_chars(std::begin(text), std::end(text), value, std::chars_format::scientific).ptr;
    const char* p = text;
    const bool negative = *p == '-';
    p += negative ? 1 : 0;
    char digits[24];
    std::size_t length = 0;
    for (; *p != 'e'; ++p) {
        if (*p != '.') {
            digits[length++] = *p;
        }
    }
    ++p;
    const bool negative_exponent = *p == '-';
    int exponent = 0;
    for (++p; p != end; ++p) {  // past the exponent's sign, which is always there
        exponent = exponent * 10 + (*p - '0');
    }
    // The scientific form has one digit before its point, spell_decimal's number none, hence the
    // plus one: 1.25e-03 gives "125" and point -2, laid out as 0.00125.
    return spell_decimal(to, negative, std::string_view(digits, length),
                         (negative_exponent ? -exponent : exponent) + 1);
}

void write_float(std::string& out, double value) {
    char text[kMaxNumberText];
    out.append(text, spell_float(text, value));
}

// Lays out digits the way serde_json (through ryu) does, so a float always shows a decimal
// point or an exponent and never an exponent's "+".
char* spell_decimal(char* to, bool negative, std::string_view digits, int point) {
    if (negative) {
        *to++ = '-';
    }
    const auto put = [&to](std::string_view text) {
        std::memcpy(to, text.data(), text.size());
        to += text.size();
    };
    const auto zeros = [&to](int count) {
        std::memset(to, '0', static_cast<std::size_t>(count));
        to += count;
    };
    const int length = static_cast<int>(digits.size());
    if (point > 0 && point <= 16) {
        // The digits end at or before the point: 1e15 has point 16 and gets 15 zeros and ".0",
        // while 1e16 has point 17 and becomes "1e16" below.
        if (point >= length) {
            put(digits);
            zeros(point - length);
            put(".0");
        } else {
            put(digits.substr(0, static_cast<std::size_t>(point)));
            *to++ = '.';
            put(digits.substr(static_cast<std::size_t>(point)));
        }
    } else if (point > -5 && point <= 0) {
        // 1e-5 has point -4 and becomes 0.00001; 1e-6 has point -5 and takes the exponent form.
        put("0.");
        zeros(-point);
        put(digits);
    } else {
        *to++ = digits.front();
        if (length > 1) {
            *to++ = '.';
            put(digits.substr(1));
        }
        *to++ = 'e';
        to = std::to_chars(to, to + 8, point - 1).ptr;
    }
    return to;
}

void write_line_break(std::string& out, std::size_t depth) {
    out += '\n';
    out.append(2 * depth, ' ');
}

}  // namespace tolvex::json_write
