#include "commands/commands.hpp"
#include "console/console.hpp"

#include <cstdio>
#include <cstdlib>
#include <variant>

#include "commands/generated.hpp"
#include "commands/sign_in.hpp"
#include "util/input_line.hpp"
#include "util/interrupt.hpp"
#include "util/overloaded.hpp"
#include "util/system_error.hpp"
#include "util/terminal.hpp"
#include "util/utf8.hpp"

namespace tolvex {

namespace {

const char* const kNotLoggedIn = "not logged in — run `tolvex auth login` first";

// Prints a generic call's answer; the command then succeeds with the leave flag false.
Result<bool> printed(Result<JsonDocument> answer) {
    if (!answer) {
        return unexpected(std::move(answer.error()));
    }
    TRY(print_value(*answer));
    return false;
}

std::string or_na(const std::optional<std::int64_t>& value) {
    return value ? std::to_string(*value) : "n/a";
}

Result<bool> run_stats(const Config& config, const Client& client) {
    auto token = require_login(config);
    if (!token) {
        return unexpected(std::move(token.error()));
    }
    auto stats = client.stats(*token);
    if (!stats) {
        return unexpected(std::move(stats.error()));
    }
    const std::string text = "account_id:      " + stats->account_id.one_line() + "\n" +
                             "kv_count:        " + std::to_string(stats->kv_count) + "\n" +
                             "queue_depth:     " + or_na(stats->queue_depth) + "\n" +
                             "credits_balance: " + or_na(stats->credits_balance) + "\n";
    TRY(write_out(text));
    return false;
}

// The leave flag after a command that prints its own lines.
Result<bool> done(Result<void> outcome) {
    if (!outcome) {
        return unexpected(std::move(outcome.error()));
    }
    return false;
}

Result<bool> run_auth(const AuthAction& action, Config& config, const Client& client) {
    return std::visit(Overloaded{
                          [&](const AuthAction::Login& a) { return done(auth_login(a.email, config, client)); },
                          [&](const AuthAction::Logout&) { return done(auth_logout(config)); },
                          [&](const AuthAction::Whoami&) { return done(auth_whoami(config, client)); },
                          [&](const AuthAction::Invite& invite) -> Result<bool> {
                              auto token = require_login(config);
                              if (!token) {
                                  return unexpected(std::move(token.error()));
                              }
                              return printed(call_post_auth_invite(client, *token, invite.email));
                          },
                          [&](const AuthAction::DeviceLogin&) {
                              SystemClock clock;
                              return done(auth_device_login(config, client, clock));
                          },
                      },
                      action.value);
}

// Runs a group that needs the credential only.
template <class Action, class Dispatcher>
Result<bool> with_login(const Config& config, const Client& client, const Action& action, Dispatcher dispatcher) {
    auto token = require_login(config);
    if (!token) {
        return unexpected(std::move(token.error()));
    }
    return printed(dispatcher(client, *token, action));
}

// Runs a group that works inside the account's namespace.
template <class Action, class Dispatcher>
Result<bool> with_slug(const Config& config, const Client& client, const Action& action, Dispatcher dispatcher) {
    auto login = require_login_and_slug(config);
    if (!login) {
        return unexpected(std::move(login.error()));
    }
    return printed(dispatcher(client, login->owner_key, login->slug, action));
}

}  // namespace

Result<std::string> require_login(const Config& config) {
    if (!config.owner_key) {
        return fail(kNotLoggedIn);
    }
    return *config.owner_key;
}

Result<Login> require_login_and_slug(const Config& config) {
    auto owner_key = require_login(config);
    if (!owner_key) {
        return unexpected(std::move(owner_key.error()));
    }
    if (!config.slug) {
        return fail("no default namespace slug on file — try `tolvex auth login` again");
    }
    return Login{std::move(*owner_key), *config.slug};
}

Result<bool> dispatch(const Command& command, Config& config, const Client& client) {
    return std::visit(
        Overloaded{
            [&](const Command::Auth& c) { return run_auth(c.action, config, client); },
            [&](const Command::Kv& c) { return with_slug(config, client, c.action, dispatch_kv); },
            [&](const Command::Queue& c) { return with_slug(config, client, c.action, dispatch_queue); },
            [&](const Command::Roles& c) { return with_login(config, client, c.action, dispatch_roles); },
            [&](const Command::AccessKeys& c) { return with_login(config, client, c.action, dispatch_access_keys); },
            [&](const Command::Telegram& c) { return with_login(config, client, c.action, dispatch_telegram); },
            // The tools need no sign-in and never carry the saved credential.
            [&](const Command::Tools& c) { return printed(dispatch_tools(client, "", c.action)); },
            [&](const Command::Profiles&) { return done(show_profiles(config, client)); },
            [&](const Command::Stats&) { return run_stats(config, client); },
            [&](const Command::Completions&) -> Result<bool> {
                auto done = write_out("`completions` only applies at a normal shell prompt, not inside the REPL.\n");
                if (!done) {
                    return unexpected(std::move(done.error()));
                }
                return false;
            },
            [&](const Command::Exit&) -> Result<bool> { return true; },
        },
        command.value);
}

}  // namespace tolvex
