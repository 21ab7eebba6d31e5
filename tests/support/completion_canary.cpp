// Prints a completion script, or the manual page, for a tree whose names and texts are full
// of what shells would execute or expand and roff would take for requests: the end-to-end
// tests load the script into the real shell and check that completing runs nothing and
// shows every text as written, and render the page.
//
//     completion_canary bash|elvish|fish|powershell|zsh|man MARKER
//
// MARKER is the file that every payload would create.

#include <cstdio>
#include <string>
#include <string_view>

#include "cli_engine/completion_script.hpp"
#include "cli_engine/tree.hpp"
#include "man_page.hpp"

namespace {

using tolvex::tree::Arg;
using tolvex::tree::CommandSpec;

// A text with a payload for each shell's way of running a command, its expansions and the
// characters that quoting, completion specs and prompt escapes give meaning to.
std::string hostile(const std::string& marker, std::string_view label) {
    return std::string(label) + ": `touch " + marker + "` $(touch " + marker + ") (touch " + marker +
           ") ${HOME} $HOME ~ 'single' \"double\" [brackets] {braces} a:b c\\d \\' e;f %F{red}%% *?\n\tnext "
           "line & | < > # ! — ‘curly’ “quotes”";
}

CommandSpec canary(const std::string& marker) {
    const std::string run = "$(touch " + marker + ")";
    return CommandSpec("tolvex-canary")
        .version("1.0")
        .about(hostile(marker, "root"))
        .long_about(hostile(marker, "root long") + "\n.SH INJECTED\n'br quoted request\n\\fBnot bold\\fR \\e")
        .arg(Arg::option("level").global().help(hostile(marker, "level")))
        .subcommand(
            CommandSpec("sub")
                .about(hostile(marker, "sub"))
                .arg(Arg::option("mode")
                         .help(hostile(marker, "mode"))
                         .possible_values({"plain", "a" + run, "b'c", "d\"e", "f:g", "h=i", "`touch " + marker + "`"}))
                .arg(Arg::positional("file").help(hostile(marker, "file"))))
        .subcommand(CommandSpec("odd" + run + "'\";:[x]{y}%F")
                        .about(hostile(marker, "odd"))
                        .subcommand(CommandSpec("leaf").about(hostile(marker, "leaf"))))
        .subcommand(CommandSpec("pick")
                        .about(hostile(marker, "pick"))
                        .manual(hostile(marker, "pick manual"))
                        .arg(Arg::positional("choice")
                                 .required()
                                 .possible_values({"x" + run, "y;z", "plain"})
                                 .manual(hostile(marker, "choice"))));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: completion_canary SHELL MARKER\n");
        return 2;
    }
    const std::string_view shell = argv[1];
    const CommandSpec root = tolvex::tree::complete(canary(argv[2]));
    std::string script;
    if (shell == "bash") {
        script = tolvex::tree::bash_completion(root, "tolvex-canary");
    } else if (shell == "elvish") {
        script = tolvex::tree::elvish_completion(root, "tolvex-canary");
    } else if (shell == "fish") {
        script = tolvex::tree::fish_completion(root, "tolvex-canary");
    } else if (shell == "powershell") {
        script = tolvex::tree::powershell_completion(root, "tolvex-canary");
    } else if (shell == "zsh") {
        script = tolvex::tree::zsh_completion(root, "tolvex-canary");
    } else if (shell == "man") {
        using tolvex::tree::ManLines, tolvex::tree::ManTerm, tolvex::tree::ManText;
        const std::string marker = argv[2];
        script = tolvex::tree::man_page(
            root, 1,
            {{"Files",
              {ManTerm{".hidden", "'quoted"}, ManText{hostile(marker, "text") + "\n.SH TEXT INJECTED"},
               ManLines{hostile(marker, "lines") + "\n.SH LINES INJECTED\n'br  kept  blanks \\fBnot bold"}}}});
    } else {
        std::fprintf(stderr, "completion_canary: unknown shell %s\n", argv[1]);
        return 2;
    }
    std::fwrite(script.data(), 1, script.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
