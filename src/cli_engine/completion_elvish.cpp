// The elvish script. Single-quoted elvish strings are literal but for a doubled quote,
// so every word and description is data in a map; the completer's code is fixed text.

#include <algorithm>
#include <string>
#include <vector>

#include "cli_engine/completion_model.hpp"
#include "cli_engine/completion_script.hpp"
#include "util/utf8.hpp"

namespace tolvex::tree {

namespace {

// `text` as an elvish string literal.
std::string quote(std::string_view text) {
    std::string out = "'";
    for (const char c : text) {
        out += c == '\'' ? std::string("''") : std::string(1, c);
    }
    return out + "'";
}

std::string word_list(const std::vector<std::string>& words) {
    std::string out = "[";
    for (const std::string& word : words) {
        // A size of 1 means that just the bracket has been written, so the first word gets no
        // blank before it: ['a' 'b'].
        out += (out.size() == 1 ? "" : " ") + quote(word);
    }
    return out + "]";
}

// Pairs of a word and what the menu shows for it: the word, and its description in a column.
std::string candidate_list(const std::vector<Candidate>& candidates) {
    // The widest word has to be known before the first entry is written, hence a pass of its own
    // over the candidates.
    std::size_t width = 0;
    for (const Candidate& candidate : candidates) {
        width = std::max(width, display_width(candidate.word));
    }
    std::string out = "[";
    for (const Candidate& candidate : candidates) {
        std::string display = candidate.word;
        if (!candidate.description.empty()) {
            // Descriptions start two columns after the widest word. With run (3) and validate (8),
            // run gets 8 - 3 + 2 = 7 blanks and validate gets 2, so both descriptions begin after
            // column 10. The subtraction cannot wrap, because width is the maximum over this same
            // list.
            display += std::string(width - display_width(candidate.word) + 2, ' ') + candidate.description;
        }
        // The script reads these pairs by position: $c[0] is the text to insert and $c[1] the text
        // to display. Without a description both are the bare word.
        out += (out.size() == 1 ? "" : " ") + word_list({candidate.word, display});
    }
    return out + "]";
}

// An elvish map literal from its entries, one per line.
std::string map_literal(const std::vector<std::string>& entries) {
    if (entries.empty()) {
        // An empty map needs the ampersand in elvish; plain [] would be an empty list.
        return "[&]";
    }
    std::string out = "[";
    for (const std::string& entry : entries) {
        out += "\n        " + entry;
    }
    return out + "\n    ]";
}

// The key is quoted here but the value is inserted as it stands, so callers pass finished elvish
// code: a quoted string, a list or $true.
std::string entry(const std::string& key, const std::string& value) {
    return "&" + quote(key) + "=" + value;
}

}  // namespace

// The nodes are first sorted into map entries keyed by node number, alone or followed by a blank
// and a word or slot. The script text at the end rebuilds the same keys while it walks the words,
// so a change to a key's form has to be made in both places.
std::string elvish_completion(const CommandSpec& root, std::string_view name) {
    const std::vector<CompletionNode> nodes = completion_nodes(root);

    std::vector<std::string> value_options;
    std::vector<std::string> children;
    std::vector<std::string> option_values;
    std::vector<std::string> subcommands;
    std::vector<std::string> positional_values;
    for (std::size_t n = 0; n < nodes.size(); ++n) {
        const CompletionNode& node = nodes[n];
        const std::string number = std::to_string(n);
        for (const std::string& word : node.value_options) {
            // This map serves as a set: the script asks has-key and does not read the value.
            value_options.push_back(entry(number + " " + word, "$true"));
        }
        for (const auto& [child, index] : node.children) {
            // The number is stored as a string because $node is joined with a blank and the next
            // word to form the following key.
            children.push_back(entry(number + " " + child, quote(std::to_string(index))));
        }
        for (const auto& [word, values] : node.option_values) {
            option_values.push_back(entry(number + " " + word, word_list(values)));
        }
        if (!node.subcommands.empty()) {
            subcommands.push_back(entry(number, candidate_list(node.subcommands)));
        }
        for (const auto& [slot, values] : node.positional_values) {
            // The key "3 0" stands for the first positional value of node 3; the script forms it
            // from $node and $npos.
            positional_values.push_back(entry(number + " " + std::to_string(slot), word_list(values)));
        }
    }

    // Nodes that offer the same options share one list.
    std::string option_lists = "[";
    std::vector<std::string> option_list;
    const std::vector<std::vector<std::size_t>> groups = option_groups(nodes);
    // A group's position g doubles as the index of its list in option-lists, so both must be
    // written in the same order. Groups {0, 2} and {1} give two lists, and option-list maps 0 and
    // 2 to '0' and 1 to '1'.
    for (std::size_t g = 0; g < groups.size(); ++g) {
        option_lists += "\n        " + candidate_list(nodes[groups[g].front()].options);
        for (const std::size_t n : groups[g]) {
            option_list.push_back(entry(std::to_string(n), quote(std::to_string(g))));
        }
    }
    option_lists += groups.empty() ? "]" : "\n    ]";

    std::string out;
    // A line break in the name would end the comment and turn the rest into code, so the name is
    // put on one line first.
    out += "# elvish completion for " + one_line(name) + ", generated from its command tree.\n";
    out += "# Load it with: eval (" + one_line(name) + " completions elvish | slurp)\n";
    out += "# or, installed as a module in a lib directory, with: use " + one_line(name) + "\n\n";
    out += "use str\n\n";
    out += "set edit:completion:arg-completer[" + quote(name) + "] = {|@words|\n";
    out += "    var value-options = " + map_literal(value_options) + "\n";
    out += "    var children = " + map_literal(children) + "\n";
    out += "    var option-values = " + map_literal(option_values) + "\n";
    out += "    var option-lists = " + option_lists + "\n";
    out += "    var option-list = " + map_literal(option_list) + "\n";
    out += "    var subcommands = " + map_literal(subcommands) + "\n";
    out += "    var positional-values = " + map_literal(positional_values) + "\n";
    // The walk leaves out the first word, which is the command, and the last, which is still being
    // typed and becomes $seed. A subcommand is entered while npos is 0, so the first positional
    // value ends the descent. If skip is still true after the loop, the last finished word was an
    // option waiting for its value, and just that option's values are offered. After -- a seed
    // with a leading dash counts as a positional value, so the option branch is passed over.
    out += R"(
    # Find the command the cursor is under, and whether an option's value is being typed.
    var node = '0'
    var npos = (num 0)
    var skip = $false
    var rest = $false
    var valopt = ''
    for word $words[1..-1] {
        if $skip {
            set skip = $false
            continue
        }
        if (not $rest) {
            if (eq $word '--') {
                set rest = $true
                continue
            }
            if (and (str:has-prefix $word '-') (!= (count $word) 1)) {
                if (has-key $value-options $node' '$word) {
                    set skip = $true
                    set valopt = $word
                }
                continue
            }
            if (and (== $npos 0) (has-key $children $node' '$word)) {
                set node = $children[$node' '$word]
                continue
            }
        }
        set npos = (+ $npos 1)
    }

    var seed = $words[-1]
    if $skip {
        var key = $node' '$valopt
        # Nothing for a free value.
        if (has-key $option-values $key) {
            all $option-values[$key]
        }
    } elif (and (not $rest) (str:has-prefix $seed '-')) {
        if (has-key $option-list $node) {
            for c $option-lists[$option-list[$node]] {
                edit:complex-candidate $c[0] &display=$c[1]
            }
        }
    } else {
        if (and (== $npos 0) (not $rest) (has-key $subcommands $node)) {
            for c $subcommands[$node] {
                edit:complex-candidate $c[0] &display=$c[1]
            }
        }
        var slot = $node' '(to-string $npos)
        if (has-key $positional-values $slot) {
            all $positional-values[$slot]
        }
    }
}
)";
    return out;
}

}  // namespace tolvex::tree
