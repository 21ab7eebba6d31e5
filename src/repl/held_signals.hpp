#pragma once

// While the line editor reads a line, the terminal is in the editor's own modes (no echo, no
// signal keys). A signal that stopped or ended the process then would leave the terminal so,
// and one that continued it would find the modes the shell left. So the editor holds these
// signals back while it works and takes them only while it waits for a key, where it can hand
// the terminal back first and take it again afterwards.

#include <csignal>

namespace tolvex {

// What ended a wait for a key.
struct Wakeup {
    enum class Kind {
        Input,      // the descriptor can be read
        Interrupt,  // SIGINT: its own handler has raised the interrupt flag
        Stop,       // SIGTSTP, SIGTTIN or SIGTTOU (in `signal`)
        Continue,   // SIGCONT alone: something else stopped the process
        Resize,     // SIGWINCH: the terminal has a new size
        End,        // SIGTERM, SIGHUP, SIGQUIT, or a SIGINT that ends the process (in `signal`)
        Failed,     // waiting failed (errno in `error`)
    };
    Kind kind = Kind::Input;
    int signal = 0;
    int error = 0;
};

// Holds back SIGINT, the stop signals, SIGCONT, SIGWINCH and the ending signals for as long as it
// lives, except inside wait_for_input; a signal ignored when it starts is left ignored. SIGINT is
// an ending signal where nothing catches it (a one-shot command asking a question); where
// util/interrupt catches it, it keeps that handler. At its end each acts as before again, and one
// that arrived in the meantime acts at once.
class HeldSignals {
public:
    HeldSignals();
    ~HeldSignals();
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;

    // Waits until `fd` can be read or a held signal arrives; one that arrived before is reported
    // at once. An ending signal goes first, then a stop, then SIGINT, then SIGCONT, then SIGWINCH.
    Wakeup wait_for_input(int fd);

    // False when `signal` was ignored when holding began: the stop key then stops nothing.
    bool acts(int signal) const;

    // Ends the process by `signal` as its default action does.
    [[noreturn]] void die_by(int signal);

    // Stops the process by `signal` as its default action does, and comes back once it is
    // continued: true then, false when the system dropped the stop (it does for a process
    // that no job control could continue).
    bool stop_by(int signal);

private:
    sigset_t outside_mask_;  // the mask before holding began, which lets the signals in
};

}  // namespace tolvex
