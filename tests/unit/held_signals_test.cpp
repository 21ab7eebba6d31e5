#include "repl/held_signals.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include "util/interrupt.hpp"

namespace tolvex {
namespace {

// Puts SIGINT's disposition back after a test that catches it.
struct SavedInterruptAction {
    struct sigaction before {};
    SavedInterruptAction() { sigaction(SIGINT, nullptr, &before); }
    ~SavedInterruptAction() {
        sigaction(SIGINT, &before, nullptr);
        clear_interrupt();
    }
};

TEST(HeldSignals, AStopAndAnInterruptInOneWakeupAreBothReported) {
    struct sigaction stop {};
    sigaction(SIGTSTP, nullptr, &stop);
    if (stop.sa_handler == SIG_IGN) {
        GTEST_SKIP() << "SIGTSTP is ignored here, and so left alone";
    }
    const SavedInterruptAction saved;
    catch_interrupts();
    clear_interrupt();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    {
        HeldSignals held;
        // Both wait, held, and come in together when the wait lets them in.
        raise(SIGTSTP);
        raise(SIGINT);
        const Wakeup first = held.wait_for_input(fds[0]);
        EXPECT_EQ(first.kind, Wakeup::Kind::Stop);
        EXPECT_EQ(first.signal, SIGTSTP);
        const Wakeup second = held.wait_for_input(fds[0]);
        EXPECT_EQ(second.kind, Wakeup::Kind::Interrupt);
    }
    close(fds[0]);
    close(fds[1]);
}

// A signal that arrives while held wakes the wait as what it means to the editor, and the
// process lives on to act on it: SIGINT that nothing catches ends the process only once the
// editor has given the terminal back.
TEST(HeldSignals, EachSignalWakesTheWaitAsItsKind) {
    struct Case {
        int signal;
        Wakeup::Kind kind;
    };
    const Case cases[] = {
        {SIGINT, Wakeup::Kind::End},
        {SIGTERM, Wakeup::Kind::End},
        {SIGWINCH, Wakeup::Kind::Resize},
        {SIGCONT, Wakeup::Kind::Continue},
    };
    const SavedInterruptAction saved;
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(SIGINT, &default_action, nullptr);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    for (const Case& c : cases) {
        struct sigaction now {};
        sigaction(c.signal, nullptr, &now);
        if (now.sa_handler == SIG_IGN) {
            continue;  // left ignored, so it would never wake the wait
        }
        HeldSignals held;
        raise(c.signal);
        const Wakeup woken = held.wait_for_input(fds[0]);
        EXPECT_EQ(woken.kind, c.kind) << strsignal(c.signal);
        EXPECT_EQ(woken.signal, c.signal) << strsignal(c.signal);
    }
    close(fds[0]);
    close(fds[1]);
}

}  // namespace
}  // namespace tolvex
