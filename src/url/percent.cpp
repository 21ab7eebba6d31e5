/*
 * Converts between raw bytes and their "%XX" form. Encoding leaves the unreserved characters
 * alone, while decoding is lenient and copies malformed escapes through.
 */
#include "url/percent.hpp"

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
    std::string encoded;
    encoded.reserve(value.size());
    append_percent_encoded(encoded, value, [](unsigned char byte) { return !is_unreserved(byte); });
    return encoded;
}

std::string percent_decode(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Both digits must lie inside the text, so a trailing "%4" is copied as it stands.
        if (text[pos] == '%' && pos + 2 < text.size()) {
            const auto high = hex_value(text[pos + 1]);
            const auto low = hex_value(text[pos + 2]);
            if (high && low) {
                // "%2F" gives (2 << 4) | 15 = 47, the slash. The result is not scanned again, so
                // "%2541" yields "%41".
                decoded += static_cast<char>((*high << 4) | *low);
                pos += 3;
                continue;
            }
        }
        decoded += text[pos];
        ++pos;
    }
    return decoded;
}

}  // namespace tolvex
