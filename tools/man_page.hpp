#pragma once

// A manual page in man(7) macros, rendered from a command tree like the help texts.

#include <string>
#include <variant>
#include <vector>

#include "cli_engine/tree.hpp"

namespace tolvex::tree {

// Paragraphs of plain text: a blank line starts the next one, a single line break stays.
struct ManText {
    std::string text;
};

// A term in bold, and the paragraphs that explain it indented below it.
struct ManTerm {
    std::string term;
    std::string text;
};

// Lines shown exactly as written, blanks included, indented in a fixed-width font: commands
// to type, a session at the prompt.
struct ManLines {
    std::string text;
};

using ManBlock = std::variant<ManText, ManTerm, ManLines>;

// A section the tree cannot give (environment, files, examples): its blocks in order.
struct ManSection {
    std::string title;
    std::vector<ManBlock> blocks;
};

// The page for a completed tree: NAME from the root's manual text (else its about text),
// SYNOPSIS, DESCRIPTION from the long about, OPTIONS of the root, COMMANDS with every command
// path and its arguments, each said by its manual text where it has one, then `extra` in order.
// Every text is escaped, so it prints as written.
std::string man_page(const CommandSpec& root, int section, const std::vector<ManSection>& extra);

}  // namespace tolvex::tree
