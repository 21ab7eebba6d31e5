// The bash script. Bash shows no descriptions, so only words appear in it, each in
// single quotes. Candidates are filtered with `[[ == ]]` rather than `compgen -W`,
// which would expand `$(...)` and `${...}` inside the words.

#include <string>
#include <vector>

#include "cli_engine/completion_case.hpp"
#include "cli_engine/completion_model.hpp"
#include "cli_engine/completion_script.hpp"

namespace tolvex::tree {

namespace {

std::string candidate_list(const std::vector<Candidate>& candidates) {
    std::vector<std::string> words;
    for (const Candidate& candidate : candidates) {
        words.push_back(candidate.word);
    }
    return posix_word_list(words);
}

}  // namespace

std::string bash_completion(const CommandSpec& root, std::string_view name) {
    const std::vector<CompletionNode> nodes = completion_nodes(root);
    const std::string function = "_" + identifier(name);

    const CaseArms arms = case_arms(nodes, CaseStyle{.open = "",
                                                     .alternation = " | ",
                                                     .value_option = "skip=1 valopt=$word",
                                                     .values = "cands",
                                                     .positional = "cands+",
                                                     .positional_indent = 12,
                                                     .candidates = "cands",
                                                     .candidate_list = candidate_list});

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
    out += arms.value_options;
    out += R"(                esac
                continue
            fi
            if ((npos == 0)); then
                case "$node $word" in
)";
    out += arms.children;
    out += R"(                esac
            fi
        fi
        npos=$((npos + 1))
    done

    local -a cands=()
    if ((skip)); then
        case "$node $valopt" in
)";
    out += arms.option_values;
    out += R"(            *) return 0 ;; # a free value: the shell's default completion
        esac
    elif ((!rest)) && [[ $cur == -* ]]; then
        case $node in
)";
    out += arms.options;
    out += R"(        esac
    else
        if ((npos == 0 && !rest)); then
            case $node in
)";
    out += arms.subcommands;
    out += R"(            esac
        fi
        case "$node $npos" in
)";
    out += arms.positional_values;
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
    out += "complete -F " + function + " -o bashdefault -o default " + posix_quote(name) + "\n";
    return out;
}

}  // namespace tolvex::tree
