#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvex {

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// How many columns `text` takes on a terminal, counted as its bytes that are not
// UTF-8 continuation bytes (one per code point); the program's own texts need no more.
std::size_t display_width(std::string_view text);

// The length in bytes of the UTF-8 sequence that starts with `lead`, or 1 for a byte
// that cannot start one.
std::size_t utf8_sequence_length(unsigned char lead);

// `bytes` as UTF-8 text, each invalid sequence replaced by U+FFFD (one per maximal
// invalid subpart, as the WHATWG and Unicode recommend).
std::string decode_lossy(std::string_view bytes);

// UTF-8 decoded one byte at a time, for input read as it is typed: each maximal invalid
// subpart becomes U+FFFD, so the characters are exactly those of decode_lossy.
class Utf8Decoder {
public:
    // Takes the next byte and appends the characters it completes to `out`: none while a
    // sequence is still open, and a U+FFFD before the byte's own when it breaks one off.
    void push(unsigned char byte, std::u32string& out);

    // Ends the input: a sequence still open becomes U+FFFD.
    void finish(std::u32string& out);

private:
    unsigned char lead_ = 0;
    std::size_t length_ = 0;  // of the open sequence; 0 when none is open
    std::size_t seen_ = 0;
    char32_t value_ = 0;
};

// True for the characters of Unicode's White_Space property.
bool is_unicode_whitespace(char32_t c);

// `text` without the Unicode white space at either end. `text` must be valid UTF-8.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace tolvex
