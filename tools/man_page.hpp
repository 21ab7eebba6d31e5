#pragma once

// A manual page in man(7) macros, rendered from a command tree like the help texts.

#include <string>
#include <utility>
#include <vector>

#include "cli_engine/tree.hpp"

namespace tolvex::tree {

// A section the tree cannot give (environment, files, exit status): each entry is a
// term and the paragraph that explains it, both plain text.
struct ManSection {
    std::string title;
    std::vector<std::pair<std::string, std::string>> entries;
};

// The page for a completed tree: NAME from the about text, SYNOPSIS, DESCRIPTION from the
// long about, OPTIONS of the root, COMMANDS with every command path and its arguments, then
// `extra` in order. Every text is escaped, so it prints as written.
std::string man_page(const CommandSpec& root, int section, const std::vector<ManSection>& extra);

}  // namespace tolvex::tree
