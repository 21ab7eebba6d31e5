#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace tolvex {

// Colour follows the usual conventions, first match wins: NO_COLOR set and not empty turns it off;
// CLICOLOR_FORCE set and neither empty nor "0" turns it on; CLICOLOR=0 or TERM=dumb turn it off;
// otherwise colour is for people, so only when `stream` is a terminal.
bool colour_enabled(std::FILE* stream);

// The width to wrap help at when it goes to `stream`: on a terminal, COLUMNS when it is a plain
// number, else the terminal's own width, never more than `widest`; elsewhere `widest`, so that
// text for files and pipes reads the same everywhere.
std::size_t text_width(std::FILE* stream, std::size_t widest);

// The width the terminal on `fd` reports, or 0 when it is not a terminal or does not say.
std::size_t terminal_columns(int fd);

// Text from outside (the service, a hand-edited file) made safe to show on a terminal:
// invalid UTF-8 becomes U+FFFD, and control characters other than line feed and tab,
// DEL and the C1 controls are shown escaped ("\x1b", "\u{9b}") so they cannot move
// the cursor, recolour or retitle it.
std::string terminal_safe(std::string_view raw);

// As terminal_safe, with line feed escaped too, for a value printed inside a line of the
// program's own, which a line break would let the outside text forge.
std::string terminal_safe_line(std::string_view raw);

// True when `fd` is a terminal that echoes a typed control key as "^C", "^Z" and so on.
bool echoes_control_keys(int fd);

// True when `fd` is a terminal that takes the cursor movements and erasures the program draws
// with ("\x1b[K", "\x1b[2A", "\x1bM", "\x1b[J"): any terminal but one whose TERM is "dumb".
bool moves_cursor(int fd);

// True when `a` and `b` are the same terminal, so that what each gets shows in the order it was
// written; false for a pipe or a file, whose reader may pass it on at any later time.
bool same_terminal(int a, int b);

// Writes `text` to standard output or standard error and flushes it, so that a failure shows
// here: "failed to write to standard output" (or error) with the system's reason.
Result<void> write_stream(std::FILE* stream, std::string_view text);

}  // namespace tolvex
