#include "util/input_line.hpp"

#include <cerrno>

#include "util/limits.hpp"

namespace tolvex {

InputLine read_input_line(std::FILE* stream) {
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
            return InputLine{InputStatus::TooLong, {}, 0};
        }
        result.line += static_cast<char>(c);
    }
}

std::string too_long_line_reason() {
    return "the line is longer than " + std::to_string(limits::kMaxLineBytes >> 20) + " MiB";
}

}  // namespace tolvex
