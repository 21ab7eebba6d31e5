#pragma once

#include <string>
#include <string_view>

namespace tolvex {

// Encodes `value` as one URL path segment: every byte other than ASCII letters,
// digits and "-._~" becomes "%XX" with upper-case hex digits.
std::string percent_encode_segment(std::string_view value);

// The inverse of percent_encode_segment for any text: "%XX" becomes the byte,
// anything else (a "%" without two hex digits included) stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace tolvex
