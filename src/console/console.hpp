#pragma once

// What the commands print through: standard output, the JSON answers, and the
// questions the sign-in asks.

#include <string>
#include <string_view>

#include "json/checked_json.hpp"
#include "util/error.hpp"

namespace tolvex {

// Writes `text` to standard output at once.
Result<void> write_out(std::string_view text);

// Prints `value` as indented JSON and a line feed on standard output; Ctrl+C at the prompt
// stops it within the piece being written, with the error "interrupted".
Result<void> print_value(const CheckedJson& value);

// Shows `label`, reads one line from standard input and trims it; the empty text at end of input.
Result<std::string> prompt(std::string_view label);

}  // namespace tolvex
