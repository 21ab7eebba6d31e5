#pragma once

// The token of a pasted sign-in link. A file of its own, with nothing but the standard library
// beneath it, so that its fuzz target compiles this alone rather than the whole client.

#include <optional>
#include <string>
#include <string_view>

namespace tolvex {

// The value of the first `token` query parameter in a pasted sign-in link, verbatim.
std::optional<std::string> extract_token(std::string_view line);

}  // namespace tolvex
