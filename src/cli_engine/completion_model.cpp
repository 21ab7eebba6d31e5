/*
 * Flattens the command tree into a vector of numbered nodes and prepares the texts that the script
 * generators print. add_node takes a command's position in the vector as its number, fills in its
 * options, values and subcommands, then recurses, so a parent comes before its children.
 * option_groups works on the finished vector and returns indices into it. Nodes keep pointers to
 * the CommandSpec objects they came from, so the tree must outlive them.
 */
#include "cli_engine/completion_model.hpp"

#include <algorithm>

namespace tolvex::tree {

namespace {

void add_node(const CommandSpec& command, std::vector<CompletionNode>& nodes) {
    const std::size_t index = nodes.size();
    nodes.emplace_back();
    {
        CompletionNode& node = nodes[index];
        node.command = &command;
        std::size_t slot = 0;
        for (const Arg& arg : command.args()) {
            if (arg.is_positional()) {
                if (!arg.possible_values().empty()) {
                    node.positional_values.emplace_back(slot, arg.possible_values());
                }
                // Positional arguments without a closed set use up a slot too: if just the second
                // of two has a set, it is stored under slot 1.
                ++slot;
                continue;
            }
            std::vector<std::string> words;
            if (arg.short_name() != 0) {
                words.push_back(std::string{'-', arg.short_name()});
            }
            if (!arg.long_name().empty()) {
                words.push_back("--" + arg.long_name());
            }
            for (const std::string& word : words) {
                node.options.push_back({word, option_description(arg)});
                if (arg.takes_value()) {
                    node.value_options.push_back(word);
                    if (!arg.possible_values().empty()) {
                        node.option_values.emplace_back(word, arg.possible_values());
                    }
                }
            }
        }
        for (const CommandSpec& sub : command.subcommands()) {
            node.subcommands.push_back({sub.name(), one_line(sub.about())});
        }
    }
    // The vector grows below, so the node is looked up again after each subtree.
    for (const CommandSpec& sub : command.subcommands()) {
        // The child's number is the size before the recursion, which appends the whole subtree. A
        // root with subcommands a (holding x) and b gives root 0, a 1, x 2, b 3.
        const std::size_t child = nodes.size();
        add_node(sub, nodes);
        nodes[index].children.emplace_back(sub.name(), child);
    }
}

}  // namespace

std::vector<CompletionNode> completion_nodes(const CommandSpec& root) {
    std::vector<CompletionNode> nodes;
    add_node(root, nodes);
    return nodes;
}

std::vector<std::vector<std::size_t>> option_groups(const std::vector<CompletionNode>& nodes) {
    std::vector<std::vector<std::size_t>> groups;
    for (std::size_t n = 0; n < nodes.size(); ++n) {
        if (nodes[n].options.empty()) {
            continue;
        }
        const auto same = [&](const std::vector<std::size_t>& group) {
            const CompletionNode& a = nodes[group.front()];
            const CompletionNode& b = nodes[n];
            // The lists are compared in order, so equal options declared in another order form a
            // separate group.
            return a.options == b.options && a.value_options == b.value_options && a.option_values == b.option_values;
        };
        if (auto found = std::find_if(groups.begin(), groups.end(), same); found != groups.end()) {
            found->push_back(n);
        } else {
            groups.push_back({n});
        }
    }
    return groups;
}

std::string one_line(std::string_view text) {
    std::string out;
    bool blank = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // C0 controls, DEL, and the C1 controls U+0080 to U+009F (UTF-8 C2 80 to C2 9F).
        const bool c1 = byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9f &&
                        static_cast<unsigned char>(text[i + 1]) >= 0x80;
        if (byte <= 0x20 || byte == 0x7f || c1) {
            // A blank is just noted here, and not before some text has been written; it is added
            // when the next kept byte arrives. That drops blanks at both ends: " a\t\n b " becomes
            // "a b".
            blank = blank || !out.empty();
            // A C1 control takes two bytes, and its second must be skipped too, or a stray
            // continuation byte would stay in the text.
            i += c1 ? 1 : 0;
            continue;
        }
        if (blank) {
            out += ' ';
            blank = false;
        }
        out += text[i];
    }
    return out;
}

std::string option_description(const Arg& arg) {
    if (!arg.takes_value()) {
        return one_line(arg.help());
    }
    // With an empty help text the blank after the value name is trailing, and one_line removes it.
    return one_line("<" + arg.value_name() + "> " + arg.help());
}

std::string identifier(std::string_view name) {
    std::string out;
    for (const char c : name) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        // The replacement goes byte by byte, so my-tool gives my_tool and a two-byte UTF-8
        // character gives two underscores.
        out += keep ? c : '_';
    }
    return out;
}

}  // namespace tolvex::tree
