/*
 * Flattens a command tree into a list of subcommand names by recursion; the starting command's own
 * name is not included.
 */
#include "cli_engine/words.hpp"

namespace tolvex::tree {

namespace {

void collect_into(const CommandSpec& command, std::vector<std::string>& words) {
    for (const CommandSpec& sub : command.subcommands()) {
        words.push_back(sub.name());
        collect_into(sub, words);
    }
}

}  // namespace

std::vector<std::string> collect_command_words(const CommandSpec& command) {
    std::vector<std::string> words;
    collect_into(command, words);
    return words;
}

}  // namespace tolvex::tree
