#pragma once

// The command words of a tree, for completing them at an interactive prompt.

#include <string>
#include <vector>

#include "cli_engine/tree.hpp"

namespace tolvex::tree {

// Every subcommand name below `command`, depth-first with a name before the names
// under it, in declaration order; a name that several groups share appears once per group.
std::vector<std::string> collect_command_words(const CommandSpec& command);

}  // namespace tolvex::tree
