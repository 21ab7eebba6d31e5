/*
 * Turns bytes into a form that one URL path segment can carry, and back again. Both directions
 * work on single bytes and never look at whole characters, so "é" (C3 A9) goes out as "%C3%A9".
 * Decoding has no failure result.
 */
#include "util/percent.hpp"

#include <optional>

#include "util/escape.hpp"

namespace tolvex {
namespace {

// RFC 3986's unreserved characters, the only ones a path segment carries as they are.
bool is_unreserved(unsigned char byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
           byte == '-' || byte == '.' || byte == '_' || byte == '~';
}

}  // namespace

std::string percent_encode_segment(std::string_view value) {
    static constexpr char hex_digits[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(value.size());
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (is_unreserved(byte)) {
            encoded += c;
        } else {
            // The high four bits come first: a slash, 0x2F, picks digits 2 and 15 and gives "%2F".
            encoded += '%';
            encoded += hex_digits[byte >> 4];
            encoded += hex_digits[byte & 0x0F];
        }
    }
    return encoded;
}

std::string percent_decode(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Both digits must lie inside the text, so a "%4" at the very end is copied unchanged.
        if (text[pos] == '%' && pos + 2 < text.size()) {
            const auto high = hex_value(text[pos + 1]);
            const auto low = hex_value(text[pos + 2]);
            if (high && low) {
                decoded += static_cast<char>((*high << 4) | *low);
                pos += 3;
                continue;
            }
        }
        // Only the "%" is given up here, so "%%41" still decodes to "%A".
        decoded += text[pos];
        ++pos;
    }
    return decoded;
}

}  // namespace tolvex
