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

// Where a command's questions (the sign-in's e-mail address and token) are answered: plain lines
// from standard input, or the line editor of the front end on a terminal.
class QuestionReader {
public:
    virtual ~QuestionReader() = default;

    // Shows `label` and reads one answer, trimmed; the empty text at end of input, "interrupted"
    // after Ctrl+C where it does not end the process.
    virtual Result<std::string> ask(std::string_view label) = 0;
};

// The answers as `prompt` reads them, for input that is not a terminal.
class PlainQuestions final : public QuestionReader {
public:
    Result<std::string> ask(std::string_view label) override { return prompt(label); }
};

}  // namespace tolvex
