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
#include "man_sections.hpp"
#include "util/error.hpp"
#include "util/system_error.hpp"

namespace {

using tolvex::Result;

// Replaces whatever the file at path held. Binary mode keeps line ends as they are in text on
// every platform.
Result<void> write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing comes before the test because buffered text may reach the disk only here. A failed
    // open or write also leaves the stream failed, so one test covers all three steps.
    out.close();
    if (!out) {
        return tolvex::unexpected(tolvex::Error("writing " + path, tolvex::Error(tolvex::os_error(errno))));
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    using tolvex::Shell;
    // argc counts the program name, so 2 means exactly one argument. Wrong usage exits with 2,
    // later failures with 1.
    if (argc != 2) {
        std::fprintf(stderr, "usage: tolvex_gen DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    // Runs before any write, so a refused example leaves DIR untouched.
    const auto man_sections = tolvex::man_sections();
    if (!man_sections) {
        const std::string report = tolvex::render_report(man_sections.error());
        std::fwrite(report.data(), 1, report.size(), stderr);
        return 1;
    }
    const std::vector<std::pair<std::string, std::string>> files{
        {"tolvex.bash", tolvex::completion_script(Shell::Bash)},
        {"tolvex.elv", tolvex::completion_script(Shell::Elvish)},
        {"tolvex.fish", tolvex::completion_script(Shell::Fish)},
        {"tolvex.ps1", tolvex::completion_script(Shell::Powershell)},
        {"_tolvex", tolvex::completion_script(Shell::Zsh)},
        {"tolvex.1", tolvex::tree::man_page(tolvex::tree::complete(tolvex::Cli::command_tree()), 1, *man_sections)},
    };
    for (const auto& [name, text] : files) {
        // The first failure ends the run without undoing earlier writes: if tolvex.fish fails,
        // tolvex.bash and tolvex.elv are already replaced. DIR must exist, since opening a stream
        // creates no directories.
        if (auto written = write_file(dir + "/" + name, text); !written) {
            const std::string report = tolvex::render_report(written.error());
            std::fwrite(report.data(), 1, report.size(), stderr);
            return 1;
        }
    }
    return 0;
}
