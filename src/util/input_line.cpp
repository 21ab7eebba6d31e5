#include "util/input_line.hpp"

#include <cerrno>

#include "util/limits.hpp"

namespace tolvex {

namespace {

// Once a line was too long, the rest of it is still unread: whatever is read next would be
// its tail, taken for a line of its own (a command, at the prompt). So nothing more is read.
bool g_out_of_step = false;

}  // namespace

InputLine read_input_line(std::FILE* stream) {
    if (g_out_of_step) {
        return InputLine{InputStatus::TooLong, {}, 0};
    }
    InputLine result;
    for (;;) {
        const int c = std::fgetc(stream);
        if (c == EOF) {
            if (std::ferror(stream)) {
                return InputLine{InputStatus::Failed, {}, errno};
            }
            if (result.line.empty()) {
                result.status = InputStatus::End;
            }
            return result;
        }
        if (c == '\n') {
            return result;
        }
        if (result.line.size() == limits::kMaxLineBytes) {
            g_out_of_step = true;
            return InputLine{InputStatus::TooLong, {}, 0};
        }
        result.line += static_cast<char>(c);
    }
}

std::string too_long_line_reason() {
    return "the line is longer than " + limits::in_mib(limits::kMaxLineBytes);
}

}  // namespace tolvex
