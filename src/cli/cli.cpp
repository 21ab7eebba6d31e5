#include "cli/cli.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "util/terminal.hpp"

namespace tolvex {

namespace {

using tree::Arg;
using tree::Matches;

// The shells by the names the command line takes, in the order the help lists them.
constexpr std::array<std::pair<const char*, Shell>, 5> kShells{{
    {"bash", Shell::Bash},
    {"elvish", Shell::Elvish},
    {"fish", Shell::Fish},
    {"powershell", Shell::Powershell},
    {"zsh", Shell::Zsh},
}};

std::vector<std::string> shell_names() {
    std::vector<std::string> names;
    for (const auto& [name, shell] : kShells) {
        names.emplace_back(name);
    }
    return names;
}

tree::CommandSpec group(std::string name, std::string about) {
    return tree::CommandSpec(std::move(name)).about(std::move(about)).subcommand_required();
}

// The conversion from matches to records fails only when the tree and the records disagree.
template <class T>
using Converted = expected<T, std::string>;

Converted<std::string> required(const Matches& m, const std::string& id) {
    if (auto value = m.one(id)) {
        return *value;
    }
    return unexpected("the following required argument was not provided: " + id);
}

std::vector<std::string> list(const Matches& m, const std::string& id) {
    return m.many(id).value_or(std::vector<std::string>{});
}

unexpected<std::string> missing_subcommand() {
    return unexpected(std::string("a subcommand is required but one was not provided"));
}

unexpected<std::string> unknown_subcommand(const Matches& m) {
    return unexpected("the subcommand '" + m.name + "' wasn't recognized");
}

// Declares `var` as the required value `id` of `m`, or returns the conversion error.
#define TOLVEX_REQUIRE(var, m, id)              \
    auto var##_found = required(m, id);         \
    if (!var##_found) {                         \
        return unexpected(var##_found.error()); \
    }                                           \
    std::string var = std::move(*var##_found)

Converted<AuthAction> to_auth(const Matches& m) {
    if (m.name == "login") {
        return AuthAction{AuthAction::Login{m.one("email")}};
    }
    if (m.name == "logout") {
        return AuthAction{AuthAction::Logout{}};
    }
    if (m.name == "whoami") {
        return AuthAction{AuthAction::Whoami{}};
    }
    if (m.name == "invite") {
        TOLVEX_REQUIRE(email, m, "email");
        return AuthAction{AuthAction::Invite{std::move(email)}};
    }
    if (m.name == "device-login") {
        return AuthAction{AuthAction::DeviceLogin{}};
    }
    return unknown_subcommand(m);
}

Converted<KvAction> to_kv(const Matches& m) {
    if (m.name == "get") {
        TOLVEX_REQUIRE(key, m, "key");
        return KvAction{KvAction::Get{std::move(key)}};
    }
    if (m.name == "put") {
        TOLVEX_REQUIRE(key, m, "key");
        TOLVEX_REQUIRE(value, m, "value");
        return KvAction{KvAction::Put{std::move(key), std::move(value)}};
    }
    return unknown_subcommand(m);
}

Converted<QueueAction> to_queue(const Matches& m) {
    if (m.name == "push") {
        TOLVEX_REQUIRE(name, m, "name");
        TOLVEX_REQUIRE(value, m, "value");
        return QueueAction{QueueAction::Push{std::move(name), std::move(value)}};
    }
    if (m.name == "pop") {
        TOLVEX_REQUIRE(name, m, "name");
        return QueueAction{QueueAction::Pop{std::move(name)}};
    }
    return unknown_subcommand(m);
}

Converted<RolesAction> to_roles(const Matches& m) {
    if (m.name == "list") {
        return RolesAction{RolesAction::List{}};
    }
    if (m.name == "create") {
        TOLVEX_REQUIRE(name, m, "name");
        return RolesAction{RolesAction::Create{std::move(name), list(m, "scope_expressions")}};
    }
    if (m.name == "update") {
        TOLVEX_REQUIRE(id, m, "id");
        return RolesAction{RolesAction::Update{std::move(id), m.one("name"), m.many("scope_expressions")}};
    }
    if (m.name == "delete") {
        TOLVEX_REQUIRE(id, m, "id");
        return RolesAction{RolesAction::Delete{std::move(id)}};
    }
    return unknown_subcommand(m);
}

Converted<AccessKeysAction> to_access_keys(const Matches& m) {
    if (m.name == "list") {
        return AccessKeysAction{AccessKeysAction::List{}};
    }
    if (m.name == "create") {
        TOLVEX_REQUIRE(label, m, "label");
        TOLVEX_REQUIRE(mailbox_label, m, "mailbox_label");
        return AccessKeysAction{
            AccessKeysAction::Create{m.one("expiry"), std::move(label), std::move(mailbox_label), list(m, "role_ids")}};
    }
    if (m.name == "update") {
        TOLVEX_REQUIRE(id, m, "id");
        return AccessKeysAction{
            AccessKeysAction::Update{std::move(id), m.one("expiry"), m.one("mailbox_label"), m.many("role_ids")}};
    }
    if (m.name == "revoke") {
        TOLVEX_REQUIRE(id, m, "id");
        return AccessKeysAction{AccessKeysAction::Revoke{std::move(id)}};
    }
    return unknown_subcommand(m);
}

Converted<TelegramAction> to_telegram(const Matches& m) {
    if (m.name == "pair-code") {
        return TelegramAction{TelegramAction::PairCode{}};
    }
    return unknown_subcommand(m);
}

Converted<ToolsAction> to_tools(const Matches& m) {
    if (m.name == "jwt-decode") {
        TOLVEX_REQUIRE(token, m, "token");
        return ToolsAction{ToolsAction::JwtDecode{std::move(token)}};
    }
    if (m.name == "hash") {
        TOLVEX_REQUIRE(algorithm, m, "algorithm");
        TOLVEX_REQUIRE(input, m, "input");
        return ToolsAction{ToolsAction::Hash{std::move(algorithm), std::move(input)}};
    }
    if (m.name == "cert-inspect") {
        TOLVEX_REQUIRE(pem, m, "pem");
        return ToolsAction{ToolsAction::CertInspect{std::move(pem)}};
    }
    if (m.name == "ip-cidr") {
        TOLVEX_REQUIRE(cidr, m, "cidr");
        return ToolsAction{ToolsAction::IpCidr{std::move(cidr), m.one("ip")}};
    }
    return unknown_subcommand(m);
}

// Converts a group's matches with `convert` and wraps the action in the group's command variant.
template <class Variant, class Convert>
Converted<Command> group_command(const Matches& m, Convert convert) {
    if (m.subcommand == nullptr) {
        return missing_subcommand();
    }
    auto action = convert(*m.subcommand);
    if (!action) {
        return unexpected(action.error());
    }
    return Command{Variant{std::move(*action)}};
}

Converted<Command> to_command(const Matches& m) {
    if (m.name == "auth") {
        return group_command<Command::Auth>(m, to_auth);
    }
    if (m.name == "kv") {
        return group_command<Command::Kv>(m, to_kv);
    }
    if (m.name == "queue") {
        return group_command<Command::Queue>(m, to_queue);
    }
    if (m.name == "roles") {
        return group_command<Command::Roles>(m, to_roles);
    }
    if (m.name == "access-keys") {
        return group_command<Command::AccessKeys>(m, to_access_keys);
    }
    if (m.name == "telegram") {
        return group_command<Command::Telegram>(m, to_telegram);
    }
    if (m.name == "tools") {
        return group_command<Command::Tools>(m, to_tools);
    }
    if (m.name == "profiles") {
        return Command{Command::Profiles{}};
    }
    if (m.name == "stats") {
        return Command{Command::Stats{}};
    }
    if (m.name == "completions") {
        TOLVEX_REQUIRE(shell, m, "shell");
        for (const auto& [name, value] : kShells) {
            if (shell == name) {
                return Command{Command::Completions{value}};
            }
        }
        return unexpected("invalid value '" + shell + "' for 'shell'");
    }
    if (m.name == "exit") {
        return Command{Command::Exit{}};
    }
    return unknown_subcommand(m);
}

#undef TOLVEX_REQUIRE

}  // namespace

tree::CommandSpec Cli::command_tree() {
    const std::string api_url_help = std::string("Override the API base URL (defaults to ") + kPublicBaseUrl +
                                     ", or $TOLVEX_API_URL if set). Mainly for pointing at a local/staging service "
                                     "during development";
    using tree::CommandSpec;
    return CommandSpec("tolvex")
        .version(kVersion)
        .about("CLI for tolvex — auth, kv, queue, stats, one-shot or interactive REPL.")
        .long_about(
            "tolvex CLI — auth, kv, queue, stats.\n\nRun a subcommand once (`tolvex kv get foo`) or run "
            "`tolvex` with no subcommand to drop into an interactive prompt where the same subcommands run "
            "repeatedly without re-invoking the binary.")
        .arg(Arg::option("api_url").global().help(api_url_help))
        .subcommand(
            group("auth", "Authenticate this machine and save credentials to ~/.config/tolvex/config.toml")
                .subcommand(CommandSpec("login")
                                .about("Request a magic sign-in link for an email and redeem it")
                                .arg(Arg::positional("email").help(
                                    "Email to sign in with. Prompted for interactively if omitted")))
                .subcommand(CommandSpec("logout").about("Forget the saved credential (does not revoke it server-side)"))
                .subcommand(
                    CommandSpec("whoami").about("Show the account_id and role for the currently logged-in owner_key"))
                .subcommand(CommandSpec("invite")
                                .about("Invite another email to this account (admin owner_key only)")
                                .arg(Arg::positional("email").required()))
                .subcommand(CommandSpec("device-login")
                                .about("Sign in via device code (RFC 8628 shape) — for a machine with no browser of "
                                       "its own, or signing in as a scoped access_key a human approves elsewhere. "
                                       "Prints a user_code + verification URL, then polls until "
                                       "approved/denied/expired")))
        .subcommand(
            group("kv", "Key/value store operations")
                .subcommand(CommandSpec("get").arg(Arg::positional("key").required()))
                .subcommand(
                    CommandSpec("put").arg(Arg::positional("key").required()).arg(Arg::positional("value").required())))
        .subcommand(group("queue", "Queue push/pop operations")
                        .subcommand(CommandSpec("push")
                                        .arg(Arg::positional("name").required())
                                        .arg(Arg::positional("value").required()))
                        .subcommand(CommandSpec("pop").arg(Arg::positional("name").required())))
        .subcommand(group("roles", "Role management (admin owner_key only)")
                        .subcommand(CommandSpec("list"))
                        .subcommand(CommandSpec("create")
                                        .arg(Arg::positional("name").required().allow_hyphen_values())
                                        .arg(Arg::option("scope_expressions").repeatable()))
                        .subcommand(CommandSpec("update")
                                        .arg(Arg::positional("id").required())
                                        .arg(Arg::option("name"))
                                        .arg(Arg::option("scope_expressions").repeatable()))
                        .subcommand(CommandSpec("delete").arg(Arg::positional("id").required())))
        .subcommand(group("access-keys", "Access-key management (admin owner_key only)")
                        .subcommand(CommandSpec("list"))
                        .subcommand(CommandSpec("create")
                                        .arg(Arg::option("expiry"))
                                        .arg(Arg::positional("label").required().allow_hyphen_values())
                                        .arg(Arg::option("mailbox_label").default_value(""))
                                        .arg(Arg::option("role_ids").repeatable()))
                        .subcommand(CommandSpec("update")
                                        .arg(Arg::positional("id").required())
                                        .arg(Arg::option("expiry"))
                                        .arg(Arg::option("mailbox_label"))
                                        .arg(Arg::option("role_ids").repeatable()))
                        .subcommand(CommandSpec("revoke").arg(Arg::positional("id").required())))
        .subcommand(group("telegram", "Telegram bot pairing").subcommand(CommandSpec("pair-code")))
        .subcommand(
            group("tools", "Stateless utility tools (no login required)")
                .subcommand(CommandSpec("jwt-decode").arg(Arg::positional("token").required().allow_hyphen_values()))
                .subcommand(CommandSpec("hash")
                                .arg(Arg::option("algorithm").default_value("sha256"))
                                .arg(Arg::positional("input").required().allow_hyphen_values()))
                .subcommand(CommandSpec("cert-inspect").arg(Arg::positional("pem").required().allow_hyphen_values()))
                .subcommand(CommandSpec("ip-cidr")
                                .arg(Arg::positional("cidr").required().allow_hyphen_values())
                                .arg(Arg::option("ip"))))
        .subcommand(CommandSpec("profiles").about("List the account profile(s) linked to this login"))
        .subcommand(CommandSpec("stats").about("Show usage stats for the authenticated account"))
        .subcommand(CommandSpec("completions")
                        .about("Print a shell completion script for the given shell")
                        .arg(Arg::positional("shell").required().possible_values(shell_names())))
        .subcommand(CommandSpec("exit").about("Exit the interactive REPL (also: `quit`, Ctrl+D)"));
}

expected<Cli, tree::ParseError> Cli::parse_words(std::span<const std::string> words) {
    static const tree::Grammar grammar(command_tree());
    auto matches = tree::parse(grammar, words);
    if (!matches) {
        return unexpected(std::move(matches.error()));
    }
    Cli cli;
    cli.api_url = matches->one("api_url");
    if (matches->subcommand != nullptr) {
        auto command = to_command(*matches->subcommand);
        if (!command) {
            return unexpected(tree::usage_error(grammar, *matches, command.error()));
        }
        cli.command = std::move(*command);
    }
    return cli;
}

Cli Cli::parse(int argc, char** argv) {
    const std::vector<std::string> words(argv, argv + argc);
    auto cli = parse_words(words);
    if (cli) {
        return std::move(*cli);
    }
    const tree::ParseError& error = cli.error();
    FILE* stream = error.is_failure() ? stderr : stdout;
    if (auto written = write_stream(stream, error.render(colour_enabled(stream))); !written) {
        const std::string report = render_report(written.error());
        std::fwrite(report.data(), 1, report.size(), stderr);
        std::fflush(stderr);
        std::exit(1);
    }
    std::exit(error.exit_code());
}

}  // namespace tolvex
