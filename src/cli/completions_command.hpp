#pragma once

// tolvex's completion scripts: its command tree handed to the generic generators.

#include <cstdio>
#include <string>

#include "cli/cli.hpp"
#include "util/error.hpp"

namespace tolvex {

// The script for `shell`, registered for the command name "tolvex" whatever the program's
// file name; the build writes the installed scripts with it too, so both are the same text.
std::string completion_script(Shell shell);

// Writes the completion script for `shell` to `out`; fails with "failed to write
// completion file" and the system's reason when the stream cannot be written.
Result<void> write_completions(Shell shell, std::FILE* out);

}  // namespace tolvex
