#pragma once

// The interactive prompt: reads lines, runs each as a command, keeps a history.

#include "client/client.hpp"
#include "config/config.hpp"
#include "util/error.hpp"

namespace tolvex {

// Runs the session until the user leaves; fails only when the line editor cannot be set up.
Result<void> run_prompt(Config& config, const Client& client);

}  // namespace tolvex
