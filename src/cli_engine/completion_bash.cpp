// The bash script. Bash shows no descriptions, so only words appear in it, each in
// single quotes. Candidates are filtered with `[[ == ]]` rather than `compgen -W`,
// which would expand `$(...)` and `${...}` inside the words. The script reads the
// line itself rather than through the bash-completion framework's helpers, so that it
// behaves the same with and without the framework.

#include <string>
#include <vector>

#include "cli_engine/completion_case.hpp"
#include "cli_engine/completion_model.hpp"
#include "cli_engine/completion_script.hpp"

namespace tolvex::tree {

namespace {

// Drops the descriptions, which bash cannot show, and hands the bare words on; case_arms takes
// this function as the callback that spells a candidate list.
std::string candidate_list(const std::vector<Candidate>& candidates) {
    std::vector<std::string> words;
    for (const Candidate& candidate : candidates) {
        words.push_back(candidate.word);
    }
    return posix_word_list(words);
}

}  // namespace

// Alternates fixed bash text with the arms from case_arms. Each piece of arms must land inside the
// case statement whose key it was built for, so the order of the appends is the order of the
// script.
std::string bash_completion(const CommandSpec& root, std::string_view name) {
    // The script's walk starts at node=0, so the root has to be the node numbered 0.
    const std::vector<CompletionNode> nodes = completion_nodes(root);
    const std::string function = "_" + identifier(name);

    // These snippets assign variables that the script text below declares, so a rename must be
    // made in both places. The positional style appends with "cands+" because subcommand arms may
    // have filled cands already.
    const CaseArms arms = case_arms(nodes, CaseStyle{.open = "",
                                                     .alternation = " | ",
                                                     .value_option = "skip=1 valopt=$word",
                                                     .values = "cands",
                                                     .positional = "cands+",
                                                     .positional_indent = 12,
                                                     .candidates = "cands",
                                                     .candidate_list = candidate_list});

    std::string out;
    // A line break in the name would end the shell comment and leave the rest to run as code,
    // hence one_line.
    out += "# bash completion for " + one_line(name) + ", generated from its command tree.\n";
    out += "# Load it with: source <(" + one_line(name) + " completions bash)\n\n";
    out += function + "() {\n";
    out += R"(    # Bash splits the line at the characters of COMP_WORDBREAKS as well as at blanks, so that
    # "--api-url=http://x" reaches COMP_WORDS in five pieces. Pieces that touch in the line are joined
    # again where they were split at "=", ":" or "@", the break characters that mean nothing to the
    # shell; the line is read only up to the cursor.
    local -a words=()
    local line=${COMP_LINE:0:COMP_POINT} piece= last blanks i
    for ((i = 0; i <= COMP_CWORD; i++)); do
        blanks=${line%%[![:space:]]*}
        line=${line#"$blanks"}
        last=$piece
        piece=${COMP_WORDS[i]}
        if ((i == COMP_CWORD)); then
            piece=$line
        fi
        if ((i > 0)) && [[ -z $blanks && ($piece && $piece != *[!=:@]* || $last && $last != *[!=:@]*) ]]; then
            words[${#words[@]} - 1]+=$piece
        else
            words+=("$piece")
        fi
        line=${line#"$piece"}
    done

    # Each word as the program will receive it: quotes and backslashes taken away, nothing expanded.
    local left run quote char
    for ((i = 1; i < ${#words[@]}; i++)); do
        [[ ${words[i]} == *[\\\'\"]* ]] || continue
        left=${words[i]} words[i]= quote=
        while [[ $left ]]; do
            case $quote in
                \') run=${left%%\'*} ;;
                \") run=${left%%[\\\"]*} ;;
                *) run=${left%%[\\\'\"]*} ;;
            esac
            words[i]+=$run
            left=${left#"$run"}
            char=${left:0:1}
            left=${left:1}
            if [[ $char == \\ ]]; then
                # Within double quotes a backslash only escapes $ ` " and itself.
                if [[ $quote && ${left:0:1} != [\$\`\"\\] ]]; then
                    words[i]+=$char
                fi
                words[i]+=${left:0:1}
                left=${left:1}
            elif [[ $char == "$quote" ]]; then
                quote=
            else
                quote=$char
            fi
        done
    done
    local cword=$((${#words[@]} - 1))
    local cur=${words[cword]}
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
    // The continue runs whether or not an arm matched, so an option never counts as a positional.
    // A lone "-" fails the -?* test and does count.
    out += R"(                esac
                continue
            fi
            if ((npos == 0)); then
                case "$node $word" in
)";
    // A matching arm must move node and continue by itself, because a word that falls past the
    // esac is counted in npos. After the first positional, no word can select a subcommand.
    out += arms.children;
    // If skip is still set after the loop, the word just before the cursor was an option waiting
    // for its value, named by valopt.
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
    out += R"(            *) return 0 ;; # a free value: nothing to offer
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
    // Positions count from 0: right after "tolvex completions " npos is 0, which selects the shell
    // names.
    out += R"(            esac
        fi
        case "$node $npos" in
)";
    out += arms.positional_values;
    out += R"(        esac
    fi
    # Readline replaces only its own word, $2, the part after the last break character: what comes
    # before it stays on the line, so each candidate leaves it out.
    local cand keep=
    if [[ $cur == *"$2" ]]; then
        keep=${cur%"$2"}
    fi
    for cand in "${cands[@]}"; do
        if [[ $cand == "$cur"* ]]; then
            COMPREPLY+=("${cand#"$keep"}")
        fi
    done
}

)";
    // No -o fallback is registered, so an empty COMPREPLY offers nothing, not even file names.
    out += "complete -F " + function + " " + posix_quote(name) + "\n";
    return out;
}

}  // namespace tolvex::tree
