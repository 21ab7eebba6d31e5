#pragma once

// One typed line from standard input (a pipe, a file, or a terminal in its own line mode),
// read with a bound on its length.

#include <cstdio>
#include <string>

namespace tolvex {

// How reading one line ended.
enum class InputStatus {
    Line,     // a line, ended by a line feed or by the end of the input
    End,      // the end of the input before any byte
    TooLong,  // a line longer than limits::kMaxLineBytes; reading stopped inside it, for good
    Failed,   // a read error; `error` holds errno
};

struct InputLine {
    InputStatus status = InputStatus::Line;
    std::string line;  // without its line feed; bytes as they came
    int error = 0;
};

// Reads up to and including the next line feed, one byte at a time so that nothing past
// the line is taken from the stream's buffer for someone else.
InputLine read_input_line(std::FILE* stream);

// Why a TooLong line was refused, for messages.
std::string too_long_line_reason();

}  // namespace tolvex
