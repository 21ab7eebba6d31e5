#pragma once

// The terminal's modes from before the line editor changed them and the editor's own, so that
// the editor can give the terminal back before the process stops or ends and take it again
// when the process goes on.

#include <termios.h>

#include <optional>

namespace tolvex {

class TerminalModes {
public:
    // Remembers the modes `fd` has now, before the editor sets its own.
    explicit TerminalModes(int fd);

    // Remembers the editor's modes, once it has set them for a line; forget_editing() before the next.
    void note_editing();
    void forget_editing() { editing_.reset(); }

    // Puts the modes from before the editor back; `when` is TCSANOW or TCSADRAIN. Neither this
    // nor take_back touches the terminal from the background, where the shell has it.
    void hand_back(int when) const;

    // Puts the editor's modes back.
    void take_back() const;

    // True when the modes are no longer the editor's: something else set them while the process was stopped.
    bool changed_since_noted() const;

    // True when the process may use the terminal: its group is the terminal's foreground, or
    // the terminal is not its controlling one.
    bool in_foreground() const;

    // The key that stops the process (usually Ctrl+Z), if there is one.
    std::optional<unsigned char> suspend_key() const;

private:
    int fd_;
    std::optional<termios> before_;
    std::optional<termios> editing_;
};

}  // namespace tolvex
