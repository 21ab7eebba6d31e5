#pragma once

#include <cstddef>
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

}  // namespace tolvex
