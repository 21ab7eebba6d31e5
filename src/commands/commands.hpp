#pragma once

// Running a parsed command: the sign-in its row requires, then its request or its handler.

#include "cli/cli.hpp"
#include "client/client.hpp"
#include "config/config.hpp"
#include "console/console.hpp"
#include "util/error.hpp"

namespace tolvex {

// Runs one command, checking its login requirement before anything is sent; a command that
// asks a question reads the answer from `questions`. Yields the leave flag: true only for
// `exit`, which ends an interactive session.
Result<bool> dispatch(const Command& command, Config& config, const Client& client, QuestionReader& questions);

}  // namespace tolvex
