/*
 * Turns numbered command nodes into the quoted words and case arms that the bash and zsh scripts
 * are built from. case_arms visits the nodes in order and appends each arm to the text of its
 * table, while the caller's CaseStyle supplies the shell's spelling. Option arms follow in a
 * second pass, one per group from option_groups, so that nodes with equal options share an arm.
 * Keys and value lists go through posix_quote, which keeps them literal in patterns and arrays.
 */
#include "cli_engine/completion_case.hpp"

namespace tolvex::tree {

namespace {

std::string arm(std::size_t indent, const CaseStyle& style, const std::string& pattern, const std::string& action) {
    return std::string(indent, ' ') + std::string(style.open) + pattern + ") " + action + " ;;\n";
}

std::string assigned(std::string_view array, const std::string& list) {
    return std::string(array) + "=(" + list + ")";
}

}  // namespace

std::string posix_quote(std::string_view text) {
    std::string out = "'";
    for (const char c : text) {
        // A single-quoted word cannot hold a quote, so the word is closed, an escaped quote added
        // and the word opened again: it's becomes 'it'\''s'.
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

std::string posix_key(std::size_t node, std::string_view word) {
    return posix_quote(std::to_string(node) + " " + std::string(word));
}

std::string posix_word_list(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& word : words) {
        out += (out.empty() ? "" : " ") + posix_quote(word);
    }
    return out;
}

// style.candidate_list has to be set once a node has subcommands or options, since it is called
// without a null test.
CaseArms case_arms(const std::vector<CompletionNode>& nodes, const CaseStyle& style) {
    CaseArms arms;
    for (std::size_t n = 0; n < nodes.size(); ++n) {
        const CompletionNode& node = nodes[n];
        if (!node.value_options.empty()) {
            std::string keys;
            for (const std::string& word : node.value_options) {
                // The action is the same for the whole node, so its words become alternatives of
                // one arm: '2 -o' | '2 --out'.
                keys += (keys.empty() ? "" : " | ") + posix_key(n, word);
            }
            arms.value_options += arm(20, style, keys, std::string(style.value_option));
        }
        for (const auto& [child, index] : node.children) {
            // The action ends in continue, so this table must stand inside the script's loop over
            // the words.
            arms.children += arm(20, style, posix_key(n, child), "node=" + std::to_string(index) + "; continue");
        }
        for (const auto& [word, values] : node.option_values) {
            arms.option_values += arm(12, style, posix_key(n, word), assigned(style.values, posix_word_list(values)));
        }
        if (!node.subcommands.empty()) {
            arms.subcommands +=
                arm(16, style, std::to_string(n), assigned(style.candidates, style.candidate_list(node.subcommands)));
        }
        for (const auto& [slot, values] : node.positional_values) {
            arms.positional_values += arm(style.positional_indent, style, posix_key(n, std::to_string(slot)),
                                          assigned(style.positional, posix_word_list(values)));
        }
    }
    for (const std::vector<std::size_t>& group : option_groups(nodes)) {
        std::string labels;
        for (const std::size_t n : group) {
            labels += (labels.empty() ? "" : std::string(style.alternation)) + std::to_string(n);
        }
        arms.options +=
            arm(12, style, labels, assigned(style.candidates, style.candidate_list(nodes[group.front()].options)));
    }
    return arms;
}

}  // namespace tolvex::tree
