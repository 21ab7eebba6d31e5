#include "console/status_line.hpp"

#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

#include "util/fd.hpp"
#include "util/interrupt.hpp"
#include "util/terminal.hpp"
#include "util/utf8.hpp"

namespace tolvex {

namespace {

constexpr std::string_view kEraseLine = "\x1b[K";
constexpr char kEraseWholeLine[] = "\r\x1b[K";

// Whether a line is on the screen now, for the handler below.
volatile std::sig_atomic_t g_line_on_screen = 0;

// Ctrl+C where it ends the process (a one-shot command): the line goes first, then the
// process ends by the signal's default action, as it would have without the line.
void erase_and_end(int signal) {
    if (g_line_on_screen != 0) {
        // The process ends next: a line that cannot be erased stays, with nothing to report it to.
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, kEraseWholeLine, sizeof kEraseWholeLine - 1);
    }
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    std::raise(signal);  // held until the handler returns, then ends the process
}

bool can_draw() {
    const char* term = std::getenv("TERM");
    return ::isatty(STDERR_FILENO) == 1 && (term == nullptr || std::strcmp(term, "dumb") != 0);
}

// Whether `text` fits on one line of the terminal with the last column free, so that it
// never wraps; an unknown width takes anything.
bool fits(std::string_view text) {
    const std::size_t columns = terminal_columns(STDERR_FILENO);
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
    const std::string_view chosen = fits(text) ? text : fits(short_text) ? short_text : std::string_view();
    if (chosen == showing_ || !takes_output_now()) {
        return;
    }
    showing_ = chosen;
    g_line_on_screen = 1;
    write("\r" + showing_ + std::string(kEraseLine));
}

void StatusLine::clear() {
    if (showing_.empty()) {
        return;
    }
    showing_.clear();
    g_line_on_screen = 0;
    write(kEraseWholeLine);
    // A "^C" the terminal echoed onto the line went with it.
    forget_interrupt_echo();
}

void StatusLine::write(const std::string& bytes) {
    // The line only tells how a wait goes: a terminal that fails to take it changes nothing else.
    (void)write_all(STDERR_FILENO, bytes);
}

}  // namespace tolvex
