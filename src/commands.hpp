#pragma once

#include "cli/cli.hpp"
#include "util/error.hpp"

namespace tolvex {

// Runs one parsed command. Yields the leave flag: true only for `exit`, which
// ends an interactive session.
Result<bool> dispatch(const Command& command);

}  // namespace tolvex
