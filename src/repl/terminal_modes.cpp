/*
 * Keeps two snapshots of a terminal's modes, one from construction and one from note_editing, and
 * switches between them. A snapshot that could not be read stays empty, and the steps that need it
 * then do nothing.
 */
#include "repl/terminal_modes.hpp"

#include <unistd.h>

#include <cstring>

namespace tolvex {

namespace {

std::optional<termios> modes_of(int fd) {
    termios modes{};
    if (tcgetattr(fd, &modes) != 0) {
        return std::nullopt;
    }
    return modes;
}

bool same(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

}  // namespace

TerminalModes::TerminalModes(int fd) : fd_(fd), before_(modes_of(fd)) {}

void TerminalModes::note_editing() {
    // A second call keeps the first snapshot until forget_editing clears it.
    if (!editing_) {
        editing_ = modes_of(fd_);
    }
}

void TerminalModes::hand_back(int when) const {
    if (before_ && in_foreground()) {
        (void)tcsetattr(fd_, when, &*before_);  // a terminal that hung up keeps what it has
    }
}

void TerminalModes::take_back() const {
    if (editing_ && in_foreground()) {
        (void)tcsetattr(fd_, TCSADRAIN, &*editing_);
    }
}

bool TerminalModes::changed_since_noted() const {
    const std::optional<termios> now = modes_of(fd_);
    return editing_ && now && !same(*now, *editing_);
}

bool TerminalModes::in_foreground() const {
    const pid_t group = tcgetpgrp(fd_);
    // tcgetpgrp gives -1 when the terminal is not the controlling one. From a background group,
    // tcsetattr would raise SIGTTOU, which stops the process by default.
    return group == -1 || group == getpgrp();
}

std::optional<unsigned char> TerminalModes::suspend_key() const {
    if (!before_ || before_->c_cc[VSUSP] == _POSIX_VDISABLE) {
        return std::nullopt;
    }
    return before_->c_cc[VSUSP];
}

}  // namespace tolvex
