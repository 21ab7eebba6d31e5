/*
 * Supplies prose sections for the manual page, from the rules for values to examples, and tries
 * the examples on the real command-line parser before handing them out. Each section is built by
 * its own function, which reads some command lists, limits and the default address from
 * kCommandTable and constants, so that the text follows the code. man_sections() gathers them in
 * page order and passes each to check_examples(), which feeds the lines of ManLines blocks to
 * check_example(). That function splits a line into words, cuts it at shell operators and gives
 * the tolvex commands to Cli::parse_words(). A refusal comes back as an error in place of the
 * sections.
 */
#include "man_sections.hpp"

#include <algorithm>
#include <cctype>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/cli.hpp"
#include "cli/command_table.hpp"
#include "repl/history.hpp"
#include "repl/shell_words.hpp"
#include "service/service.hpp"
#include "util/limits.hpp"

namespace tolvex {

namespace {

using tree::ManLines;
using tree::ManSection;
using tree::ManTerm;
using tree::ManText;

// "a", "a and b", "a, b and c".
std::string joined(std::span<const std::string> items) {
    // An empty list gives an empty string, so a caller that puts the result into a sentence needs
    // at least one item for it to read well.
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The separator goes before an item and depends on its position. With three items, index 0
        // gets none, index 1 gets a comma and index 2, the last, gets the word and. Index 0 is
        // tested first, so a single item, which is also the last, stands alone.
        out += i == 0 ? "" : i + 1 == items.size() ? " and " : ", ";
        out += items[i];
    }
    return out;
}

std::string upper(std::string_view text) {
    std::string out(text);
    // The lambda takes unsigned char because std::toupper is undefined for negative values other
    // than EOF, which a byte above 0x7f would be where char is signed.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
    return out;
}

// The words that run `row`: its group, if any, and its name.
std::string words_of(const CommandRow& row) {
    return row.group.empty() ? std::string(row.name) : std::string(row.group) + " " + std::string(row.name);
}

// How `row` is typed with its positional arguments, as the synopsis names them.
std::string usage_of(const CommandRow& row) {
    // Only positionals add a word, in the order the row declares them; options are left out. An
    // argument with the id value is thus shown as VALUE, the spelling that the text in values()
    // refers to.
    std::string out = "tolvex " + words_of(row);
    for (const ArgDecl& arg : row.arguments()) {
        if (arg.kind == ArgKind::Positional) {
            out += " " + upper(arg.id);
        }
    }
    return out;
}

// The commands whose argument is sent as the JSON value it spells, with their arguments.
std::vector<std::string> value_commands() {
    // The list is taken from the table, so a command whose body gains a parsed member appears in
    // the manual without an edit here.
    std::vector<std::string> out;
    for (const CommandRow& row : kCommandTable) {
        // The result is kept in a local so that begin and end belong to the same range. A row with
        // several parsed members is still listed once, since any_of answers for the row as a
        // whole.
        const auto members = row.members();
        if (std::any_of(members.begin(), members.end(),
                        [](const BodyMember& member) { return member.value == BodyValue::Parsed; })) {
            out.push_back(usage_of(row));
        }
    }
    return out;
}

// The commands that run without a saved credential; a group whose commands all do is named once.
std::vector<std::string> open_commands() {
    // The entries are phrases for a sentence, in table order: a bare command name, a group and
    // name, or a phrase for a whole group at the place of its first row.
    std::vector<std::string> out;
    for (const CommandRow& row : kCommandTable) {
        if (row.login != LoginLevel::None) {
            continue;
        }
        // Commands without a group are settled before the group test. Otherwise all of them would
        // count as one group with an empty name, and a single one that needs a credential would
        // change how the rest are named.
        if (row.group.empty()) {
            out.push_back(std::string(row.name));
            continue;
        }
        // The whole table is searched for each row, not just the rows seen so far, because a later
        // command of the group may need a credential. Rows of other groups pass the test at once,
        // so only a row of the same group with another login level makes this false.
        const bool whole_group =
            std::all_of(std::begin(kCommandTable), std::end(kCommandTable),
                        [&](const auto& other) { return other.group != row.group || other.login == LoginLevel::None; });
        const std::string group_text = "every " + std::string(row.group) + " command";
        if (!whole_group) {
            // In a mixed group each open command is named by itself, so the text does not promise
            // that its neighbours run without a sign-in.
            out.push_back(words_of(row));
        } else if (std::find(out.begin(), out.end(), group_text) == out.end()) {
            // Every row of a fully open group arrives here with the same phrase. The search lets
            // in the first only: a group of four open commands adds one entry, not four.
            out.push_back(group_text);
        }
    }
    return out;
}

// The groups whose commands need the account's namespace besides the credential.
std::vector<std::string> namespace_groups() {
    // Groups come out in the order in which their first such command stands in the table.
    std::vector<std::string> out;
    for (const CommandRow& row : kCommandTable) {
        const std::string group(row.group);
        // One command at this level is enough to name its group, and the search of out keeps a
        // second one from naming it again.
        if (row.login == LoginLevel::CredentialAndSlug && std::find(out.begin(), out.end(), group) == out.end()) {
            out.push_back(group);
        }
    }
    return out;
}

// The terms below show single values, not commands, and check_examples() looks at ManLines blocks
// alone. A change in how a VALUE is read therefore has to be carried into this text by hand; only
// the command list and the nesting limit follow the code. Terms that contain quotes are raw
// literals, so they appear here as they are typed in a shell.
ManSection values() {
    const std::vector<std::string> commands = value_commands();
    return {
        "Values",
        {
            ManText{"The VALUE of " + joined(commands) +
                    " is sent as the JSON value it spells when the whole text is one JSON document, and "
                    "otherwise as a JSON string holding the text. Blanks, tabs and line breaks may surround "
                    "JSON; text that is not JSON is sent exactly as given, white space included. Quote a VALUE "
                    "for the shell, and the same way at the interactive prompt:"},
            ManTerm{"7", "The number 7; so is ' 7 '."},
            ManTerm{"007", "The string 007: JSON numbers have no leading zeros."},
            ManTerm{R"('"7"')", R"(The string 7. Quoted as JSON, any text is sent as a string: '"true"' is the )"
                                R"(string true.)"},
            ManTerm{"true, false, null", "Those JSON values; TRUE and Null are strings."},
            ManTerm{R"('[1, 2]', '{"a": 1}')",
                    "An array, an object. Members are sent sorted by key; of a key given twice, the last counts."},
            ManTerm{R"('{"a":')", R"(The string {"a": as typed, since it is not complete JSON.)"},
            ManTerm{"'hello, world'", "The string hello, world."},
            ManTerm{"-- -5", "The number -5: a VALUE that begins with a hyphen follows --, which ends the options."},
            ManText{"Numbers are sent as 64-bit integers or as doubles: a longer integer loses its last digits, "
                    "and a number too large for a double, such as 1e400, is sent as a string. JSON nested more "
                    "than " +
                    std::to_string(limits::kMaxJsonDepth) + " levels deep is refused before anything is sent."},
        },
    };
}

// The lists of open commands and of groups that need a namespace are computed from the login
// levels in the table, while the account of each sign-in is fixed text. The blank line inside the
// first term starts a second paragraph, which man_page() keeps indented under that term. The verb
// after the groups is plural, so the sentence counts on more than one of them.
ManSection signing_in() {
    return {
        "Signing in",
        {
            ManText{"Some commands need no sign-in: " + joined(open_commands()) +
                    ". Every other command sends the credential saved by the last sign-in, and "
                    "fails before sending anything when there is none; " +
                    joined(namespace_groups()) +
                    " also need the account's namespace, which a sign-in saves with it. There are two ways to "
                    "sign in, and both save what they get in config.toml (see FILES)."},
            ManTerm{"tolvex auth login [EMAIL]",
                    "By e-mail. Without EMAIL the program asks for the address (Email:). The service e-mails a "
                    "sign-in link there; the program shows the service's terms and waits at Token (or link): for "
                    "the whole link from the message, or only its token, the text after token= in it. The token "
                    "is redeemed once for the account profiles that the address may use: the first becomes "
                    "active, all are recorded, and the program says how many it saved and where. On a terminal "
                    "both answers are edited as a line at the prompt is (the arrow keys, Home, End, Ctrl+U), and "
                    "neither is kept in any history.\n\n"
                    "With standard input not a terminal, the answers are read from it, a line each. Every auth "
                    "login asks for a new message before it reads the link, so a script does not feed it a link "
                    "kept from an earlier run, which would cost a second message: it pipes in the link of this "
                    "run's message from a command that waits for it (see EXAMPLES). An empty "
                    "token ends the command with no token provided, and nothing changes."},
            ManTerm{"tolvex auth device-login",
                    "By device code, for a machine without a browser or mailbox, or to sign in with a scoped "
                    "access key. The program prints a verification address, a user code and a link that carries "
                    "the code, then waits. On any device where you are signed in to the service, open the address "
                    "and enter the code, or open the link, and approve. Meanwhile the program asks the service "
                    "at the interval the service chose until the code is approved, denied or expired; on a "
                    "terminal a status line shows the time left. On approval it saves the credential and names its "
                    "type and label; an access_key "
                    "can do only what the roles it was granted allow. Ctrl+C stops the waiting and changes "
                    "nothing."},
            ManText{"tolvex auth whoami asks the service whom the saved credential belongs to; tolvex profiles "
                    "lists the recorded profiles, * marking the active one. tolvex auth logout forgets the "
                    "credential on this machine only: the service still accepts it."},
        },
    };
}

// The text uses two kinds of line break escape. The plain ones form blank lines and separate
// paragraphs; those with a doubled backslash in the printf command leave a backslash and an n on
// the page, for the reader's printf to interpret. The prompts quoted here are also the ones that
// as_shell_line() strips from examples, so a change of prompt touches both places.
ManSection interactive_prompt() {
    return {
        "Interactive prompt",
        {
            ManText{"Without a command, tolvex reads commands a line at a time, each written as on the command line, "
                    "with or without the word tolvex in front. The prompt is # when signed in and (not logged in) $ "
                    "otherwise. A line is split into words as a POSIX shell splits it, quotes and backslashes "
                    "included, but nothing is expanded: $HOME, ~ and * stay as typed. A # at the start of a word "
                    "begins a comment.\n\nTab completes command words; Up and Down recall earlier lines, kept from "
                    "one session to the next (see FILES). Ctrl+C drops the line being typed, or stops the command "
                    "that runs (error: interrupted); Ctrl+Z suspends the program, as in a shell. A command that "
                    "fails prints error: and its message, and the next prompt follows. exit, quit, or Ctrl+D on an "
                    "empty line ends the session.\n\nWith standard input not a terminal, lines are read from it as "
                    "they come, without editing, until it ends: printf 'kv get a\\nkv get b\\n' | tolvex."},
        },
    };
}

// The script in examples() branches on the same statuses: it names 0, 1 and 2 and leaves 130 to
// its last pattern. A change of meaning here has to be made there as well.
ManSection exit_status() {
    return {
        "Exit status",
        {
            ManTerm{"0",
                    "Success, including help, version, completions and every end of an interactive session, "
                    "whatever its commands did."},
            ManTerm{"1",
                    "A command failed. Standard error shows Error: and what failed, then Caused by: and "
                    "the reasons, such as the status and text the service answered or why no connection "
                    "could be made."},
            ManTerm{"2", "The command line was wrong: standard error says what, and shows the usage."},
            ManTerm{"130",
                    "Not a status of the program's own, but what a shell reports when Ctrl+C (SIGINT) ends "
                    "a one-shot command: like any program, tolvex then dies by the signal, and a shell "
                    "shows 128 plus its number. A save of config.toml that has begun is finished first, "
                    "so the file is never half-written. At the interactive prompt Ctrl+C stops only the "
                    "command that runs."},
        },
    };
}

// The order of the terms carries meaning. NO_COLOR speaks of the variables below it, and TERM of
// these four, meaning itself and the three terms before it, so a colour variable that is added or
// moved needs both sentences looked at again. The default address comes from kPublicBaseUrl and
// follows that constant.
ManSection environment() {
    return {
        "Environment",
        {
            ManTerm{"TOLVEX_API_URL", std::string("The API base URL when --api-url is not given; without either, ") +
                                          kPublicBaseUrl + "."},
            ManTerm{"XDG_CONFIG_HOME",
                    "The per-user configuration directory, when set to an absolute path; otherwise ~/.config."},
            ManTerm{"HOME",
                    "The home directory, under which ~/.config lies; when HOME is unset or empty, the "
                    "password database's entry is used."},
            ManTerm{"NO_COLOR", "Set and not empty: no colour, whatever the variables below say."},
            ManTerm{"CLICOLOR_FORCE",
                    "Set and not 0: colour even when output is not a terminal (an empty value counts as unset)."},
            ManTerm{"CLICOLOR", "0: no colour, unless CLICOLOR_FORCE asks for it."},
            ManTerm{"TERM",
                    "dumb: no colour, unless CLICOLOR_FORCE asks for it. Without any of these four, help "
                    "and error texts are coloured only where they go to a terminal."},
            ManTerm{"COLUMNS", "On a terminal, help is wrapped to this width, at most 100 columns."},
            ManTerm{"SSL_CERT_FILE",
                    "A file of PEM certificates to trust for the service's certificate, such as a local "
                    "service's own CA, besides libcurl's CA directory (/etc/ssl/certs on Debian). It must be a "
                    "regular file."},
            ManTerm{"SSL_CERT_DIR",
                    "A directory of hashed certificates (see openssl-rehash(1)) trusted in place of "
                    "/etc/ssl/certs; with SSL_CERT_FILE, both are trusted. Without either variable, the "
                    "program trusts /etc/ssl/certs."},
            ManTerm{"http_proxy",
                    "The proxy for a base URL that starts with http://, such as "
                    "http://proxy.example:3128. Only the lower-case name counts."},
            ManTerm{"https_proxy, HTTPS_PROXY",
                    "The proxy for https://. The program tunnels through it, so the service's certificate is "
                    "checked all the same."},
            ManTerm{"all_proxy, ALL_PROXY", "The proxy for either scheme when its own variable is not set."},
            ManTerm{"no_proxy, NO_PROXY",
                    "Hosts reached without a proxy: a comma-separated list of host names, each also covering "
                    "its subdomains, and addresses; * for every host."},
        },
    };
}

// Some terms lean on their neighbours: the history file is described as lying beside config.toml,
// and the bash entry speaks for the scripts below it. Other sections refer to this one as FILES
// because man_page() puts the titles in capitals. The number of history lines comes from the
// constant of the History class.
ManSection files() {
    return {
        "Files",
        {
            ManTerm{"~/.config/tolvex/config.toml",
                    "With XDG_CONFIG_HOME set, $XDG_CONFIG_HOME/tolvex/config.toml. The credential of the last "
                    "sign-in, the active account and its namespace, and the recorded profiles, in TOML. The "
                    "credential is a secret: whoever holds it acts as you at the service. The program keeps the "
                    "file at mode 0600 (the owner alone may read it) and never leaves it half-written; auth "
                    "logout empties it."},
            ManTerm{"~/.config/tolvex/history",
                    "Beside config.toml: the last " + std::to_string(History::kMaxEntries) +
                        " lines typed at the interactive prompt, written when a session ends. Mode 0600, "
                        "since the lines may hold values."},
            ManTerm{"/usr/share/bash-completion/completions/tolvex",
                    "The completion script for bash, which the bash-completion package loads when tolvex is first "
                    "completed. This and the scripts below come with the package, each where its shell looks, "
                    "and each is what tolvex completions prints for its shell."},
            ManTerm{"/usr/share/zsh/vendor-completions/_tolvex", "The completion script for zsh."},
            ManTerm{"/usr/share/fish/vendor_completions.d/tolvex.fish", "The completion script for fish."},
            ManTerm{"/usr/share/elvish/lib/tolvex.elv", "The completion module for elvish (see EXAMPLES)."},
            ManTerm{"/usr/share/powershell/Modules/tolvex/tolvex.psm1",
                    "The completion module for PowerShell (see EXAMPLES)."},
        },
    };
}

// Text blocks introduce the line blocks that follow them, and each line of the latter is checked
// on its own, so a tolvex command with its quoted arguments has to fit on one line. Where a raw
// literal holds JSON, the line break follows as a separate ordinary literal, since inside the raw
// one it would stay a backslash and an n.
ManSection examples() {
    return {
        "Examples",
        {
            ManText{"Sign in by e-mail, paste the link from the message when asked, and check who you are:"},
            ManLines{"tolvex auth login ada@example.com\n"
                     "tolvex auth whoami"},
            ManText{"Sign in a machine that has no mailbox; approve the printed code on another device:"},
            ManLines{"tolvex auth device-login"},
            ManText{"Sign in by e-mail in a script, with one message. tolvex reads the link from standard input "
                    "only after it has asked for the message, so the command before the pipe waits for that "
                    "message and prints its link; fetch-link stands for your own such command:"},
            ManLines{"fetch-link ada@example.com | tolvex auth login ada@example.com"},
            ManText{"Store a number, a text and a JSON object, and read one back:"},
            ManLines{"tolvex kv put answer 42\n"
                     "tolvex kv put greeting 'hello, world'\n"
                     R"(tolvex kv put settings '{"retries": 3, "verbose": false}')"
                     "\n"
                     "tolvex kv get settings"},
            ManText{"Push a job onto a queue, and take one off:"},
            ManLines{R"(tolvex queue push jobs '{"task": "resize", "width": 640}')"
                     "\n"
                     "tolvex queue pop jobs"},
            ManText{"Hash a text, without signing in:"},
            ManLines{"tolvex tools hash 'hello, world'"},
            ManText{"Use a service on this machine, for one command or for the whole shell; trust its "
                    "certificate authority if it speaks HTTPS:"},
            ManLines{"tolvex --api-url http://127.0.0.1:8080 tools hash abc\n"
                     "export TOLVEX_API_URL=https://127.0.0.1:8443\n"
                     "export SSL_CERT_FILE=$HOME/dev/ca.pem\n"
                     "tolvex auth login ada@example.com"},
            ManText{"In a script, tell a failed command from a wrong command line:"},
            ManLines{"tolvex kv get settings >answer.json\n"
                     "case $? in\n"
                     "    0) echo saved ;;\n"
                     "    1) echo 'the command failed; standard error says why' >&2 ;;\n"
                     "    2) echo 'wrong command line' >&2 ;;\n"
                     "    *) echo 'ended by a signal' >&2 ;;\n"
                     "esac"},
            ManText{"The same commands at the interactive prompt, typed without tolvex and quoted as in the "
                    "shell:"},
            ManLines{"$ tolvex\n"
                     "(not logged in) $ auth login ada@example.com\n"
                     "  ...\n"
                     "# kv put greeting 'hello, world'\n"
                     "# kv get greeting\n"
                     "# exit"},
            ManText{"Shell completion needs no setting up where the package is installed: bash (with the "
                    "bash-completion package), fish, and zsh once compinit has run, find tolvex's scripts "
                    "themselves (see FILES). Elvish needs this line in its rc.elv:"},
            ManLines{"use tolvex"},
            ManText{"PowerShell needs this one in its profile:"},
            ManLines{"Import-Module /usr/share/powershell/Modules/tolvex/tolvex.psm1"},
            ManText{"A copy of tolvex installed without the package loads its own script instead, here in "
                    "~/.bashrc:"},
            ManLines{"source <(tolvex completions bash)"},
        },
    };
}

// A shell word that ends the command before it: a pipe, a list operator or a redirection.
bool ends_command(std::string_view word) {
    // The position of the first character that is not a digit, so that a redirection may carry a
    // descriptor number: in 2>&1 it is 1, in a lone pipe 0.
    const std::size_t digits = word.find_first_not_of("0123456789");
    // The first operator character has to stand exactly there, so a|b, with its operator at 1 and
    // its first non-digit at 0, is an ordinary word. A word of digits alone has neither position.
    // Comparing the two npos values would make them equal and end the command at the 42 of tolvex
    // kv put answer 42; the 0 put in place of npos prevents that.
    return word.find_first_of("|&;<>") == (digits == std::string_view::npos ? 0 : digits);
}

// An example line as the shell would read it: typed after one of the program's prompts, the
// program's name goes in front.
std::string as_shell_line(std::string_view line) {
    // At most one prompt is removed, and only at the very start of the line: # kv get greeting
    // becomes tolvex kv get greeting. An example line therefore cannot open with a shell comment,
    // because # note would be checked as the command tolvex note. The blank after each prompt is
    // part of the match.
    for (const std::string_view prompt : {"(not logged in) $ ", "# "}) {
        if (line.starts_with(prompt)) {
            return "tolvex " + std::string(line.substr(prompt.size()));
        }
    }
    return std::string(line);
}

// Parses every command of an example line that runs the program: the line's first, and any
// after a pipe or list operator.
Result<void> check_example(std::string_view line) {
    // The rewritten line is what gets split and parsed; the original is kept for the error
    // messages, so that they quote the example as it stands on the page.
    const std::string shell_line = as_shell_line(line);
    auto words = split_words(shell_line);
    // Example blocks also hold pieces of shell script and sample output, which need not split into
    // words by the prompt's rules. Such a line is accepted, unless it starts with the program's
    // name.
    if (!words) {
        // Only a line that runs the program has to be one the prompt could split.
        if (shell_line == "tolvex" || shell_line.starts_with("tolvex ")) {
            return unexpected(Error("the example " + std::string(line) + " is not a command line", words.error()));
        }
        return {};
    }
    for (auto start = words->begin(); start != words->end();) {
        const auto end = std::find_if(start, words->end(), ends_command);
        // Only a command whose first word is the program's name is parsed. Others, such as export
        // or echo, are passed over, and so is $ tolvex in the sample session, whose first word is
        // the dollar sign.
        if (start != end && *start == "tolvex") {
            // The range stops before the operator, so tolvex kv get settings >answer.json is
            // parsed as four words and the redirection is not taken for an argument. The program's
            // name stays in front as the first word.
            const std::vector<std::string> command(start, end);
            if (auto parsed = Cli::parse_words(command); !parsed) {
                return unexpected(
                    Error("the example " + std::string(line) + " is refused", Error(parsed.error().render(false))));
            }
        }
        // The operator itself is skipped. The test keeps the iterator from moving beyond the end
        // of the words; an operator that is the last word leaves start at the end, which stops the
        // loop.
        start = end == words->end() ? end : end + 1;
    }
    return {};
}

Result<void> check_examples(const ManSection& section) {
    for (const tree::ManBlock& block : section.blocks) {
        // Text and term blocks are passed over, so a command quoted in a sentence is not checked.
        if (const auto* lines = std::get_if<ManLines>(&block)) {
            std::string_view rest = lines->text;
            while (!rest.empty()) {
                // The last line may have no line break; find then gives npos, and the minimum
                // turns it into the length of what is left.
                const std::size_t end = std::min(rest.find('\n'), rest.size());
                TRY(check_example(rest.substr(0, end)));
                // The line break is dropped with its line, which also moves the loop on past an
                // empty line. For a last line of two characters end + 1 would be 3, and removing
                // more than the view holds is undefined, hence the limit.
                rest.remove_prefix(std::min(end + 1, rest.size()));
            }
        }
    }
    return {};
}

}  // namespace

Result<std::vector<ManSection>> man_sections() {
    // This is the order of the sections on the page, where man_page() sets them after the ones it
    // draws from the tree. A new section has to be added here to be printed and checked.
    std::vector<ManSection> sections{values(), signing_in(), interactive_prompt(), exit_status(), environment(),
                                     files(),  examples()};
    // All sections go through the check, not just the examples, so a ManLines block added to
    // another section is covered without further work.
    for (const ManSection& section : sections) {
        TRY(check_examples(section));
    }
    return sections;
}

}  // namespace tolvex
