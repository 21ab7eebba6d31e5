#pragma once

#include <string>
#include <string_view>

namespace tolvex {

// Appends `text` to `out` with every byte for which `encode` holds written as "%XX"
// (upper-case hex digits), the rest as it is.
template <class Encode>
void append_percent_encoded(std::string& out, std::string_view text, Encode encode) {
    static constexpr char hex_digits[] = "0123456789ABCDEF";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (encode(byte)) {
            out += '%';
            out += hex_digits[byte >> 4];
            out += hex_digits[byte & 0x0F];
        } else {
            out += c;
        }
    }
}

// Encodes `value` as one URL path segment: every byte other than ASCII letters,
// digits and "-._~" becomes "%XX" with upper-case hex digits.
std::string percent_encode_segment(std::string_view value);

// The inverse of percent_encode_segment for any text: "%XX" becomes the byte,
// anything else (a "%" without two hex digits included) stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace tolvex
