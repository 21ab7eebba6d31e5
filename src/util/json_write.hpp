#pragma once

// The pieces both JSON writers share (the one for values and the one for documents
// read only to be printed), so that they spell every scalar the same way.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolvex::json_write {

// A quoted string with only the escapes JSON requires ("\"", "\\", the short forms
// \b \t \n \f \r and lower-case \u00XX for the other control characters). Invalid
// UTF-8 is written lossily unless the caller has `known_valid` text.
void write_string(std::string& out, std::string_view raw, bool known_valid = false);

void write_integer(std::string& out, std::int64_t value);
void write_integer(std::string& out, std::uint64_t value);

// The shortest digits that read back to `value`, always with a point or an exponent.
void write_float(std::string& out, double value);

// A line feed and two blanks per level of `depth`, between the lines of indented text.
void write_line_break(std::string& out, std::size_t depth);

}  // namespace tolvex::json_write
