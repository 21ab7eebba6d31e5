#include "util/json_write.hpp"

#include <charconv>
#include <cmath>
#include <iterator>

#include "util/escape.hpp"
#include "util/utf8.hpp"

namespace tolvex::json_write {
namespace {

template <class Integer>
void write_integer_impl(std::string& out, Integer value) {
    char buffer[24];
    const auto result = std::to_chars(std::begin(buffer), std::end(buffer), value);
    out.append(buffer, result.ptr);
}

}  // namespace

void write_string(std::string& out, std::string_view raw, bool known_valid) {
    // A value from elsewhere may hold invalid UTF-8; it is written lossily rather than refused.
    std::string repaired;
    std::string_view text = raw;
    if (!known_valid && !is_valid_utf8(raw)) {
        repaired = decode_lossy(raw);
        text = repaired;
    }
    static constexpr char hex_digits[] = "0123456789abcdef";
    out += '"';
    std::size_t run = 0;  // start of the bytes not yet written, which need no escape
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != '\\') {
            continue;
        }
        out.append(text.data() + run, i - run);
        run = i + 1;
        if (const std::string_view escape = short_escape(c); !escape.empty()) {
            out += escape;
        } else {
            out += "\\u00";
            out += hex_digits[static_cast<unsigned char>(c) >> 4];
            out += hex_digits[static_cast<unsigned char>(c) & 0x0F];
        }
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

// Lays out the shortest round-trip digits the way serde_json (through ryu) does, so
// a float always shows a decimal point or an exponent and never an exponent's "+".
void write_float(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // The scientific form "-d.ddde-XX" carries exactly the shortest digits and their exponent.
    char buffer[32];
    const auto result = std::to_chars(std::begin(buffer), std::end(buffer), value, std::chars_format::scientific);
    const std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const std::size_t e_pos = scientific.find('e');
    std::string_view mantissa = scientific.substr(0, e_pos);
    if (mantissa.front() == '-') {
        out += '-';
        mantissa.remove_prefix(1);
    }
    std::string digits;
    for (const char c : mantissa) {
        if (c != '.') {
            digits += c;
        }
    }
    std::string_view exponent_text = scientific.substr(e_pos + 1);
    if (exponent_text.front() == '+') {
        exponent_text.remove_prefix(1);
    }
    int exponent = 0;
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

    // The value is 0.d1d2...dn times ten to the power `point`.
    const int length = static_cast<int>(digits.size());
    const int point = exponent + 1;
    if (point > 0 && point <= 16) {
        if (point >= length) {
            out += digits;
            out.append(static_cast<std::size_t>(point - length), '0');
            out += ".0";
        } else {
            out.append(digits, 0, static_cast<std::size_t>(point));
            out += '.';
            out.append(digits, static_cast<std::size_t>(point));
        }
    } else if (point > -5 && point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else {
        out += digits.front();
        if (length > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'e';
        write_integer(out, static_cast<std::int64_t>(point - 1));
    }
}

void write_line_break(std::string& out, std::size_t depth) {
    out += '\n';
    out.append(2 * depth, ' ');
}

}  // namespace tolvex::json_write
