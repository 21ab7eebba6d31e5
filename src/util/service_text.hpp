#pragma once

#include <string>
#include <utility>

#include "util/terminal.hpp"

namespace tolvex {

// A text as the service sent it. It has no conversion to a string, so that printing one
// without choosing how it is made terminal-safe fails to compile rather than to review.
class ServiceText {
public:
    ServiceText() = default;
    // Implicit, so that an answer's reader fills it as it fills any string member.
    ServiceText(std::string raw) : raw_(std::move(raw)) {}

    // For a value shown inside one of the program's own lines: every control escaped, line breaks included.
    std::string one_line() const { return terminal_safe_line(raw_); }

    // For a text meant to span lines: controls escaped, line feeds and tabs kept.
    std::string multi_line() const { return terminal_safe(raw_); }

    // The bytes as received, for what is stored or sent back, never for the terminal.
    const std::string& raw() const { return raw_; }

private:
    std::string raw_;
};

}  // namespace tolvex
