#include "console/console.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "util/input_line.hpp"
#include "util/interrupt.hpp"
#include "util/system_error.hpp"
#include "util/terminal.hpp"
#include "util/utf8.hpp"

namespace tolvex {

namespace {

// Writes a piece of a printed answer straight to the descriptor: Ctrl+C at the prompt cuts a
// write to a terminal or pipe short, and the rest of the piece is then given up rather than
// written, so that the printing stops at once. `last` becomes the last byte that went out.
Result<void> write_piece(std::string_view piece, char& last) {
    while (!piece.empty()) {
        if (interrupted()) {
            return fail("interrupted");
        }
        const ssize_t written = ::write(STDOUT_FILENO, piece.data(), piece.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return unexpected(Error("failed to write to standard output", Error(os_error(errno))));
        }
        const auto size = static_cast<std::size_t>(written);
        if (size != 0) {
            last = piece[size - 1];
        }
        piece.remove_prefix(size);
    }
    return {};
}

// An answer cut short on a terminal leaves the cursor after its last byte: the error and the
// next prompt start on a line of their own, and a "^C" echoed within that answer needs no other.
void end_cut_line() {
    if (::isatty(STDOUT_FILENO) == 1 && ::write(STDOUT_FILENO, "\n", 1) == 1) {
        forget_interrupt_echo();
    }
}

}  // namespace

Result<void> write_out(std::string_view text) {
    return write_stream(stdout, text);
}

Result<void> print_value(const CheckedJson& value) {
    std::fflush(stdout);  // the pieces bypass its buffer
    Result<void> written;
    char last = '\n';
    value.write_pretty([&](std::string_view piece) {
        written = write_piece(piece, last);
        return written.has_value();
    });
    if (!written) {
        if (last != '\n' && interrupted()) {
            end_cut_line();
        }
        return written;
    }
    return write_out("\n");
}

Result<std::string> prompt(std::string_view label) {
    TRY(write_out(label));
    InputLine read = read_input_line(stdin);
    if (read.status == InputStatus::Failed) {
        std::clearerr(stdin);
        if (interrupted()) {
            return fail("interrupted");
        }
        return unexpected(Error("failed to read standard input", Error(os_error(read.error))));
    }
    if (read.status == InputStatus::TooLong) {
        return unexpected(Error("failed to read standard input", Error(too_long_line_reason())));
    }
    const std::string& line = read.line;
    if (!is_valid_utf8(line)) {
        return unexpected(Error("failed to read standard input", Error("stream did not contain valid UTF-8")));
    }
    return std::string(trim_unicode_whitespace(line));
}

}  // namespace tolvex
