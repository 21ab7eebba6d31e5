/*
 * Runs a parsed command in two steps: the login level of its row is checked against the
 * configuration, then a switch on the row's handler sends a request or calls the function for it.
 * The key and slug that the check found pass between the steps in a Login, so the later code need
 * not test the optionals again. A failure in either step ends the command, and the leave flag is
 * computed only after a run that succeeded.
 */
#include "commands/commands.hpp"

#include <string>

#include "commands/request.hpp"
#include "commands/sign_in.hpp"
#include "console/console.hpp"

namespace tolvex {

namespace {

const char* const kNotLoggedIn = "not logged in — run `tolvex auth login` first";

// What the login check of a row found in the configuration.
struct Login {
    std::string owner_key;
    // Empty when the row needs no login, or needs only the credential and no slug is saved.
    std::string slug;
};

// Checks what `level` requires of the saved sign-in before anything is sent.
Result<Login> check_login(LoginLevel level, const Config& config) {
    if (level == LoginLevel::None) {
        return Login{};
    }
    if (!config.owner_key) {
        return fail(kNotLoggedIn);
    }
    if (level == LoginLevel::CredentialAndSlug && !config.slug) {
        return fail("no default namespace slug on file — try `tolvex auth login` again");
    }
    return Login{*config.owner_key, config.slug.value_or("")};
}

// A missing count reads `n/a`, which keeps it apart from a real 0.
std::string or_na(const std::optional<std::int64_t>& value) {
    return value ? std::to_string(*value) : "n/a";
}

Result<void> show_stats(const Client& client, const std::string& credential) {
    TRY_ASSIGN(const StatsResp stats, client.stats(credential));
    // Each label is padded to 17 characters, the length of `credits_balance: `, so that the values
    // line up.
    return write_out("account_id:      " + stats.account_id.one_line() + "\n" + "kv_count:        " +
                     std::to_string(stats.kv_count) + "\n" + "queue_depth:     " + or_na(stats.queue_depth) + "\n" +
                     "credits_balance: " + or_na(stats.credits_balance) + "\n");
}

// Runs the command; a request's answer is printed as JSON.
Result<void> run(const Command& command, const Login& login, Config& config, const Client& client,
                 QuestionReader& questions) {
    switch (command.row->handler) {
        case Handler::Request: {
            // A row that needs no sign-in never carries the saved credential: its bearer is empty.
            TRY_ASSIGN(const CheckedJson answer, send_request(client, command, login.owner_key, login.slug));
            return print_value(answer);
        }
        case Handler::Login:
            return auth_login(command.one("email"), config, client, questions);
        case Handler::Logout:
            return auth_logout(config);
        case Handler::DeviceLogin: {
            SystemClock clock;
            return auth_device_login(config, client, clock);
        }
        case Handler::Profiles:
            return show_profiles(config, client, login.owner_key);
        case Handler::Stats:
            return show_stats(client, login.owner_key);
        case Handler::Completions:
            return write_out("`completions` only applies at a normal shell prompt, not inside the REPL.\n");
        case Handler::Exit:
            return {};
    }
    // Every case above returns, so only a value outside the listed handlers gets here. The switch
    // has no default, which lets a compiler warn when a new handler lacks a case.
    return {};
}

}  // namespace

Result<bool> dispatch(const Command& command, Config& config, const Client& client, QuestionReader& questions) {
    TRY_ASSIGN(const Login login, check_login(command.row->login, config));
    TRY(run(command, login, config, client, questions));
    return command.row->handler == Handler::Exit;
}

}  // namespace tolvex
