// The PowerShell script. Every text sits in a single-quoted string, which PowerShell
// never expands; the script has no double-quoted string at all.

#include <string>
#include <vector>

#include "cli_engine/completion_model.hpp"
#include "cli_engine/completion_script.hpp"

namespace tolvex::tree {

namespace {

// `text` as a PowerShell string literal. PowerShell also takes the typographic single
// quotes U+2018 to U+201B for quote characters, so those are doubled as well.
std::string quote(std::string_view text) {
    std::string out = "'";
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\'') {
            out += "''";
            continue;
        }
        // The four quote characters share the bytes E2 80 and differ in the third, 98 to 9B. The
        // size test guards the read of text[i + 2]; a sequence cut off at the end of the text is
        // copied byte by byte.
        if (text.substr(i, 2) == "\xe2\x80" && i + 2 < text.size()) {
            const auto third = static_cast<unsigned char>(text[i + 2]);
            if (third >= 0x98 && third <= 0x9b) {
                const std::string quote_char(text.substr(i, 3));
                out += quote_char + quote_char;
                // The loop's own step adds the third byte, so the whole character is consumed.
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out + "'";
}

// What is inserted for `word`: the word itself, or a quoted string when PowerShell would read it otherwise.
std::string completion_text(std::string_view word) {
    // An empty word is not plain, as it would insert nothing; it becomes a pair of quotes. A word
    // with a blank, such as a b, is inserted as 'a b'.
    const bool plain = !word.empty() && word.find_first_not_of(
                                            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                            "0123456789_./:=+-") == std::string_view::npos;
    return plain ? std::string(word) : quote(word);
}

std::string result(std::string_view word, std::string_view type, std::string_view description,
                   const std::string& indent) {
    // A completion result refuses an empty tool tip.
    const std::string_view tip = description.empty() ? word : description;
    // The inserted text is quoted twice: completion_text yields what belongs on the command line,
    // and quote makes that a literal of the generated script, so a b ends up as '''a b'''. The
    // second argument keeps the bare word, which the script's final filter compares with the typed
    // prefix. The type is inserted without escaping, so callers pass fixed names.
    return indent + "$results.Add([System.Management.Automation.CompletionResult]::new(" +
           quote(completion_text(word)) + ", " + quote(word) + ", '" + std::string(type) + "', " + quote(tip) + "))\n";
}

std::string value_results(const std::vector<std::string>& values, const std::string& indent) {
    std::string out;
    for (const std::string& value : values) {
        // Values carry no description, so result falls back to the value itself as tool tip.
        out += result(value, "ParameterValue", "", indent);
    }
    return out;
}

std::string candidate_results(const std::vector<Candidate>& candidates, std::string_view type,
                              const std::string& indent) {
    std::string out;
    for (const Candidate& candidate : candidates) {
        out += result(candidate.word, type, candidate.description, indent);
    }
    return out;
}

// A case-sensitive switch on `subject` with `cases`, left out when there is no case.
std::string switch_block(const std::string& subject, const std::string& cases, const std::string& indent = "        ") {
    if (cases.empty()) {
        return "";
    }
    // A PowerShell switch ignores case by default, which would let -o and -O match the same case.
    // The cases must end in a line break, because the closing brace follows them directly.
    return indent + "switch -CaseSensitive " + subject + " {\n" + cases + indent + "}\n";
}

}  // namespace

// Collects the lookup tables as PowerShell source while going through the nodes, then places them
// between pieces of fixed script text. The fixed text builds its keys as node number, blank, and
// word or slot, exactly as the loops below write them, so the two must change together.
std::string powershell_completion(const CommandSpec& root, std::string_view name) {
    const std::vector<CompletionNode> nodes = completion_nodes(root);
    const std::string case_indent(12, ' ');
    const std::string body_indent(16, ' ');

    std::string value_options;
    std::string children;
    std::string option_values;
    std::string options;
    std::string subcommands;
    std::string positional_values;
    for (std::size_t n = 0; n < nodes.size(); ++n) {
        const CompletionNode& node = nodes[n];
        const std::string number = std::to_string(n);
        for (const std::string& word : node.value_options) {
            // Add returns a boolean, and without [void] it would become output of the script block
            // and so be taken for a completion.
            value_options += "    [void]$valueOptions.Add(" + quote(number + " " + word) + ")\n";
        }
        for (const auto& [child, index] : node.children) {
            // The number stays unquoted because the dictionary maps strings to int.
            children += "    $children[" + quote(number + " " + child) + "] = " + std::to_string(index) + "\n";
        }
        for (const auto& [word, values] : node.option_values) {
            option_values += case_indent + quote(number + " " + word) + " {\n" + value_results(values, body_indent) +
                             case_indent + "}\n";
        }
        // A node without subcommands gets no case, so switch_block can leave out the whole switch
        // when no node has one.
        if (!node.subcommands.empty()) {
            // These cases sit one level deeper than the others.
            subcommands += body_indent + number + " {\n" +
                           candidate_results(node.subcommands, "ParameterValue", body_indent + "    ") + body_indent +
                           "}\n";
        }
        for (const auto& [slot, values] : node.positional_values) {
            positional_values += case_indent + quote(number + " " + std::to_string(slot)) + " {\n" +
                                 value_results(values, body_indent) + case_indent + "}\n";
        }
    }

    for (const std::vector<std::size_t>& group : option_groups(nodes)) {
        std::string labels;
        for (const std::size_t n : group) {
            labels += (labels.empty() ? "" : ", ") + std::to_string(n);
        }
        // A condition block lets one case serve several nodes, for example { $_ -in @(0, 3) }. The
        // first node's options stand for the group, since option_groups puts nodes together just
        // when their options are equal.
        options += case_indent + "{ $_ -in @(" + labels + ") } {\n" +
                   candidate_results(nodes[group.front()].options, "ParameterName", body_indent) + case_indent + "}\n";
    }

    std::string out;
    out += "# PowerShell completion for " + one_line(name) + ", generated from its command tree.\n";
    out += "# Load it with: " + one_line(name) + " completions powershell | Out-String | Invoke-Expression\n\n";
    // With -Native, PowerShell calls the block with the word being completed, the command's syntax
    // tree and the cursor position, in the order of the param line.
    out += "Register-ArgumentCompleter -Native -CommandName " + quote(name) + " -ScriptBlock {\n";
    out += R"(    param($wordToComplete, $commandAst, $cursorPosition)

    $ordinal = [System.StringComparer]::Ordinal
    $valueOptions = [System.Collections.Generic.HashSet[string]]::new($ordinal)
)";
    // These statements fill $valueOptions, so they must come after the text that creates it; the
    // same holds for $children below.
    out += value_options;
    out += "    $children = [System.Collections.Generic.Dictionary[string, int]]::new($ordinal)\n";
    out += children;
    // The walk starts at 1 to pass over the command name and stops at the first element that
    // reaches the cursor, as that word is still being typed. In "tool run" the second word ends at
    // offset 8: with the cursor at 8 it is the prefix, with the cursor at 9, after a blank, it is
    // walked. A string constant is read through Value, which has no quotes, so a quoted subcommand
    // name still finds its key.
    out += R"(
    # Find the command the cursor is under, and whether an option's value is being typed.
    $node = 0
    $npos = 0
    $skip = $false
    $rest = $false
    $valopt = ''
    $elements = $commandAst.CommandElements
    for ($i = 1; $i -lt $elements.Count; $i++) {
        $element = $elements[$i]
        if ($element.Extent.EndOffset -ge $cursorPosition) {
            break
        }
        if ($element -is [System.Management.Automation.Language.StringConstantExpressionAst]) {
            $word = $element.Value
        } else {
            $word = $element.Extent.Text
        }
        if ($skip) {
            $skip = $false
            continue
        }
        if (-not $rest) {
            if ($word -ceq '--') {
                $rest = $true
                continue
            }
            if ($word.Length -gt 1 -and $word.StartsWith('-')) {
                if ($valueOptions.Contains([string]$node + ' ' + $word)) {
                    $skip = $true
                    $valopt = $word
                }
                continue
            }
            if ($npos -eq 0 -and $children.ContainsKey([string]$node + ' ' + $word)) {
                $node = $children[[string]$node + ' ' + $word]
                continue
            }
        }
        $npos++
    }

