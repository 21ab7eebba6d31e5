#pragma once

// Where libedit puts the prompt and the line on the rows of a terminal, so that the editor can
// find the start of its prompt again once the terminal has rewrapped them at a new width.

#include <cstddef>
#include <string_view>

namespace tolvex {

// The row, counted from the prompt's first, on which the cursor stands (before line[cursor])
// when `prompt` and `line` are laid out `columns` wide as libedit lays them out: a character
// that does not fit at the end of a row starts the next; in the line, a control character takes
// two columns ("^C"), a tab reaches the next multiple of eight, a character that cannot be shown
// takes the width of its "\U+XXXX" form, and a line feed starts a row. The character type
// locale must be UTF-8, as the editor's is.
std::size_t cursor_row(std::wstring_view prompt, std::wstring_view line, std::size_t cursor, std::size_t columns);

}  // namespace tolvex
