#pragma once

// Where the prompt's lines come from: the line editor on a terminal, plain lines
// from standard input otherwise.

#include <memory>
#include <string>

#include "console/console.hpp"
#include "repl/tab_completion.hpp"
#include "util/error.hpp"

namespace tolvex {

// How one attempt to read a line ended.
enum class ReadStatus {
    Line,         // a line was read
    Interrupted,  // Ctrl+C: the half-typed line is dropped
    EndOfInput,   // Ctrl+D on an empty line, or the end of a non-terminal input
};

// One line as typed, without its line feed and as valid UTF-8.
struct ReadResult {
    ReadStatus status = ReadStatus::Line;
    std::string line;
};

// A source of typed lines for the prompt loop.
class LineReader {
public:
    virtual ~LineReader() = default;

    // Shows `prompt` where this reader shows prompts and reads one line; fails only on a
    // read error, with the system's reason.
    virtual Result<ReadResult> read_line(const std::string& prompt) = 0;

    // Makes `entry` reachable with the Up and Down keys, where there are keys.
    virtual void remember(const std::string& entry) = 0;

    // Where the commands run from the prompt read the answers to their questions: the same
    // editor, without the prompt's history and Tab words, where it draws on standard output;
    // plain lines otherwise.
    virtual QuestionReader& questions() = 0;
};

// Reads plain lines from standard input without writing a prompt, so that a script's
// output stays clean; it shares stdin's buffer with the commands' own prompts, so a line
// meant for a command is never read ahead.
std::unique_ptr<LineReader> make_plain_reader();

// The reader for this process: the line editor when standard input is a terminal and
// standard output (or else standard error) is one to draw on, plain lines otherwise.
// Fails when the line editor cannot be set up.
Result<std::unique_ptr<LineReader>> open_line_reader(const ReplHelper& helper);

// Where a one-shot command reads its answers: as the prompt would, with the line editor set
// up at the first question (a command that asks none never loads it) when standard input and
// output are terminals, and plain lines otherwise or where the editor cannot be had.
std::unique_ptr<QuestionReader> open_question_reader();

}  // namespace tolvex
