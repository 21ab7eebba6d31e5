#include "util/terminal.hpp"

#include <unistd.h>
#include <cstdlib>

namespace tolvex {

bool colour_enabled(std::FILE* stream) {
    const char* no_colour = std::getenv("NO_COLOR");
    if (no_colour != nullptr && *no_colour != '\0') {
        return false;
    }
    return isatty(fileno(stream)) == 1;
}

}  // namespace tolvex
