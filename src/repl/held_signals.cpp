#include "repl/held_signals.hpp"

#include <poll.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <iterator>
#include <optional>

#include "util/interrupt.hpp"

namespace tolvex {

namespace {

// Caught while held. SIGINT is caught only where it would end the process; where util/interrupt
// catches it, it keeps that handler and is only held.
constexpr int kEnding[] = {SIGTERM, SIGHUP, SIGQUIT, SIGINT};
constexpr int kStopping[] = {SIGTSTP, SIGTTIN, SIGTTOU};
constexpr int kCaught[] = {SIGTERM, SIGHUP, SIGQUIT, SIGINT, SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT, SIGWINCH};
constexpr std::size_t kCount = std::size(kCaught);

volatile std::sig_atomic_t g_arrived[kCount] = {};
struct sigaction g_before[kCount];  // the dispositions to put back
bool g_ignored[kCount] = {};        // ignored before holding began, so left alone
bool g_caught[kCount] = {};         // the catcher below is installed

std::size_t index_of(int signal) {
    std::size_t i = 0;
    while (i < kCount && kCaught[i] != signal) {
        ++i;
    }
    return i;
}

bool is_stop(int signal) {
    return signal == SIGTSTP || signal == SIGTTIN || signal == SIGTTOU;
}

void on_signal(int signal) {
    // As the kernel does with pending signals, the later of a stop and SIGCONT cancels the earlier.
    for (std::size_t i = 0; i < kCount; ++i) {
        if (kCaught[i] == signal) {
            g_arrived[i] = 1;
        } else if ((signal == SIGCONT && is_stop(kCaught[i])) || (is_stop(signal) && kCaught[i] == SIGCONT)) {
            g_arrived[i] = 0;
        }
    }
}

bool take(int signal) {
    const std::size_t i = index_of(signal);
    const bool arrived = g_arrived[i] != 0;
    g_arrived[i] = 0;
    return arrived;
}

sigset_t held_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : kCaught) {
        sigaddset(&set, signal);
    }
    return set;
}

sigset_t just(int signal, int other = 0) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    if (other != 0) {
        sigaddset(&set, other);
    }
    return set;
}

std::optional<Wakeup> take_arrived() {
    for (const int signal : kEnding) {
        if (take(signal)) {
            return Wakeup{Wakeup::Kind::End, signal, 0};
        }
    }
    // A stop goes before SIGINT, which ends the wait: its flag stays raised through the stop
    // and is reported at the next wait, so a stop that came with it is not lost.
    for (const int signal : kStopping) {
        if (take(signal)) {
            return Wakeup{Wakeup::Kind::Stop, signal, 0};
        }
    }
    if (interrupted()) {
        return Wakeup{Wakeup::Kind::Interrupt, SIGINT, 0};
    }
    if (take(SIGCONT)) {
        return Wakeup{Wakeup::Kind::Continue, SIGCONT, 0};
    }
    if (take(SIGWINCH)) {
        return Wakeup{Wakeup::Kind::Resize, SIGWINCH, 0};
    }
    return std::nullopt;
}

struct sigaction default_action() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    return action;
}

}  // namespace

HeldSignals::HeldSignals() {
    const sigset_t held = held_set();
    sigprocmask(SIG_BLOCK, &held, &outside_mask_);
    struct sigaction catcher {};
    catcher.sa_handler = on_signal;
    catcher.sa_mask = held;  // one handler at a time
    catcher.sa_flags = 0;    // no SA_RESTART: the wait returns at once
    for (std::size_t i = 0; i < kCount; ++i) {
        g_arrived[i] = 0;
        sigaction(kCaught[i], nullptr, &g_before[i]);
        g_ignored[i] = g_before[i].sa_handler == SIG_IGN;
        g_caught[i] = !g_ignored[i] && (kCaught[i] != SIGINT || g_before[i].sa_handler == SIG_DFL);
        if (g_caught[i]) {
            sigaction(kCaught[i], &catcher, nullptr);
        }
    }
}

HeldSignals::~HeldSignals() {
    for (std::size_t i = 0; i < kCount; ++i) {
        if (g_caught[i]) {
            sigaction(kCaught[i], &g_before[i], nullptr);
        }
    }
    sigprocmask(SIG_SETMASK, &outside_mask_, nullptr);
}

Wakeup HeldSignals::wait_for_input(int fd) {
    for (;;) {
        if (auto arrived = take_arrived()) {
            return *arrived;
        }
        pollfd ready{fd, POLLIN, 0};
        // The held signals come in only here, so none can slip in between a test and the wait.
        const int count = ppoll(&ready, 1, nullptr, &outside_mask_);
        if (count < 0 && errno != EINTR) {
            return Wakeup{Wakeup::Kind::Failed, 0, errno};
        }
        if (count > 0) {
            return take_arrived().value_or(Wakeup{});
        }
    }
}

bool HeldSignals::acts(int signal) const {
    const std::size_t i = index_of(signal);
    return i == kCount || !g_ignored[i];
}

void HeldSignals::die_by(int signal) {
    const struct sigaction action = default_action();
    sigaction(signal, &action, nullptr);
    const sigset_t set = just(signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(signal);
    std::_Exit(128 + signal);  // only if the signal could not end the process
}

bool HeldSignals::stop_by(int signal) {
    const struct sigaction action = default_action();
    struct sigaction before {};
    sigaction(signal, &action, &before);
    (void)take(SIGCONT);
    // SIGCONT comes in with the stop, so that its catcher tells whether the process was stopped.
    const sigset_t set = just(signal, SIGCONT);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(signal);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    sigaction(signal, &before, nullptr);
    return take(SIGCONT) || g_ignored[index_of(SIGCONT)];
}

}  // namespace tolvex
