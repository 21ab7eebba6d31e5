#include "console/console.hpp"

#include <cstdio>

#include "util/input_line.hpp"
#include "util/interrupt.hpp"
#include "util/system_error.hpp"
#include "util/terminal.hpp"
#include "util/utf8.hpp"

namespace tolvex {

Result<void> write_out(std::string_view text) {
    return write_stream(stdout, text);
}

Result<void> print_value(const JsonDocument& value) {
    Result<void> written;
    value.write_pretty([&](std::string_view piece) {
        written = write_out(piece);
        return written.has_value();
    });
    return written ? write_out("\n") : written;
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
