#pragma once

// Running parsed commands: the login checks, the shared helpers, and the
// commands that are more than one generic call.

#include <string>
#include <string_view>

#include "cli/cli.hpp"
#include "client/client.hpp"
#include "config/config.hpp"
#include "util/error.hpp"
#include "util/json_text.hpp"

namespace tolvex {

// Runs one command, checking its login requirement before anything is sent.
// Yields the leave flag: true only for `exit`, which ends an interactive session.
Result<bool> dispatch(const Command& command, Config& config, const Client& client);

// The saved credential, or the "not logged in" error.
Result<std::string> require_login(const Config& config);

// The saved credential and namespace slug that the kv and queue commands need.
struct Login {
    std::string owner_key;
    std::string slug;
};
Result<Login> require_login_and_slug(const Config& config);

}  // namespace tolvex
