#pragma once

// The command tree as the completion generators read it: every command numbered, with
// what a script offers there. Each script walks the words before the cursor the same way
// (descend into a subcommand while no positional value has been given, skip the value
// after an option that takes one, take every word after `--` as a positional value) and
// then looks its candidates up by node number, so the data below is all a generator adds.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli_engine/tree.hpp"

namespace tolvex::tree {

// A word a shell may offer and the text shown beside it (empty when there is none).
struct Candidate {
    std::string word;
    std::string description;
    bool operator==(const Candidate&) const = default;
};

// One command of the tree and what may be typed under it.
struct CompletionNode {
    const CommandSpec* command = nullptr;
    // Each subcommand's name and node number, in declaration order.
    std::vector<std::pair<std::string, std::size_t>> children;
    // The subcommand names with their about texts.
    std::vector<Candidate> subcommands;
    // Every option word ("-h", "--help", ...) with the option's description.
    std::vector<Candidate> options;
    // The option words that take a value, so that the walk skips the word after them.
    std::vector<std::string> value_options;
    // Option words whose value is one of a closed set, with that set.
    std::vector<std::pair<std::string, std::vector<std::string>>> option_values;
    // Positional slots (counted from 0) whose value is one of a closed set, with that set.
    std::vector<std::pair<std::size_t, std::vector<std::string>>> positional_values;
};

// The commands of a completed tree in depth-first order; the root is node 0.
std::vector<CompletionNode> completion_nodes(const CommandSpec& root);

// The numbers of the nodes that offer the same options (words, descriptions and values), in order of first appearance,
// so that one case of a script serves them all (a global option repeats on every node).
std::vector<std::vector<std::size_t>> option_groups(const std::vector<CompletionNode>& nodes);

// `text` on one line: every run of white space and control characters becomes one blank, and
// none is left at either end, so a description can neither break a script's layout nor move
// the terminal's cursor.
std::string one_line(std::string_view text);

// What a shell shows beside an option: its help on one line, led by its value name where it
// takes one ("<API_URL> Override ...").
std::string option_description(const Arg& arg);

// The part of `name` usable in a shell function name: letters and digits, anything else as "_".
std::string identifier(std::string_view name);

}  // namespace tolvex::tree
