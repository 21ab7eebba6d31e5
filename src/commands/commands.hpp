#pragma once

// Running a parsed command: the sign-in its row requires, then its request or its handler.

#include "cli/cli.hpp"
#include "client/client.hpp"
#include "config/config.hpp"
#include "util/error.hpp"

namespace tolvex {

// Runs one command, checking its login requirement before anything is sent.
// Yields the leave flag: true only for `exit`, which ends an interactive session.
Result<bool> dispatch(const Command& command, Config& config, const Client& client);

}  // namespace tolvex
