#include "util/terminal.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "util/system_error.hpp"
#include "util/utf8.hpp"

namespace tolvex {

namespace {

std::string escape_controls(std::string_view raw, bool keep_lines) {
    const std::string text = decode_lossy(raw);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const bool kept = keep_lines && (byte == '\n' || byte == '\t');
        char escaped[16];
        if ((byte < 0x20 && !kept) || byte == 0x7F) {
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
        } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // U+0080..U+009F, encoded as C2 80..C2 9F.
            std::snprintf(escaped, sizeof escaped, "\\u{%02x}", static_cast<unsigned char>(text[++i]));
            out += escaped;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

bool colour_enabled(std::FILE* stream) {
    const char* no_colour = std::getenv("NO_COLOR");
    if (no_colour != nullptr && *no_colour != '\0') {
        return false;
    }
    return isatty(fileno(stream)) == 1;
}

std::string terminal_safe(std::string_view raw) {
    return escape_controls(raw, true);
}

std::string terminal_safe_line(std::string_view raw) {
    return escape_controls(raw, false);
}

Result<void> write_stream(std::FILE* stream, std::string_view text) {
    if (std::fwrite(text.data(), 1, text.size(), stream) != text.size() || std::fflush(stream) != 0) {
        const char* name =
            stream == stderr ? "failed to write to standard error" : "failed to write to standard output";
        return unexpected(Error(name, Error(os_error(errno))));
    }
    return {};
}

}  // namespace tolvex
