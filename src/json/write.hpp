#pragma once

// The pieces both JSON writers share (the one for values and the one for checked texts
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

// The escape of `c`, one of the characters a JSON string cannot hold as it is: a quote,
// a backslash or a control character below U+0020, written at `to` (at most six bytes);
// returns its end.
char* spell_escape(char* to, char c);

void write_integer(std::string& out, std::int64_t value);
void write_integer(std::string& out, std::uint64_t value);

// The most bytes spell_float and spell_decimal write.
inline constexpr std::size_t kMaxNumberText = 40;

// The shortest digits that read back to `value`, always with a point or an exponent.
// spell_float writes them at `to` and returns their end.
void write_float(std::string& out, double value);
char* spell_float(char* to, double value);

// The number 0.DIGITS times ten to the power `point`, laid out as write_float lays out
// a double's shortest digits: `digits` (at most 17) have no leading or trailing zeros,
// or are "0" for zero.
char* spell_decimal(char* to, bool negative, std::string_view digits, int point);

// A line feed and two blanks per level of `depth`, between the lines of indented text.
void write_line_break(std::string& out, std::size_t depth);

}  // namespace tolvex::json_write
