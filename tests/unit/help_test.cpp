// The help texts as a user reads them, checked whole for the layouts that matter:
// the root's short and long help, a group, and a command whose option names are
// long enough to push every help text onto its own line.

#include <gtest/gtest.h>

#include <algorithm>

#include "cli/cli.hpp"
#include "util/utf8.hpp"

namespace tolvex {
namespace {

// Help arrives as the error of a parse, just as a usage mistake does, so both are read through
// error().render(). Words that parse as a command give "(parsed)", which then shows up in the
// failed comparison instead of reading an error that is not there.
std::string rendered(std::vector<std::string> words, bool ansi = false) {
    words.insert(words.begin(), "tolvex");
    auto cli = Cli::parse_words(words);
    return cli ? "(parsed)" : cli.error().render(ansi);
}

TEST(Help, RootShort) {
    // Help starts in one column, two spaces after the longest option, and wrapped lines return to
    // it. With 27 columns before it, the first line of --api-url ends at column 92;
    // $TOLVEX_API_URL with its space needs 16 more, which would go past 100.
    EXPECT_EQ(rendered({"-h"}), R"(CLI for tolvex — auth, kv, queue, stats, one-shot or interactive REPL.

Usage: tolvex [OPTIONS] [COMMAND]

Commands:
  auth         Authenticate this machine and save credentials to ~/.config/tolvex/config.toml
  kv           Key/value store operations
  queue        Queue push/pop operations
  roles        Role management (admin owner_key only)
  access-keys  Access-key management (admin owner_key only)
  telegram     Telegram bot pairing
  tools        Stateless utility tools (no login required)
  profiles     List the account profile(s) linked to this login
  stats        Show usage stats for the authenticated account
  completions  Print a shell completion script for the given shell
  exit         Exit the interactive REPL (also: `quit`, Ctrl+D)

Options:
      --api-url <API_URL>  Override the API base URL (defaults to https://api.tolvex.dev, or
                           $TOLVEX_API_URL if set). Mainly for pointing at a local/staging service
                           during development
  -h, --help               Print help (see more with '--help')
  -V, --version            Print version
)");
}

TEST(Help, RootLong) {
    // The long form differs in more than its opening text: each option's help moves to a line of
    // its own, indented by ten, with a blank line between options, and the -h entry now points
    // back to the summary. The command list stays as in the short form.
    EXPECT_EQ(rendered({"--help"}), R"(tolvex CLI — auth, kv, queue, stats.

Run a subcommand once (`tolvex kv get foo`) or run `tolvex` with no subcommand to drop into an
interactive prompt where the same subcommands run repeatedly without re-invoking the binary.

Usage: tolvex [OPTIONS] [COMMAND]

Commands:
  auth         Authenticate this machine and save credentials to ~/.config/tolvex/config.toml
  kv           Key/value store operations
  queue        Queue push/pop operations
  roles        Role management (admin owner_key only)
  access-keys  Access-key management (admin owner_key only)
  telegram     Telegram bot pairing
  tools        Stateless utility tools (no login required)
  profiles     List the account profile(s) linked to this login
  stats        Show usage stats for the authenticated account
  completions  Print a shell completion script for the given shell
  exit         Exit the interactive REPL (also: `quit`, Ctrl+D)

Options:
      --api-url <API_URL>
          Override the API base URL (defaults to https://api.tolvex.dev, or $TOLVEX_API_URL if set).
          Mainly for pointing at a local/staging service during development

  -h, --help
          Print help (see a summary with '-h')

  -V, --version
          Print version
)");
}

TEST(Help, GroupWithoutSubcommandShowsItsHelp) {
    // A group cannot run by itself, so its bare name gives the help without -h being asked for. It
    // lists --api-url from the root but not --version, and the -h entry mentions no longer help.
    EXPECT_EQ(rendered({"queue"}), R"(Queue push/pop operations

Usage: tolvex queue [OPTIONS] <COMMAND>

Commands:
  push
  pop

Options:
      --api-url <API_URL>  Override the API base URL (defaults to https://api.tolvex.dev, or
                           $TOLVEX_API_URL if set). Mainly for pointing at a local/staging service
                           during development
  -h, --help               Print help
)");
}

TEST(Help, WideOptionNamesPutHelpOnTheNextLine) {
    // Beside --mailbox-label <MAILBOX_LABEL>, help would have to start 39 columns in. One wide
    // option moves the help of the others too, even that of the short -h. Unlike in the root's
    // long help, no blank lines part the options, and an empty default is still shown.
    EXPECT_EQ(rendered({"access-keys", "create", "--help"}), R"(Usage: tolvex access-keys create [OPTIONS] <LABEL>

Arguments:
  <LABEL>

Options:
      --expiry <EXPIRY>
      --mailbox-label <MAILBOX_LABEL>
          [default: ]
      --role-ids <ROLE_IDS>
      --api-url <API_URL>
          Override the API base URL (defaults to https://api.tolvex.dev, or $TOLVEX_API_URL if set).
          Mainly for pointing at a local/staging service during development
  -h, --help
          Print help
)");
}

TEST(Help, DefaultsAndPossibleValuesFollowTheHelp) {
    // The line feeds at both ends of the searched text pin the whole line. Where an option has no
    // help text, the bracketed note stands in its place, two spaces after the name.
    EXPECT_NE(rendered({"tools", "hash", "-h"}).find("\n      --algorithm <ALGORITHM>  [default: sha256]\n"),
              std::string::npos);
    EXPECT_NE(
        rendered({"completions", "-h"}).find("\n  <SHELL>  [possible values: bash, elvish, fish, powershell, zsh]\n"),
        std::string::npos);
    // Square brackets mark an argument that may be left out, angle brackets one that is required,
    // as <SHELL> above.
    EXPECT_NE(rendered({"auth", "login", "-h"})
                  .find("\n  [EMAIL]  Email to sign in with. Prompted for interactively if omitted\n"),
              std::string::npos);
}

TEST(Help, WrapsToTheGivenWidthButNeverWiderThanTheStandard) {
    // Reads error() without a check, so the words passed in must ask for help or name a bare
    // group; a command that parses has no error to read.
    auto help_at = [](std::vector<std::string> words, std::size_t width) {
        words.insert(words.begin(), "tolvex");
        return Cli::parse_words(words).error().render(false, width);
    };
    // Measures display columns and not bytes, since the dash in the root's text is one column wide
    // but three bytes long.
    auto widest_line = [](const std::string& text) {
        std::size_t widest = 0;
        for (std::size_t start = 0; start < text.size();) {
            // After the last line feed find() gives npos; min() turns that into the end of the
            // text, so a final line without a line feed is measured too and the loop then ends.
            const std::size_t end = std::min(text.find('\n', start), text.size());
            const std::string_view line = std::string_view(text).substr(start, end - start);
            if (!line.starts_with("Usage:")) {  // the usage line is never broken
                widest = std::max(widest, display_width(line));
            }
            start = end + 1;
        }
        return widest;
    };
    for (const auto& words :
         std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"access-keys", "create", "--help"}, {"kv"}}) {
        SCOPED_TRACE(words.front());
        // A wide terminal gets the same text as one of 100 columns, which is also the width used
        // when none is given, as the next check shows.
        EXPECT_EQ(help_at(words, 200), help_at(words, 100));
        EXPECT_EQ(help_at(words, 100), rendered(words));
        // The longest word of these texts, with the indent, takes 38 columns.
        for (std::size_t width : {60, 40}) {
            EXPECT_LE(widest_line(help_at(words, width)), width) << help_at(words, width);
        }
        // Narrower than a word plus the indent, lines hold one word each rather than nothing.
        EXPECT_NE(help_at(words, 1).find("Usage:"), std::string::npos);
    }
}

TEST(Help, LongHelpSaysHowAValueIsRead) {
    // Searching for the note after two line feeds shows that it opens a paragraph. It belongs to
    // the long help of the two commands that send a VALUE; the short help leaves it out, and so
    // does kv get, which takes only a key.
    const std::string note = "VALUE is sent as JSON when it is valid JSON, and as a string otherwise";
    EXPECT_NE(rendered({"kv", "put", "--help"}).find("\n\n" + note), std::string::npos);
    EXPECT_NE(rendered({"queue", "push", "--help"}).find("\n\n" + note), std::string::npos);
    EXPECT_EQ(rendered({"kv", "put", "-h"}).find(note), std::string::npos);
    EXPECT_EQ(rendered({"kv", "get", "--help"}).find(note), std::string::npos);
}

TEST(Help, ColourMarksLabelsOnlyWhenAsked) {
    // kv get takes one key, so the second word is a usage error: the message, the usage line of
    // that very command and a hint, without the option list.
    const std::string plain = rendered({"kv", "get", "a", "b"});
    EXPECT_EQ(plain, R"(error: unexpected argument 'b' found

Usage: tolvex kv get [OPTIONS] <KEY>

For more information, try '--help'.
)");
    const std::string coloured = rendered({"kv", "get", "a", "b"}, true);
    // Codes 1, 4, 31 and 33 are bold, underline, red and yellow, and 0 resets them. Each marked
    // piece is reset before plain text goes on, so no colour runs into the rest.
    EXPECT_TRUE(coloured.starts_with("\x1b[1m\x1b[31merror:\x1b[0m unexpected argument '\x1b[33mb\x1b[0m' found"))
        << coloured;
    EXPECT_NE(coloured.find("\x1b[1m\x1b[4mUsage:\x1b[0m \x1b[1mtolvex kv get\x1b[0m [OPTIONS] <KEY>"),
              std::string::npos);
}

}  // namespace
}  // namespace tolvex
