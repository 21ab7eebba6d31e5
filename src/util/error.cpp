/*
 * Builds error chains, outermost message first, and renders them as a report. Both ways of adding
 * a message put it at the front, and render_report prints that one as the headline and the rest as
 * causes.
 */
#include "util/error.hpp"

#include <cstdio>

#include "util/terminal.hpp"

namespace tolvex {

namespace {

// Writes `text`, made safe for a terminal, with every line after the first indented by `indent` spaces.
void append_indented(std::string& out, const std::string& text, std::size_t indent) {
    for (char c : terminal_safe(text)) {
        out += c;
        if (c == '\n') {
            out.append(indent, ' ');
        }
    }
}

}  // namespace

Error::Error(std::string message, Error cause) : chain_{std::move(message)} {
    chain_.insert(chain_.end(), cause.chain_.begin(), cause.chain_.end());
}

// Changes this error in place and moves it out, so the caller must go on with the returned one.
Error Error::context(std::string message) && {
    chain_.insert(chain_.begin(), std::move(message));
    return std::move(*this);
}

std::string render_report(const Error& error) {
    std::string out = "Error: " + terminal_safe(error.message()) + "\n";
    const std::vector<std::string> causes = error.causes();
    if (causes.empty()) {
        return out;
    }
    out += "\nCaused by:\n";
    if (causes.size() == 1) {
        out += "    ";
        append_indented(out, causes.front(), 4);
        out += '\n';
        return out;
    }
    for (std::size_t i = 0; i < causes.size(); ++i) {
        char number[32];
        // Five columns, a colon and a space make seven characters, the indent that lines up a
        // cause's further lines. Numbering starts at 0.
        std::snprintf(number, sizeof number, "%5zu: ", i);
        out += number;
        append_indented(out, causes[i], 7);
        out += '\n';
    }
    return out;
}

}  // namespace tolvex
