#include "repl/line_reader.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "repl/line_editor.hpp"
#include "util/input_line.hpp"
#include "util/interrupt.hpp"
#include "util/system_error.hpp"
#include "util/utf8.hpp"

namespace tolvex {

namespace {

class PlainReader final : public LineReader {
public:
    Result<ReadResult> read_line(const std::string&) override {
        // An end of input that a command's own prompt met on a terminal is not the end of the session.
        std::clearerr(stdin);
        InputLine read = read_input_line(stdin);
        switch (read.status) {
            case InputStatus::Failed:
                return failed_read(read.error);
            case InputStatus::TooLong:
                return fail(too_long_line_reason());
            case InputStatus::End:
                return ReadResult{ReadStatus::EndOfInput, {}};
            case InputStatus::Line:
                break;
        }
        return ReadResult{ReadStatus::Line, decode_lossy(read.line)};
    }

    void remember(const std::string&) override {}

    QuestionReader& questions() override { return questions_; }

private:
    static Result<ReadResult> failed_read(int reason) {
        std::clearerr(stdin);
        // Ctrl+C from a terminal while reading a pipe cuts the read short; the line so far is dropped.
        if (reason == EINTR && interrupted()) {
            clear_interrupt();
            return ReadResult{ReadStatus::Interrupted, {}};
        }
        return fail(os_error(reason));
    }

    PlainQuestions questions_;
};

class OneShotQuestions final : public QuestionReader {
public:
    Result<std::string> ask(std::string_view label) override {
        if (!reader_) {
            // Only a question asked on the terminal it is typed at is edited (see LineEditor::questions).
            if (::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1) {
                auto opened = make_line_editor(no_words_, stdout);
                reader_ = opened ? std::move(*opened) : make_plain_reader();
            } else {
                reader_ = make_plain_reader();
            }
        }
        return reader_->questions().ask(label);
    }

private:
    const ReplHelper no_words_;  // outlives the editor, which refers to it
    std::unique_ptr<LineReader> reader_;
};

}  // namespace

std::unique_ptr<LineReader> make_plain_reader() {
    return std::make_unique<PlainReader>();
}

Result<std::unique_ptr<LineReader>> open_line_reader(const ReplHelper& helper) {
    if (::isatty(STDIN_FILENO) == 1) {
        if (::isatty(STDOUT_FILENO) == 1) {
            return make_line_editor(helper, stdout);
        }
        // Output captured to a file still leaves the person typing a screen to edit on.
        if (::isatty(STDERR_FILENO) == 1) {
            return make_line_editor(helper, stderr);
        }
    }
    return make_plain_reader();
}

std::unique_ptr<QuestionReader> open_question_reader() {
    return std::make_unique<OneShotQuestions>();
}

}  // namespace tolvex
