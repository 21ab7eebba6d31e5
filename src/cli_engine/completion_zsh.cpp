// The zsh script. It calls `_describe` and `compadd` with arrays instead of building
// `_arguments` specs, whose brackets, colons and actions would give meaning to the
// characters of a help text; every text sits in single quotes.

#include <string>
#include <vector>

#include "cli_engine/completion_case.hpp"
#include "cli_engine/completion_model.hpp"
#include "cli_engine/completion_script.hpp"

namespace tolvex::tree {

namespace {

// The "word:description" entries `_describe` reads. It takes a backslash in either part as an
// escape, and a colon in the word as the end of the word, so those are escaped.
std::string described_list(const std::vector<Candidate>& candidates) {
    std::string out;
    for (const Candidate& candidate : candidates) {
        std::string entry;
        for (const char c : candidate.word) {
            // A word a:b leaves here as a\:b, so that the inner colon does not end it.
            entry += c == ':' || c == '\\' ? std::string{'\\', c} : std::string(1, c);
        }
        if (!candidate.description.empty()) {
            // Colons inside the description stay bare: the first unescaped colon has already ended
            // the word.
            entry += ":";
            for (const char c : candidate.description) {
                entry += c == '\\' ? std::string("\\\\") : std::string(1, c);
            }
        }
        // Quoting comes after escaping: the shell strips the quotes when it reads the array, and
        // the backslashes are still there for _describe.
        out += (out.empty() ? "" : " ") + posix_quote(entry);
    }
    return out;
}

}  // namespace

std::string zsh_completion(const CommandSpec& root, std::string_view name) {
    const std::vector<CompletionNode> nodes = completion_nodes(root);
    const std::string function = "_" + identifier(name);

    // These fragments use the variables of the function written below, so a renamed variable there
    // must be renamed here too. An option awaiting a value sets skip and leaves its own name in
    // valopt.
    const CaseArms arms = case_arms(nodes, CaseStyle{.open = "(",
                                                     .alternation = "|",
                                                     .value_option = "skip=1; valopt=$word",
                                                     .values = "values",
                                                     .positional = "values",
                                                     .positional_indent = 8,
                                                     .candidates = "described",
                                                     .candidate_list = described_list});

    std::string out;
    // compinit looks for this tag on the first line of a file in fpath, so nothing may be written
    // before it.
    out += "#compdef " + one_line(name) + "\n\n";
    out += "# zsh completion for " + one_line(name) + ", generated from its command tree.\n";
    out += "# Load it from a directory in $fpath as " + function + ", or with: source <(" + one_line(name) +
           " completions zsh) after compinit\n\n";
    out += function + "() {\n";
    // zsh arrays count from 1 and words[1] is the command, so the walk starts at 2; it stops
    // before CURRENT, the word still being typed. With "prog --opt" before the cursor, an arm sets
    // skip at i=2 and the loop ends with skip still set, which is how the code after it knows that
    // a value is being typed.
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
        npos+=1
    done

    local -a described values
    if ((skip)); then
        case "$node $valopt" in
)";
    out += arms.option_values;
    out += R"(            (*) return 1 ;; # a free value: nothing to offer
        esac
        compadd -a values
        return
    fi
    if ((!rest)) && [[ $PREFIX == -* ]]; then
        case $node in
)";
    // After "--" rest is set, and a word starting with a dash no longer brings up options.
    out += arms.options;
    out += R"(        esac
        _describe -t options option described
        return
    fi
    if ((npos == 0 && !rest)); then
        case $node in
)";
    out += arms.subcommands;
    out += R"(        esac
    fi
    case "$node $npos" in
)";
    // npos is the number of positional words before the cursor, so 0 selects the first positional
    // of the node.
    out += arms.positional_values;
    out += R"(    esac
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
    // When zsh autoloads the file from fpath, its body first runs as the function itself, so it
    // must pass the call on; when sourced, it only registers the function.
    out += "if [ \"$funcstack[1]\" = " + posix_quote(function) + " ]; then\n";
    out += "    " + function + " \"$@\"\n";
    out += "else\n";
    out += "    compdef " + function + " " + posix_quote(name) + "\n";
    out += "fi\n";
    return out;
}

}  // namespace tolvex::tree
