#pragma once

// What the bash and zsh scripts share: single-quoted words, and the case tables that the
// scripts walk by node number, which differ between the two shells only in spelling.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "cli_engine/completion_model.hpp"

namespace tolvex::tree {

// `text` as one single-quoted word that expands to itself in bash and zsh.
std::string posix_quote(std::string_view text);

// `node` and `word` as the key the script's `case "$node $word"` compares with.
std::string posix_key(std::size_t node, std::string_view word);

// `words` as single-quoted words separated by blanks.
std::string posix_word_list(const std::vector<std::string>& words);

// How one shell spells the arms of its case tables.
struct CaseStyle {
    std::string_view open;          // what opens a pattern: "(" in zsh, nothing in bash
    std::string_view alternation;   // between the node numbers that share an option list
    std::string_view value_option;  // the action after an option that takes a value
    std::string_view values;        // the array that option values are put into
    std::string_view positional;    // the assignment positional values are given with
    std::size_t positional_indent = 0;
    std::string_view candidates;  // the array that subcommands and options are put into
    std::string (*candidate_list)(const std::vector<Candidate>&) = nullptr;
};

// The arms of each case table of a script, one text per table.
struct CaseArms {
    std::string value_options;      // "node word": skip the option's value
    std::string children;           // "node word": descend into a subcommand
    std::string option_values;      // "node word": the values an option takes
    std::string subcommands;        // node: its subcommands
    std::string positional_values;  // "node slot": the values a positional takes
    std::string options;            // nodes: their options
};

CaseArms case_arms(const std::vector<CompletionNode>& nodes, const CaseStyle& style);

}  // namespace tolvex::tree
