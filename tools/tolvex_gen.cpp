// Writes the files the build installs beside the program, from the same command tree the
// program parses with: the five completion scripts and the manual page tolvex(1).
//
//     tolvex_gen DIR

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli.hpp"
#include "cli/completions_command.hpp"
#include "man_page.hpp"
#include "service/service.hpp"
#include "util/error.hpp"
#include "util/system_error.hpp"

namespace {

using tolvex::Result;

// The parts of the manual page the command tree does not know.
std::vector<tolvex::tree::ManSection> man_sections() {
    return {
        {"Environment",
         {
             {"TOLVEX_API_URL", std::string("The API base URL when --api-url is not given; without either, ") +
                                    tolvex::kPublicBaseUrl + " is used."},
             {"XDG_CONFIG_HOME",
              "The per-user configuration directory, when set to an absolute path; otherwise ~/.config."},
             {"HOME", "The home directory, under which ~/.config lies; the password database is asked when unset."},
             {"NO_COLOR", "When set and not empty, help and error texts are never coloured."},
         }},
        {"Files",
         {
             {"~/.config/tolvex/config.toml",
              "The saved credential and the account profiles of the last sign-in, readable by the owner only. "
              "With XDG_CONFIG_HOME set, $XDG_CONFIG_HOME/tolvex/config.toml."},
             {"~/.config/tolvex/history",
              "The lines typed at the interactive prompt, readable by the owner only; beside config.toml."},
         }},
        {"Exit status",
         {
             {"0", "Success, including help, version, completions and every normal end of the interactive prompt."},
             {"1", "A command failed; the report on standard error names the chain of causes."},
             {"2", "The command line was wrong."},
         }},
    };
}

Result<void> write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        return tolvex::unexpected(tolvex::Error("writing " + path, tolvex::Error(tolvex::os_error(errno))));
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    using tolvex::Shell;
    if (argc != 2) {
        std::fprintf(stderr, "usage: tolvex_gen DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    const std::vector<std::pair<std::string, std::string>> files{
        {"tolvex.bash", tolvex::completion_script(Shell::Bash)},
        {"tolvex.elv", tolvex::completion_script(Shell::Elvish)},
        {"tolvex.fish", tolvex::completion_script(Shell::Fish)},
        {"tolvex.ps1", tolvex::completion_script(Shell::Powershell)},
        {"_tolvex", tolvex::completion_script(Shell::Zsh)},
        {"tolvex.1", tolvex::tree::man_page(tolvex::tree::complete(tolvex::Cli::command_tree()), 1, man_sections())},
    };
    for (const auto& [name, text] : files) {
        if (auto written = write_file(dir + "/" + name, text); !written) {
            const std::string report = tolvex::render_report(written.error());
            std::fwrite(report.data(), 1, report.size(), stderr);
            return 1;
        }
    }
    return 0;
}
