#pragma once

// Shell completion scripts generated from the command tree.

#include <cstdio>

#include "cli/cli.hpp"
#include "util/error.hpp"

namespace tolvex {

// Writes the completion script for `shell` to `out`; fails with "failed to write
// completion file" and the system's reason when the stream cannot be written.
Result<void> write_completions(Shell shell, std::FILE* out);

}  // namespace tolvex
