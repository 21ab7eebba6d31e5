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

// True for the characters of Unicode's White_Space property.
bool is_unicode_whitespace(char32_t c);

// `text` without the Unicode white space at either end. `text` must be valid UTF-8.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace tolvex
