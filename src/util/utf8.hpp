#pragma once

// UTF-8 in and out: the one decoder, encoder and validator that every reader and writer of
// text goes through, so that all of them agree on what is well-formed and what one U+FFFD
// replaces. The decoder and the encoder are inline: the JSON reader runs them on every
// non-ASCII character of answers hundreds of megabytes long.

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvex {

// One step of decoding: a character, or the bytes that one U+FFFD stands for.
struct Utf8Char {
    char32_t code_point;  // U+FFFD for an invalid sequence
    std::size_t length;   // of the sequence, or of the maximal invalid subpart; never 0
    bool valid;           // false when code_point stands in for invalid bytes
};

// True for the bytes that go on a sequence rather than start one.
constexpr bool is_utf8_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// The length in bytes of the sequence that `lead` starts, or 1 for a byte that can start none.
constexpr std::size_t utf8_sequence_length(unsigned char lead) {
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    return 1;
}

// The character at the start of `bytes`, which must not be empty. Overlong forms, surrogates
// and values past U+10FFFF are invalid; an invalid sequence is as long as its maximal invalid
// subpart, as the WHATWG and Unicode recommend, so a sequence cut short by the end counts
// every byte that was there.
inline Utf8Char decode_one(std::string_view bytes) {
    constexpr Utf8Char invalid_lead{U'\uFFFD', 1, false};
    const auto lead = static_cast<unsigned char>(bytes[0]);
    if (lead < 0x80) {
        return {lead, 1, true};
    }
    const std::size_t length = utf8_sequence_length(lead);
    if (length == 1 || bytes.size() == 1) {
        return invalid_lead;
    }
    // The second byte's range is what rules out overlong forms, surrogates and values past U+10FFFF.
    const auto second = static_cast<unsigned char>(bytes[1]);
    const unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    if (second < low || second > high) {
        return invalid_lead;
    }
    char32_t value = ((lead & (0x7F >> length)) << 6) | (second & 0x3F);
    const std::size_t present = length < bytes.size() ? length : bytes.size();
    for (std::size_t k = 2; k < present; ++k) {
        const auto byte = static_cast<unsigned char>(bytes[k]);
        if (!is_utf8_continuation(byte)) {
            return {U'\uFFFD', k, false};
        }
        value = (value << 6) | (byte & 0x3F);
    }
    if (present < length) {
        return {U'\uFFFD', present, false};
    }
    return {value, length, true};
}

// Writes `c` as UTF-8 to `out`, which has room for four bytes, and returns how many it took;
// a surrogate or a value past U+10FFFF, which UTF-8 cannot carry, is written as U+FFFD.
inline std::size_t encode_utf8(char32_t c, char* out) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        c = 0xFFFD;
    }
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

// Appends `c` to `out` as encode_utf8 writes it.
inline void append_utf8(std::string& out, char32_t c) {
    char bytes[4];
    out.append(bytes, encode_utf8(c, bytes));
}

// True when `text` is well-formed UTF-8, every character of it valid for decode_one.
bool is_valid_utf8(std::string_view text);

// The number of code points in `text`, which must be valid UTF-8: its bytes that are not
// continuation bytes.
std::size_t count_code_points(std::string_view text);

// How many columns `text` takes on a terminal: one per code point, since the program's own
// texts hold no wide or combining characters.
std::size_t display_width(std::string_view text);

// `bytes` as UTF-8 text, each invalid sequence of decode_one replaced by U+FFFD.
std::string decode_lossy(std::string_view bytes);

// UTF-8 decoded one byte at a time, for input read as it is typed: the characters are exactly
// those of decode_lossy over the same bytes.
class Utf8Decoder {
public:
    // Takes the next byte and appends the characters it completes to `out`: none while a
    // sequence is still open, and a U+FFFD before the byte's own when it breaks one off.
    void push(unsigned char byte, std::u32string& out);

    // Ends the input: a sequence still open becomes U+FFFD.
    void finish(std::u32string& out);

private:
    char open_[4] = {};  // the bytes of the sequence not yet complete
    std::size_t size_ = 0;
};

// True for the characters of Unicode's White_Space property.
bool is_unicode_whitespace(char32_t c);

// `text` without the Unicode white space at either end. `text` must be valid UTF-8.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace tolvex
