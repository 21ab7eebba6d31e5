// The zsh script. It calls `_describe` and `compadd` with arrays instead of building
// `_arguments` specs, whose brackets, colons and actions would give meaning to the
// characters of a help text; every text sits in single quotes.

#include <string>
#include <vector>

#include "cli_engine/completion_model.hpp"
#include "cli_engine/completion_script.hpp"

namespace tolvex::tree {

namespace {

// `text` as one zsh word that expands to itself.
std::string quote(std::string_view text) {
    std::string out = "'";
    for (const char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

std::string key(std::size_t node, std::string_view word) {
    return quote(std::to_string(node) + " " + std::string(word));
}

std::string word_list(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& word : words) {
        out += (out.empty() ? "" : " ") + quote(word);
    }
    return out;
}

// The "word:description" entries `_describe` reads. It takes a backslash in either part as an
// escape, and a colon in the word as the end of the word, so those are escaped.
std::string described_list(const std::vector<Candidate>& candidates) {
    std::string out;
    for (const Candidate& candidate : candidates) {
        std::string entry;
        for (const char c : candidate.word) {
            entry += c == ':' || c == '\\' ? std::string{'\\', c} : std::string(1, c);
        }
        if (!candidate.description.empty()) {
            entry += ":";
            for (const char c : candidate.description) {
                entry += c == '\\' ? std::string("\\\\") : std::string(1, c);
            }
        }
        out += (out.empty() ? "" : " ") + quote(entry);
    }
    return out;
}

}  // namespace

std::string zsh_completion(const CommandSpec& root, std::string_view name) {
    const std::vector<CompletionNode> nodes = completion_nodes(root);
    const std::string function = "_" + identifier(name);

    std::string value_options;
    std::string children;
    std::string option_values;
    std::string options;
    std::string subcommands;
    std::string positional_values;
    for (std::size_t n = 0; n < nodes.size(); ++n) {
        const CompletionNode& node = nodes[n];
        if (!node.value_options.empty()) {
            std::string keys;
            for (const std::string& word : node.value_options) {
                keys += (keys.empty() ? "" : " | ") + key(n, word);
            }
            value_options += "                    (" + keys + ") skip=1; valopt=$word ;;\n";
        }
        for (const auto& [child, index] : node.children) {
            children += "                    (" + key(n, child) + ") node=" + std::to_string(index) + "; continue ;;\n";
        }
        for (const auto& [word, values] : node.option_values) {
            option_values += "            (" + key(n, word) + ") values=(" + word_list(values) + ") ;;\n";
        }
        if (!node.subcommands.empty()) {
            subcommands +=
                "                (" + std::to_string(n) + ") described=(" + described_list(node.subcommands) + ") ;;\n";
        }
        for (const auto& [slot, values] : node.positional_values) {
            positional_values +=
                "        (" + key(n, std::to_string(slot)) + ") values=(" + word_list(values) + ") ;;\n";
        }
    }

    for (const std::vector<std::size_t>& group : option_groups(nodes)) {
        std::string labels;
        for (const std::size_t n : group) {
            labels += (labels.empty() ? "" : "|") + std::to_string(n);
        }
        options += "            (" + labels + ") described=(" + described_list(nodes[group.front()].options) + ") ;;\n";
    }

    std::string out;
    out += "#compdef " + one_line(name) + "\n\n";
    out += "# zsh completion for " + one_line(name) + ", generated from its command tree.\n";
    out += "# Load it from a directory in $fpath as " + function + ", or with: source <(" + one_line(name) +
           " completions zsh) after compinit\n\n";
    out += function + "() {\n";
    out += R"(    # Find the command the cursor is under, and whether an option's value is being typed.
    local -i node=0 npos=0 skip=0 rest=0 i
    local word valopt
    for ((i = 2; i < CURRENT; i++)); do
        word=${(Q)words[i]}
        if ((skip)); then
            skip=0
            continue
        fi
        if ((!rest)); then
            if [[ $word == -- ]]; then
                rest=1
                continue
            fi
            if [[ $word == -?* ]]; then
                case "$node $word" in
)";
    out += value_options;
    out += R"(                esac
                continue
            fi
            if ((npos == 0)); then
                case "$node $word" in
)";
    out += children;
    out += R"(                esac
            fi
        fi
        npos+=1
    done

    local -a described values
    if ((skip)); then
        case "$node $valopt" in
)";
    out += option_values;
    out += R"(            (*) _default; return ;; # a free value: the shell's default completion
        esac
        compadd -a values
        return
    fi
    if ((!rest)) && [[ $PREFIX == -* ]]; then
        case $node in
)";
    out += options;
    out += R"(        esac
        _describe -t options option described
        return
    fi
    if ((npos == 0 && !rest)); then
        case $node in
)";
    out += subcommands;
    out += R"(        esac
    fi
    case "$node $npos" in
)";
    out += positional_values;
    out += R"(    esac
    if ((${#described} == 0 && ${#values} == 0)); then
        _default
        return
    fi
    local ret=1
    if ((${#described})); then
        _describe -t commands command described && ret=0
    fi
    if ((${#values})); then
        compadd -a values && ret=0
    fi
    return ret
}

)";
    out += "if [ \"$funcstack[1]\" = " + quote(function) + " ]; then\n";
    out += "    " + function + " \"$@\"\n";
    out += "else\n";
    out += "    compdef " + function + " " + quote(name) + "\n";
    out += "fi\n";
    return out;
}

}  // namespace tolvex::tree