    $prefix = [string]$wordToComplete
    $results = [System.Collections.Generic.List[System.Management.Automation.CompletionResult]]::new()
    if ($skip) {
        # A free value gets no results.
)";
    // If $skip outlasted the loop, $valopt is the option waiting for its value. An option without
    // a closed set matches no case here and yields nothing.
    out += switch_block("([string]$node + ' ' + $valopt)", option_values);
    out += R"(    } elseif (-not $rest -and $prefix.StartsWith('-')) {
)";
    // This branch needs $rest to be false, because after -- a word with a leading dash is a
    // positional value.
    out += switch_block("($node)", options);
    out += R"(    } else {
        if ($npos -eq 0 -and -not $rest) {
)";
    // These cases sit one level deeper than the others.
    out += switch_block("($node)", subcommands, "            ");
    out += R"(        }
)";
    // This switch stands outside the test on $npos, so slot 0 can offer its values next to the
    // subcommands, and later slots are reached as well.
    out += switch_block("([string]$node + ' ' + [string]$npos)", positional_values);
    // The results are filtered here, by the typed prefix and with case respected. The filter looks
    // at ListItemText because a completion text that had to be quoted starts with a quote and
    // would not match the prefix.
    out += R"(    }
    $matched = $results.Where({ $_.ListItemText.StartsWith($prefix, [System.StringComparison]::Ordinal) })
    if ($matched.Count -eq 0) {
        # Given no result, PowerShell would offer file names, which no argument takes; a lone
        # empty string tells it that nothing fits here.
        return ''
    }
    $matched
}
)";
    return out;
}

}  // namespace tolvex::tree
