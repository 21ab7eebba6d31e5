#pragma once

// Splitting a typed line into words the way a POSIX shell quotes them, without
// any expansion: no variables, globs, tildes or command substitution.

#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace tolvex {

// The words of `line`; fails with "missing closing quote" when a quote is left open,
// so that a half-finished line is never run as something else.
Result<std::vector<std::string>> split_words(std::string_view line);

}  // namespace tolvex
