// The bash script. Bash shows no descriptions, so only words appear in it, each in
// single quotes. Candidates are filtered with `[[ == ]]` rather than `compgen -W`,
// which would expand `$(...)` and `${...}` inside the words.

#include <string>
#include <vector>

#include "cli_engine/completion_model.hpp"
#include "cli_engine/completion_script.hpp"

namespace tolvex::tree {

namespace {

// `text` as one bash word that expands to itself.
std::string quote(std::string_view text) {
    std::string out = "'";
    for (const char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// `node` and `word` as the key the script's `case "$node $word"` compares with.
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

std::string candidate_list(const std::vector<Candidate>& candidates) {
    std::vector<std::string> words;
    for (const Candidate& candidate : candidates) {
        words.push_back(candidate.word);
    }
    return word_list(words);
}

}  // namespace

std::string bash_completion(const CommandSpec& root, std::string_view name) {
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
            value_options += "                    " + keys + ") skip=1 valopt=$word ;;\n";
        }
        for (const auto& [child, index] : node.children) {
            children += "                    " + key(n, child) + ") node=" + std::to_string(index) + "; continue ;;\n";
        }
        for (const auto& [word, values] : node.option_values) {
            option_values += "            " + key(n, word) + ") cands=(" + word_list(values) + ") ;;\n";
        }
        if (!node.subcommands.empty()) {
            subcommands +=
                "                " + std::to_string(n) + ") cands=(" + candidate_list(node.subcommands) + ") ;;\n";
        }
        for (const auto& [slot, values] : node.positional_values) {
            positional_values +=
                "            " + key(n, std::to_string(slot)) + ") cands+=(" + word_list(values) + ") ;;\n";
        }
    }

    for (const std::vector<std::size_t>& group : option_groups(nodes)) {
        std::string labels;
        for (const std::size_t n : group) {
            labels += (labels.empty() ? "" : " | ") + std::to_string(n);
        }
        options += "            " + labels + ") cands=(" + candidate_list(nodes[group.front()].options) + ") ;;\n";
    }

    std::string out;
    out += "# bash completion for " + one_line(name) + ", generated from its command tree.\n";
    out += "# Load it with: source <(" + one_line(name) + " completions bash)\n\n";
    out += function + "() {\n";
    out += R"(    local cur words cword
    if declare -F _get_comp_words_by_ref >/dev/null; then
        # bash-completion keeps "--opt=value" and "a:b" in one word.
        _get_comp_words_by_ref -n =: cur words cword
    else
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
        cur=${words[cword]}
    fi
    COMPREPLY=()

    # Find the command the cursor is under, and whether an option's value is being typed.
    local node=0 npos=0 skip=0 rest=0 valopt= word i
    for ((i = 1; i < cword; i++)); do
        word=${words[i]}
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
        npos=$((npos + 1))
    done

    local -a cands=()
    if ((skip)); then
        case "$node $valopt" in
)";
    out += option_values;
    out += R"(            *) return 0 ;; # a free value: the shell's default completion
        esac
    elif ((!rest)) && [[ $cur == -* ]]; then
        case $node in
)";
    out += options;
    out += R"(        esac
    else
        if ((npos == 0 && !rest)); then
            case $node in
)";
    out += subcommands;
    out += R"(            esac
        fi
        case "$node $npos" in
)";
    out += positional_values;
    out += R"(        esac
    fi
    local cand
    for cand in "${cands[@]}"; do
        if [[ $cand == "$cur"* ]]; then
            COMPREPLY+=("$cand")
        fi
    done
    if declare -F __ltrim_colon_completions >/dev/null; then
        __ltrim_colon_completions "$cur"
    fi
}

)";
    out += "complete -F " + function + " -o bashdefault -o default " + quote(name) + "\n";
    return out;
}

}  // namespace tolvex::tree
