// Command lines in, records or usage failures out: every row of the command
// tables, the edge cases around hyphen values, defaults and lists, and the
// failures with their status and stream.

#include "cli/cli.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tolvex {
namespace {

using Words = std::vector<std::string>;

// Puts the program name in front, where a real command line has it, so the tables list just what a
// user types: {"kv", "get"} reaches Cli::parse_words as {"tolvex", "kv", "get"}. The usage lines
// expected below say `tolvex` because of this word. `words` is taken by value, so the insertion
// leaves the caller's case intact.
expected<Cli, tree::ParseError> parse(Words words) {
    words.insert(words.begin(), "tolvex");
    return Cli::parse_words(words);
}

// Builds the command line shown in failure traces; no expectation depends on it. Words are not
// quoted, so a value with spaces looks like several words, and empty words at the front leave no
// mark, because the separator is added just when `line` already holds text.
std::string joined(const Words& words) {
    std::string line;
    for (const auto& w : words) {
        line += (line.empty() ? "" : " ") + w;
    }
    return line;
}

using Values = std::map<std::string, std::vector<std::string>, std::less<>>;

// The record of the command `words` ("kv put") with the given argument values.
Command leaf(std::string_view words, Values values = {}) {
    // A space parts the group from the name: "kv put" is looked up as group "kv" and name "put",
    // while "exit" has no space and is looked up under the empty group, as a top-level command.
    // Just the first space counts, and a hyphen does not split, so "access-keys list" has the
    // group "access-keys".
    const std::size_t space = words.find(' ');
    const CommandRow* row = space == std::string_view::npos
                                ? find_command("", words)
                                : find_command(words.substr(0, space), words.substr(space + 1));
    // A fatal ASSERT needs a function that returns void, so this one records the failure and goes
    // on. A misspelt name in a case then gives a record with a null row, and the message shows
    // which name was not found.
    EXPECT_NE(row, nullptr) << words;
    return Command{row, std::move(values)};
}

// Joins a command to the global option. Leaving `api_url` out means the option was not typed,
// which differs from an empty value: `--api-url "" exit` expects "" here, not nullopt.
Cli with(Command command, std::optional<std::string> api_url = std::nullopt) {
    return Cli{std::move(api_url), std::move(command)};
}

// One command line, without the program name, and the complete record it must give. Defaults
// belong in `expected` too, since the parser fills them in.
struct Accepted {
    Words words;
    Cli expected;
};

// An argument that was not typed has no entry in the record unless it has a default. So `tools
// hash abc` expects algorithm "sha256", and `access-keys create` expects an empty mailbox_label,
// but `access-keys update k1` expects the id alone. A typed empty string is an entry of its own:
// `roles update r1 --name ""` holds name {""}, which keeps "set it to nothing" apart from "leave
// it as it is".
TEST(CliParse, AcceptsEveryCommandIntoItsRecord) {
    // A single word that starts with hyphens and holds spaces and newlines: it must arrive as the
    // positional's value, unchanged, and not be read as an option.
    const std::string pem = "-----BEGIN CERTIFICATE-----\nMIIB=\n-----END CERTIFICATE-----";
    // Hyphen values depend on the command. `tools jwt-decode` takes "-x.y.z" directly, while `kv
    // put` takes "-1" just after "--"; after that marker even "--help" is a value. A lone "-" is
    // an ordinary value without it. Repeating a list option adds entries, so two
    // --scope-expressions give {"a", "b"}, but commas do not split: "a,b" stays one entry.
    const std::vector<Accepted> cases = {
        {{}, Cli{}},
        {{"--api-url", "http://x"}, Cli{"http://x", std::nullopt}},
        {{"auth", "login"}, with(leaf("auth login"))},
        {{"auth", "login", "a@b.c"}, with(leaf("auth login", {{"email", {"a@b.c"}}}))},
        {{"auth", "login", ""}, with(leaf("auth login", {{"email", {""}}}))},
        {{"auth", "logout"}, with(leaf("auth logout"))},
        {{"auth", "whoami"}, with(leaf("auth whoami"))},
        {{"auth", "invite", "x@y.z"}, with(leaf("auth invite", {{"email", {"x@y.z"}}}))},
        {{"auth", "device-login"}, with(leaf("auth device-login"))},
        {{"kv", "get", "foo"}, with(leaf("kv get", {{"key", {"foo"}}}))},
        {{"kv", "put", "greeting", "hello"}, with(leaf("kv put", {{"key", {"greeting"}}, {"value", {"hello"}}}))},
        {{"kv", "put", "k", "--", "-1"}, with(leaf("kv put", {{"key", {"k"}}, {"value", {"-1"}}}))},
        {{"kv", "put", "--", "-k", "--help"}, with(leaf("kv put", {{"key", {"-k"}}, {"value", {"--help"}}}))},
        {{"kv", "put", "k", " spaced  value "}, with(leaf("kv put", {{"key", {"k"}}, {"value", {" spaced  value "}}}))},
        {{"kv", "put", "k", "-"}, with(leaf("kv put", {{"key", {"k"}}, {"value", {"-"}}}))},
        {{"queue", "push", "jobs", "{\"a\":1}"},
         with(leaf("queue push", {{"name", {"jobs"}}, {"value", {"{\"a\":1}"}}}))},
        {{"queue", "pop", "jobs"}, with(leaf("queue pop", {{"name", {"jobs"}}}))},
        {{"roles", "list"}, with(leaf("roles list"))},
        {{"roles", "create", "admin"}, with(leaf("roles create", {{"name", {"admin"}}}))},
        {{"roles", "create", "admin", "--scope-expressions", "a", "--scope-expressions", "b"},
         with(leaf("roles create", {{"name", {"admin"}}, {"scope_expressions", {"a", "b"}}}))},
        {{"roles", "create", "--scope-expressions=a,b", "-ops"},
         with(leaf("roles create", {{"name", {"-ops"}}, {"scope_expressions", {"a,b"}}}))},
        {{"roles", "update", "r1"}, with(leaf("roles update", {{"id", {"r1"}}}))},
        {{"roles", "update", "r1", "--scope-expressions", "x"},
         with(leaf("roles update", {{"id", {"r1"}}, {"scope_expressions", {"x"}}}))},
        {{"roles", "update", "r1", "--name", "", "--scope-expressions", ""},
         with(leaf("roles update", {{"id", {"r1"}}, {"name", {""}}, {"scope_expressions", {""}}}))},
        {{"roles", "delete", "r1"}, with(leaf("roles delete", {{"id", {"r1"}}}))},
        {{"access-keys", "list"}, with(leaf("access-keys list"))},
        {{"access-keys", "create", "mylabel"},
         with(leaf("access-keys create", {{"label", {"mylabel"}}, {"mailbox_label", {""}}}))},
        {{"access-keys", "create", "--expiry", "2027-01-01", "-lbl", "--mailbox-label", "inbox", "--role-ids", "r1",
          "--role-ids", "r2"},
         with(leaf("access-keys create", {{"expiry", {"2027-01-01"}},
                                          {"label", {"-lbl"}},
                                          {"mailbox_label", {"inbox"}},
                                          {"role_ids", {"r1", "r2"}}}))},
        {{"access-keys", "update", "k1"}, with(leaf("access-keys update", {{"id", {"k1"}}}))},
        {{"access-keys", "update", "k1", "--mailbox-label", "", "--role-ids", "r9"},
         with(leaf("access-keys update", {{"id", {"k1"}}, {"mailbox_label", {""}}, {"role_ids", {"r9"}}}))},
        {{"access-keys", "revoke", "k1"}, with(leaf("access-keys revoke", {{"id", {"k1"}}}))},
        {{"telegram", "pair-code"}, with(leaf("telegram pair-code"))},
        {{"tools", "jwt-decode", "-x.y.z"}, with(leaf("tools jwt-decode", {{"token", {"-x.y.z"}}}))},
        {{"tools", "hash", "abc"}, with(leaf("tools hash", {{"algorithm", {"sha256"}}, {"input", {"abc"}}}))},
        {{"tools", "hash", "--algorithm", "md5", "-n"},
         with(leaf("tools hash", {{"algorithm", {"md5"}}, {"input", {"-n"}}}))},
        {{"tools", "hash", "--", "--algorithm"},
         with(leaf("tools hash", {{"algorithm", {"sha256"}}, {"input", {"--algorithm"}}}))},
        {{"tools", "cert-inspect", pem}, with(leaf("tools cert-inspect", {{"pem", {pem}}}))},
        {{"tools", "ip-cidr", "10.0.0.0/8"}, with(leaf("tools ip-cidr", {{"cidr", {"10.0.0.0/8"}}}))},
        {{"tools", "ip-cidr", "10.0.0.0/8", "--ip", "10.1.2.3"},
         with(leaf("tools ip-cidr", {{"cidr", {"10.0.0.0/8"}}, {"ip", {"10.1.2.3"}}}))},
        {{"profiles"}, with(leaf("profiles"))},
        {{"stats"}, with(leaf("stats"))},
        {{"completions", "bash"}, with(leaf("completions", {{"shell", {"bash"}}}))},
        {{"completions", "zsh"}, with(leaf("completions", {{"shell", {"zsh"}}}))},
        {{"exit"}, with(leaf("exit"))},
        // The global option at every level, in both spellings; the deepest level given wins.
        {{"kv", "get", "foo", "--api-url", "X"}, with(leaf("kv get", {{"key", {"foo"}}}), "X")},
        {{"--api-url=", "kv", "--api-url", "Y", "get", "foo"}, with(leaf("kv get", {{"key", {"foo"}}}), "Y")},
        {{"--api-url", "", "exit"}, with(leaf("exit"), "")},
        {{"tools", "hash", "--api-url=-x", "abc"},
         with(leaf("tools hash", {{"algorithm", {"sha256"}}, {"input", {"abc"}}}), "-x")},
    };
    for (const Accepted& c : cases) {
        // Names the command line in the output of a check that fails during this pass of the loop.
        SCOPED_TRACE("tolvex " + joined(c.words));
        auto cli = parse(c.words);
        // Must come before `*cli`, since reading the value of a failed result is undefined. The
        // streamed text is evaluated just when the check fails, so `error()` is not called on a
        // success. A failure here returns from the test, and the later cases do not run.
        ASSERT_TRUE(cli.has_value()) << cli.error().render(false);
        // Compares whole records, so the chosen row, the argument values and the API URL must
        // agree together. The check prints no more than true or false; the trace above tells which
        // case it was.
        EXPECT_TRUE(*cli == c.expected);
    }
}

// One command line that yields no record. `first_line` is compared in full and without its
// newline; `tip` includes its indentation, because it is matched from the start of a line.
struct Rejected {
    Words words;
    tree::ParseStop stop;
    std::string first_line;  // of the rendered text
    std::string tip;         // a line the text must hold, if any
};

// Help and version requests come back through the error side as well, told apart by `stop`. Words
// are judged from left to right: `kv --help bogus` stops at the help request and does not complain
// about "bogus". At the root, -h and --help open with different lines. A group typed without a
// subcommand opens with its description, not with "error:", yet still counts as a failure.
TEST(CliParse, RejectsWithTheRightStopAndText) {
    using S = tree::ParseStop;
    // An unknown word can draw three kinds of tip: "atuh" is close to a name at this level, "get"
    // exists one level down, and "list" exists in two groups, so both are named. Values match by
    // case, so "Bash" is refused with "bash" suggested. Giving --api-url twice at one level is an
    // error, although the accepted cases let it appear once at each of two levels. "--help" is not
    // taken as the value of --api-url, whereas "--api-url=-x" is accepted because the equals sign
    // ties the value to the option.
    const std::vector<Rejected> cases = {
        {{"--help"}, S::Help, "tolvex CLI — auth, kv, queue, stats.", ""},
        {{"-h"}, S::Help, "CLI for tolvex — auth, kv, queue, stats, one-shot or interactive REPL.", ""},
        {{"kv", "get", "--help"}, S::Help, "Usage: tolvex kv get [OPTIONS] <KEY>", ""},
        {{"kv", "--help", "bogus"}, S::Help, "Key/value store operations", ""},
        {{"tools", "jwt-decode", "-h"}, S::Help, "Usage: tolvex tools jwt-decode [OPTIONS] <TOKEN>", ""},
        {{"--version"}, S::Version, "tolvex 0.1.0", ""},
        {{"-V"}, S::Version, "tolvex 0.1.0", ""},
        {{"auth"},
         S::MissingSubcommand,
         "Authenticate this machine and save credentials to ~/.config/tolvex/config.toml",
         "Usage: tolvex auth [OPTIONS] <COMMAND>"},
        {{"kv"}, S::MissingSubcommand, "Key/value store operations", "  get"},
        {{"--api-url", "x", "tools"}, S::MissingSubcommand, "Stateless utility tools (no login required)", ""},
        {{"help"}, S::UsageError, "error: unrecognized subcommand 'help'", "Usage: tolvex [OPTIONS] [COMMAND]"},
        {{"kv", "help"}, S::UsageError, "error: unrecognized subcommand 'help'", ""},
        {{"atuh"},
         S::UsageError,
         "error: unrecognized subcommand 'atuh'",
         "  tip: a similar subcommand exists: 'auth'"},
        {{"kv", "gte"},
         S::UsageError,
         "error: unrecognized subcommand 'gte'",
         "  tip: a similar subcommand exists: 'get'"},
        // A subcommand's name typed one level too high: the tip names the whole command.
        {{"get"},
         S::UsageError,
         "error: unrecognized subcommand 'get'",
         "  tip: a subcommand with that name exists: 'kv get'"},
        {{"login"},
         S::UsageError,
         "error: unrecognized subcommand 'login'",
         "  tip: a subcommand with that name exists: 'auth login'"},
        {{"list"},
         S::UsageError,
         "error: unrecognized subcommand 'list'",
         "  tip: some subcommands with that name exist: 'roles list', 'access-keys list'"},
        {{"completions", "tcsh"},
         S::UsageError,
         "error: invalid value 'tcsh' for '<SHELL>'",
         "  [possible values: bash, elvish, fish, powershell, zsh]"},
        {{"completions", "Bash"},
         S::UsageError,
         "error: invalid value 'Bash' for '<SHELL>'",
         "  tip: a similar value exists: 'bash'"},
        {{"completions"}, S::UsageError, "error: the following required arguments were not provided:", "  <SHELL>"},
        {{"kv", "put", "k", "-1"},
         S::UsageError,
         "error: unexpected argument '-1' found",
         "  tip: to pass '-1' as a value, use '-- -1'"},
        {{"kv", "put", "k"}, S::UsageError, "error: the following required arguments were not provided:", "  <VALUE>"},
        {{"kv", "get", "a", "b"}, S::UsageError, "error: unexpected argument 'b' found", ""},
        {{"kv", "get", "--api-ur", "x", "k"},
         S::UsageError,
         "error: unexpected argument '--api-ur' found",
         "  tip: a similar argument exists: '--api-url'"},
        {{"auth", "invite"}, S::UsageError, "error: the following required arguments were not provided:", "  <EMAIL>"},
        {{"kv", "-V"}, S::UsageError, "error: unexpected argument '-V' found", ""},
        {{"--api-url"},
         S::UsageError,
         "error: a value is required for '--api-url <API_URL>' but none was supplied",
         ""},
        {{"kv", "get", "k", "--api-url", "--help"},
         S::UsageError,
         "error: a value is required for '--api-url <API_URL>' but none was supplied",
         ""},
        {{"--api-url", "a", "--api-url", "b"},
         S::UsageError,
         "error: the argument '--api-url <API_URL>' cannot be used multiple times",
         ""},
        {{"roles", "update", "r", "--name", "a", "--name", "b"},
         S::UsageError,
         "error: the argument '--name <NAME>' cannot be used multiple times",
         ""},
        {{"--help=yes"}, S::UsageError, "error: unexpected value 'yes' for '--help' found; no more were expected", ""},
        {{"--", "kv"}, S::UsageError, "error: unexpected argument 'kv' found", ""},
        {{"kv", "ge"}, S::UsageError, "error: unrecognized subcommand 'ge'", ""},
        {{"kv", "put", "-é"}, S::UsageError, "error: unexpected argument '-é' found", ""},
        {{"exit", "now"}, S::UsageError, "error: unexpected argument 'now' found", ""},
        {{"kv", "put", "k", "\xff"}, S::UsageError, "error: invalid UTF-8 was detected in one or more arguments", ""},
        {{"tools", "hash", "--algorithm"},
         S::UsageError,
         "error: a value is required for '--algorithm <ALGORITHM>' but none was supplied",
         ""},
    };
    for (const Rejected& c : cases) {
        SCOPED_TRACE("tolvex " + joined(c.words));
        auto cli = parse(c.words);
        // Guards the call to `error()`, which is undefined on a result that holds a value.
        ASSERT_FALSE(cli.has_value());
        // Refers into `cli`, so it is valid until this pass of the loop ends.
        const tree::ParseError& error = cli.error();
        EXPECT_EQ(error.stop, c.stop);
        // The conditional covers the whole `||` expression: Help and Version expect 0, the other
        // stops 2. So `-V` exits with 0, and a bare `kv`, though it prints a description much like
        // help, exits with 2.
        EXPECT_EQ(error.exit_code(), c.stop == S::Help || c.stop == S::Version ? 0 : 2);
        // The expected lines hold no terminal escape codes, so the text is rendered with `false`
        // to be compared as it stands.
        const std::string text = error.render(false);
        // Were there no newline, `find` would give npos and `substr` would return the whole text,
        // so a one-line message is compared too and nothing throws.
        EXPECT_EQ(text.substr(0, text.find('\n')), c.first_line) << text;
        // The newline in front ties the tip to the start of a line but leaves its end open: "
        // get" also matches a line that goes on with a description. With an empty tip this asks
        // merely for a newline somewhere in the text.
        EXPECT_NE(text.find("\n" + c.tip), std::string::npos) << text;
        EXPECT_EQ(text.back(), '\n');
        if (c.stop == S::UsageError) {
            // The blank line before the hint is part of the match. A missing subcommand exits with
            // 2 as well but is not held to this ending, so the test looks at `stop` and not at the
            // exit code.
            EXPECT_TRUE(text.ends_with("\n\nFor more information, try '--help'.\n")) << text;
        }
    }
}

// Calls Cli::parse_words directly, because the `parse` helper would put "tolvex" first. Just the
// last part of the path may show: "/opt/bin/tv" must be printed as `tv`.
TEST(CliParse, UsesTheProgramFileNameInUsageLines) {
    const Words words = {"/opt/bin/tv", "kv"};
    auto cli = Cli::parse_words(words);
    ASSERT_FALSE(cli.has_value());
    // Searches the whole text, since a group without a subcommand prints its description before
    // the usage line.
    EXPECT_NE(cli.error().render(false).find("Usage: tv kv [OPTIONS] <COMMAND>"), std::string::npos);
}

// The order is part of the expectation, so a top-level command that is added, removed or moved
// needs the same change in the list below.
TEST(CliTree, DeclaresTheTopLevelCommandsInOrder) {
    // Kept in a local so that the pointer `find_long` hands out is used while the tree still
    // exists.
    const tree::CommandSpec root = Cli::command_tree();
    Words names;
    for (const auto& sub : root.subcommands()) {
        names.push_back(sub.name());
    }
    // The parentheses around the list keep the macro from taking its commas as separators between
    // arguments; braces alone do not.
    EXPECT_EQ(names, (Words{"auth", "kv", "queue", "roles", "access-keys", "telegram", "tools", "profiles", "stats",
                            "completions", "exit"}));
    // The name is given without its leading dashes.
    const tree::Arg* api_url = root.find_long("api-url");
    // Stops the test before the next check would follow a null pointer.
    ASSERT_NE(api_url, nullptr);
    EXPECT_EQ(api_url->help(),
              "Override the API base URL (defaults to https://api.tolvex.dev, or $TOLVEX_API_URL if set). Mainly "
              "for pointing at a local/staging service during development");
}

}  // namespace
}  // namespace tolvex
