#pragma once

// A line on standard error that tells a person watching a long wait how it goes: rewritten in
// place, erased at the end. It is drawn only where a person sees it so, after everything printed
// before it: when standard error is a terminal that can erase a line (TERM is not "dumb") and
// standard output is that same terminal; anywhere else it writes nothing. Where Ctrl+C ends the
// process, the line is erased before it ends. A line that a narrower terminal rewrapped over
// several rows is erased from its first.

#include <csignal>
#include <cstddef>
#include <string>
#include <string_view>

namespace tolvex {

class StatusLine {
public:
    StatusLine();
    ~StatusLine();  // erases the line
    StatusLine(const StatusLine&) = delete;
    StatusLine& operator=(const StatusLine&) = delete;

    // False where the line is never drawn.
    bool drawn() const { return drawn_; }

    // Shows `text`, or `short_text` on a terminal too narrow for it, or nothing where neither
    // fits on one line. An update the terminal cannot take at once (its output is held, as
    // Ctrl+S holds it) is skipped rather than waited for.
    void show(std::string_view text, std::string_view short_text);

    // Erases the line, leaving the cursor at its start.
    void clear();

private:
    // The bytes that erase the line shown, on a terminal `columns` wide now.
    std::string erasure(std::size_t columns) const;
    void write(const std::string& bytes);

    bool drawn_;
    std::string showing_;
    bool erases_on_interrupt_ = false;
    struct sigaction interrupt_before_ {};
};

}  // namespace tolvex
