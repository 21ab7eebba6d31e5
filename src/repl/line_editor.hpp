#pragma once

// The line editor for a terminal, built on libedit: Emacs keys, Up/Down through the
// history, Tab cycling through command words, and Ctrl+C and Ctrl+D as the prompt wants them.

#include <cstdio>
#include <memory>

#include "repl/line_reader.hpp"
#include "repl/tab_completion.hpp"
#include "util/error.hpp"

namespace tolvex {

// A line editor that reads the terminal on standard input and draws on `out`; `helper`
// must outlive it. Fails when libedit cannot be set up.
Result<std::unique_ptr<LineReader>> make_line_editor(const ReplHelper& helper, std::FILE* out);

}  // namespace tolvex
