#include "console/status_line.hpp"

#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "util/fd.hpp"
#include "util/interrupt.hpp"
#include "util/terminal.hpp"
#include "util/utf8.hpp"

namespace tolvex {

namespace {

constexpr std::string_view kEraseLine = "\x1b[K";
constexpr std::string_view kEraseWholeLine = "\r\x1b[K";

// The columns the line on the screen takes, 0 when none is there; for the handler below.
volatile std::sig_atomic_t g_line_width = 0;

// How many rows above the cursor the line on the screen starts, once a terminal that is now
// `columns` wide has rewrapped it: one that rewraps (most do) carries the part past the new width
// onto the rows below, and the cursor, after the line's end, along with it.
std::size_t rows_above(std::size_t width, std::size_t columns) {
    return width == 0 || columns == 0 ? 0 : (width - 1) / columns;
}

// Up to 32 bytes that erase a line of `width` columns on a terminal now `columns` wide, leaving
// the cursor where the line began: to the end of the line, as always, while the line still takes
// one row; from its first row to the end of the screen once rewrapping spread it over more.
// Writes into `out` without allocating, for the handler below.
std::size_t erase_sequence(std::size_t width, std::size_t columns, char* out) {
    const std::size_t rows = rows_above(width, columns);
    if (rows == 0) {
        std::memcpy(out, kEraseWholeLine.data(), kEraseWholeLine.size());
        return kEraseWholeLine.size();
    }
    char digits[20];
    std::size_t count = 0;
    for (std::size_t rest = rows; rest > 0; rest /= 10) {
        digits[count++] = static_cast<char>('0' + rest % 10);
    }
    std::size_t size = 0;
    for (const char c : std::string_view("\r\x1b[")) {
        out[size++] = c;
    }
    while (count > 0) {
        out[size++] = digits[--count];
    }
    for (const char c : std::string_view("A\x1b[J")) {
        out[size++] = c;
    }
    return size;
}

// Ctrl+C where it ends the process (a one-shot command): the line goes first, then the
// process ends by the signal's default action, as it would have without the line.
void erase_and_end(int signal) {
    if (g_line_width != 0) {
        char erase[32];
        const std::size_t size =
            erase_sequence(static_cast<std::size_t>(g_line_width), terminal_columns(STDERR_FILENO), erase);
        // The process ends next: a line that cannot be erased stays, with nothing to report it to.
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, erase, size);
    }
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    std::raise(signal);  // held until the handler returns, then ends the process
}

// Only where the line cannot land among the output: standard output is the same terminal, so
// everything printed before the line is on the screen before it. Output into a pipe (`| tee`)
// shows whenever its reader passes it on, which may well be after the line and beside it.
bool can_draw() {
    return moves_cursor(STDERR_FILENO) && same_terminal(STDOUT_FILENO, STDERR_FILENO);
}

// Whether `text` fits on one line of a terminal `columns` wide with the last column free, so
// that it never wraps; an unknown width takes anything.
bool fits(std::string_view text, std::size_t columns) {
    return columns == 0 || display_width(text) < columns;
}

bool takes_output_now() {
    pollfd ready{STDERR_FILENO, POLLOUT, 0};
    return ::poll(&ready, 1, 0) == 1 && (ready.revents & POLLOUT) != 0;
}

}  // namespace

StatusLine::StatusLine() : drawn_(can_draw()) {
    if (!drawn_) {
        return;
    }
    sigaction(SIGINT, nullptr, &interrupt_before_);
    if (interrupt_before_.sa_handler == SIG_DFL) {
        struct sigaction action {};
        action.sa_handler = erase_and_end;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, nullptr);
        erases_on_interrupt_ = true;
    }
}

StatusLine::~StatusLine() {
    clear();
    if (erases_on_interrupt_) {
        sigaction(SIGINT, &interrupt_before_, nullptr);
    }
}

void StatusLine::show(std::string_view text, std::string_view short_text) {
    if (!drawn_) {
        return;
    }
    const std::size_t columns = terminal_columns(STDERR_FILENO);
    const std::string_view chosen = fits(text, columns)         ? text
                                    : fits(short_text, columns) ? short_text
                                                                : std::string_view();
    const bool rewrapped = rows_above(display_width(showing_), columns) > 0;
    if ((chosen == showing_ && !rewrapped) || !takes_output_now()) {
        return;
    }
    std::string bytes = rewrapped ? erasure(columns) : "\r";
    bytes += chosen;
    bytes += kEraseLine;
    showing_ = chosen;
    g_line_width = static_cast<std::sig_atomic_t>(display_width(showing_));
    write(bytes);
}

void StatusLine::clear() {
    if (showing_.empty()) {
        return;
    }
    const std::string bytes = erasure(terminal_columns(STDERR_FILENO));
    showing_.clear();
    g_line_width = 0;
    write(bytes);
    // A "^C" the terminal echoed onto the line went with it.
    forget_interrupt_echo();
}

std::string StatusLine::erasure(std::size_t columns) const {
    char bytes[32];
    return std::string(bytes, erase_sequence(display_width(showing_), columns, bytes));
}

void StatusLine::write(const std::string& bytes) {
    // The line only tells how a wait goes: a terminal that fails to take it changes nothing else.
    (void)write_all(STDERR_FILENO, bytes);
}

}  // namespace tolvex
