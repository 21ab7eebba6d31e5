// The fish script. Every text sits in single quotes. The words given to `complete -a`
// are expanded once more when Tab is pressed, so each is quoted twice; conditions
// given to `complete -n` are code, so they hold node numbers only, never a name.

#include <string>
#include <vector>

#include "cli_engine/completion_model.hpp"
#include "cli_engine/completion_script.hpp"

namespace tolvex::tree {

namespace {

// `text` as one fish word that expands to itself.
std::string quote(std::string_view text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "'";
}

// `word` as it must reach `complete -a`, which expands it: bare when nothing in it is special to fish.
std::string argument(std::string_view word) {
    const bool plain = !word.empty() && word.find_first_not_of(
                                            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                            "0123456789_.,+/:=@-") == std::string_view::npos;
    return plain ? std::string(word) : quote(word);
}

// The value of `complete -a`: the words, each expanding to itself, separated by blanks.
std::string arguments(const std::vector<std::string>& words) {
    std::string list;
    for (const std::string& word : words) {
        list += (list.empty() ? "" : " ") + argument(word);
    }
    return quote(list);
}

std::string rule(std::string_view name, const std::string& condition) {
    return "complete -c " + quote(name) + " -n " + quote(condition);
}

}  // namespace

std::string fish_completion(const CommandSpec& root, std::string_view name) {
    const std::vector<CompletionNode> nodes = completion_nodes(root);
    const std::string id = identifier(name);
    const std::string state = "__fish_" + id + "_state";
    const std::string at = "__fish_" + id + "_at";

    std::string value_options;
    std::string child_keys;
    std::string child_nodes;
    for (std::size_t n = 0; n < nodes.size(); ++n) {
        for (const std::string& word : nodes[n].value_options) {
            value_options += " \\\n        " + quote(std::to_string(n) + " " + word);
        }
        for (const auto& [child, index] : nodes[n].children) {
            child_keys += " \\\n        " + quote(std::to_string(n) + " " + child);
            child_nodes += " " + std::to_string(index);
        }
    }

    std::string out;
    out += "# fish completion for " + one_line(name) + ", generated from its command tree.\n";
    out += "# Load it with: " + one_line(name) + " completions fish | source\n\n";
    out += "# Prints where the words before the cursor lead: the node number of the command, how many\n";
    out += "# positional values it has been given, whether an option's value is being typed, and\n";
    out += "# whether `--` was seen.\n";
    out += "function " + state + "\n";
    out += "    set -l value_options" + value_options + "\n";
    out += "    set -l child_keys" + child_keys + "\n";
    out += "    set -l child_nodes" + child_nodes + "\n";
    out += R"(    set -l node 0
    set -l npos 0
    set -l skip 0
    set -l rest 0
    for word in (commandline -opc)[2..-1]
        if test $skip = 1
            set skip 0
            continue
        end
        if test $rest = 0
            if test "$word" = --
                set rest 1
                continue
            end
            if string match -qr -- '^-.' $word
                if contains -- "$node $word" $value_options
                    set skip 1
                end
                continue
            end
            if test $npos = 0
                if set -l index (contains -i -- "$node $word" $child_keys)
                    set node $child_nodes[$index]
                    continue
                end
            end
        end
        set npos (math $npos + 1)
    end
    printf '%s\n' $node $npos $skip $rest
end

# True when the cursor is under one of the commands NODES (numbers separated by commas);
# with "command", where a subcommand may be typed; with "value SLOT", where positional
# value number SLOT (from 0) is typed.
)";
    out += "function " + at + " --argument-names nodes kind slot\n";
    out += "    set -l state (" + state + ")\n";
    out += R"(    contains -- "$state[1]" (string split , -- "$nodes"); or return 1
    switch "$kind"
        case command
            test "$state[3]" = 0 -a "$state[2]" = 0 -a "$state[4]" = 0
        case value
            test "$state[3]" = 0 -a "$state[2]" = "$slot"
        case '*'
            return 0
    end
end

)";
    // Fish offers file names wherever no rule says otherwise, and no argument names a file.
    out += "complete -c " + quote(name) + " -f\n";
    // Nodes that offer the same options share one set of rules.
    for (const std::vector<std::size_t>& group : option_groups(nodes)) {
        std::string where = at + " ";
        for (const std::size_t n : group) {
            where += (n == group.front() ? "" : ",") + std::to_string(n);
        }
        for (const Arg& arg : nodes[group.front()].command->args()) {
            if (arg.is_positional()) {
                continue;
            }
            std::string line = rule(name, where);
            if (arg.short_name() != 0) {
                line += " -s " + quote(std::string(1, arg.short_name()));
            }
            if (!arg.long_name().empty()) {
                line += " -l " + quote(arg.long_name());
            }
            if (arg.takes_value()) {
                // A value given with the option is never a file name either.
                line += " -r -f";
                if (!arg.possible_values().empty()) {
                    line += " -a " + arguments(arg.possible_values());
                }
            }
            if (const std::string description = option_description(arg); !description.empty()) {
                line += " -d " + quote(description);
            }
            out += line + "\n";
        }
    }
    for (std::size_t n = 0; n < nodes.size(); ++n) {
        const CompletionNode& node = nodes[n];
        const std::string where = at + " " + std::to_string(n);
        for (const Candidate& sub : node.subcommands) {
            std::string line = rule(name, where + " command") + " -f -a " + arguments({sub.word});
            if (!sub.description.empty()) {
                line += " -d " + quote(sub.description);
            }
            out += line + "\n";
        }
        for (const auto& [slot, values] : node.positional_values) {
            out += rule(name, where + " value " + std::to_string(slot)) + " -f -a " + arguments(values) + "\n";
        }
    }
    return out;
}

}  // namespace tolvex::tree
