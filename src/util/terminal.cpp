/*
 * Decides how output suits the stream it goes to, and makes outside text harmless to a terminal
 * before it is shown. The colour, width and cursor decisions combine environment variables with
 * what the descriptor reports, reading both afresh on each call. Both escaping functions share one
 * loop and differ only in whether a line feed survives. Writing flushes at once, so a failure is
 * returned to the caller that caused it.
 */
#include "util/terminal.hpp"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "util/system_error.hpp"
#include "util/utf8.hpp"

namespace tolvex {

namespace {

// An unset variable and an empty one both come back empty, so callers cannot tell them apart.
std::string_view environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string_view() : std::string_view(value);
}

std::string escape_controls(std::string_view raw, bool keep_lines) {
    const std::string text = decode_lossy(raw);
    std::string out;
    out.reserve(text.size());
    for (std::string_view rest = text; !rest.empty();) {
        const Utf8Char c = decode_one(rest);
        // A tab moves the cursor along its line only, so even a one-line field keeps it.
        const bool kept = c.code_point == '\t' || (keep_lines && c.code_point == '\n');
        char escaped[16];
        if ((c.code_point < 0x20 && !kept) || c.code_point == 0x7F) {
            std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned>(c.code_point));
            out += escaped;
        } else if (c.code_point >= 0x80 && c.code_point <= 0x9F) {
            // The C1 controls.
            std::snprintf(escaped, sizeof escaped, "\\u{%02x}", static_cast<unsigned>(c.code_point));
            out += escaped;
        } else {
            out += rest.substr(0, c.length);
        }
        rest.remove_prefix(c.length);
    }
    return out;
}

}  // namespace

bool colour_enabled(std::FILE* stream) {
    const std::string_view no_colour = environment("NO_COLOR");
    if (!no_colour.empty()) {
        return false;
    }
    const std::string_view force = environment("CLICOLOR_FORCE");
    // This comes before the terminal check, so forced colour also reaches pipes and files.
    if (!force.empty() && force != "0") {
        return true;
    }
    if (environment("CLICOLOR") == "0" || environment("TERM") == "dumb") {
        return false;
    }
    return isatty(fileno(stream)) == 1;
}

std::size_t text_width(std::FILE* stream, std::size_t widest) {
    const int fd = fileno(stream);
    if (fd < 0 || isatty(fd) != 1) {
        return widest;
    }
    // COLUMNS as a shell sets it: digits only, and no more of them than a width needs.
    const std::string_view columns = environment("COLUMNS");
    std::size_t width = 0;
    // Five digits at most keep the number within 99999, so std::stoul cannot throw for range. A
    // value of "0" passes this test but leaves the width at 0, and the terminal is asked instead.
    if (!columns.empty() && columns.size() <= 5 &&
        std::all_of(columns.begin(), columns.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        width = static_cast<std::size_t>(std::stoul(std::string(columns)));
    }
    if (width == 0) {
        width = terminal_columns(fd);
    }
    return width == 0 ? widest : std::min(width, widest);
}

std::size_t terminal_columns(int fd) {
    winsize size{};
    return ioctl(fd, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

std::string terminal_safe(std::string_view raw) {
    return escape_controls(raw, true);
}

std::string terminal_safe_line(std::string_view raw) {
    return escape_controls(raw, false);
}

bool echoes_control_keys(int fd) {
    termios modes{};
    return tcgetattr(fd, &modes) == 0 && (modes.c_lflag & ECHO) != 0 && (modes.c_lflag & ECHOCTL) != 0;
}

bool moves_cursor(int fd) {
    return isatty(fd) == 1 && environment("TERM") != "dumb";
}

bool same_terminal(int a, int b) {
    // The device number that st_rdev holds is compared, so two descriptors opened separately on
    // one terminal still match.
    struct stat first {};
    struct stat second {};
    return isatty(a) == 1 && isatty(b) == 1 && fstat(a, &first) == 0 && fstat(b, &second) == 0 &&
           first.st_rdev == second.st_rdev;
}

Result<void> write_stream(std::FILE* stream, std::string_view text) {
    // A short write skips the flush. The flush matters because fwrite may only fill the buffer,
    // and a full disk or closed pipe would otherwise show up later.
    if (std::fwrite(text.data(), 1, text.size(), stream) != text.size() || std::fflush(stream) != 0) {
        const char* name =
            stream == stderr ? "failed to write to standard error" : "failed to write to standard output";
        return unexpected(Error(name, Error(os_error(errno))));
    }
    return {};
}

}  // namespace tolvex
