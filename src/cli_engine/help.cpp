/*
 * Lays out the help, usage, version and error texts of a command as styled text. render_help turns
 * subcommands and arguments into entries, each a label with its display width and a help string,
 * and render_section lines up one group of them in two columns or puts the help below the labels.
 * All wrapping goes through wrap, which counts display columns rather than bytes. The width is
 * clamped once in render_help, and the unsigned subtractions further down rely on that lower
 * bound.
 */
#include "cli_engine/help.hpp"

#include <algorithm>

#include "util/utf8.hpp"

namespace tolvex::tree {

namespace {

// One line of a Commands, Arguments or Options listing.
struct Entry {
    StyledText label;
    std::size_t width = 0;  // of the label, counting the short-flag slot of an option
    std::string help;
};

// A help column pushed this far right leaves too little room, so every help text goes on its own line.
bool wants_next_line(const std::vector<Entry>& entries, std::size_t longest, std::size_t width) {
    // At width 100 a longest label of 28 gives 40, just within the 40 percent tested below, so
    // help stays beside the labels. A label of 29 gives 41, and then one help text wider than 59
    // columns moves the whole section to the next-line layout.
    const std::size_t taken = longest + 12;
    // This test must come first, because width - taken below is unsigned and would wrap round to a
    // huge number.
    if (taken > width) {
        return true;  // no room beside the labels at all, as on a narrow terminal
    }
    if (taken * 10 <= width * 4) {
        return false;
    }
    return std::any_of(entries.begin(), entries.end(),
                       [&](const Entry& e) { return display_width(e.help) > width - taken; });
}

// Returns the section without a final line feed, which the caller adds. Expects a width of more
// than 10 columns, since the next-line layout subtracts its indent from it.
StyledText render_section(const std::string& heading, const std::vector<Entry>& entries, bool long_form,
                          std::size_t width) {
    std::size_t longest = 2;
    for (const Entry& e : entries) {
        longest = std::max(longest, e.width);
    }
    const bool next_line = long_form || wants_next_line(entries, longest, width);
    // Two columns of indent before the label and at least two of gap after it. With a longest
    // label of 10 the help starts after column 14, and a label of width 6 is padded by 14 - 2 - 6
    // = 6 blanks.
    const std::size_t column = longest + 4;
    const std::string next_line_indent(10, ' ');

    StyledText out;
    out.push(heading + ":", Style::Header);
    out.push("\n");
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        if (i > 0) {
            // Only the long form puts an empty line between entries; a short form pushed to the
            // next line stays dense.
            out.push(next_line && long_form ? "\n\n" : "\n");
        }
        out.push("  ");
        out.push(e.label);
        // Leaving here also skips the padding, so an entry without help has no trailing blanks.
        if (e.help.empty()) {
            continue;
        }
        if (next_line) {
            out.push("\n" + next_line_indent);
            out.push(wrap(e.help, width - next_line_indent.size(), next_line_indent));
        } else {
            out.push(std::string(column - 2 - e.width, ' '));
            // width - column cannot go below zero here: this branch is reached only if longest +
            // 12 fits in width, and column is longest + 4.
            out.push(wrap(e.help, width - column, std::string(column, ' ')));
        }
    }
    return out;
}

// The help of an argument followed by its default and possible values.
std::string arg_help(const Arg& arg, bool long_form) {
    // An argument without a long help shows its short one in the long form too.
    std::string help = long_form && !arg.long_help().empty() ? arg.long_help() : arg.help();
    std::string extra;
    if (arg.default_value()) {
        extra = "[default: " + *arg.default_value() + "]";
    }
    if (!arg.possible_values().empty()) {
        std::string values;
        for (const std::string& v : arg.possible_values()) {
            values += (values.empty() ? "" : ", ") + v;
        }
        extra += (extra.empty() ? "" : " ") + std::string("[possible values: ") + values + "]";
    }
    if (!extra.empty()) {
        // The blank line of the long form survives the later wrapping, because wrap treats each
        // line of its input separately. The result may read "Output format [default: a] [possible
        // values: a, b]" in the short form.
        help += help.empty() ? extra : (long_form ? "\n\n" : " ") + extra;
    }
    return help;
}

Entry positional_entry(const Arg& arg, bool long_form) {
    Entry e;
    e.label.push(arg.display(), Style::Literal);
    e.width = display_width(arg.display());
    e.help = arg_help(arg, long_form);
    return e;
}

Entry option_entry(const Arg& arg, bool long_form) {
    Entry e;
    // An option without a short flag gets four blanks instead of "-x, ", so the long names start
    // in the same column.
    e.label.push(arg.short_name() != 0 && !arg.long_name().empty() ? std::string{'-', arg.short_name(), ','} + " "
                                                                   : std::string(4, ' '),
                 Style::Literal);
    e.label.push(arg.long_name().empty() ? "" : "--" + arg.long_name(), Style::Literal);
    if (arg.takes_value()) {
        e.label.push(" <" + arg.value_name() + ">");
    }
    // The 4 is the short-flag slot pushed above, whether it holds a flag or blanks. The padding in
    // render_section is computed from this number, so it has to change together with the label.
    e.width = 4 + display_width(arg.display());
    e.help = arg_help(arg, long_form);
    return e;
}

}  // namespace

// Fills lines greedily, word by word. The indent is not counted in width, so callers subtract it
// beforehand, and the first line gets none because the caller has already moved to its column.
std::string wrap(std::string_view text, std::size_t width, std::string_view indent) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // The comparison includes text.size(), so an empty text gives one empty line and a final line
    // feed gives an empty last line. At the end of the text start becomes size + 1, which ends the
    // loop.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view paragraph = text.substr(start, end - start);
        std::string line;
        std::size_t line_width = 0;
        std::size_t pos = 0;
        while (pos < paragraph.size()) {
            std::size_t next = paragraph.find(' ', pos);
            if (next == std::string_view::npos) {
                next = paragraph.size();
            }
            const std::string_view word = paragraph.substr(pos, next - pos);
            pos = next + 1;
            // Two blanks in a row produce an empty word; dropping it collapses runs of blanks and
            // removes leading ones.
            if (word.empty()) {
                continue;
            }
            const std::size_t word_width = display_width(word);
            if (line.empty()) {
                line = word;
                line_width = word_width;
            } else if (line_width + 1 + word_width <= width) {
                // The 1 stands for the joining blank. At width 10, "alpha beta" measures 5 + 1 + 4
                // = 10 and still fits, while a following "gamma" would make 16 and starts a new
                // line.
                line += ' ';
                line += word;
                line_width += 1 + word_width;
            } else {
                lines.push_back(std::move(line));
                line = word;
                line_width = word_width;
            }
        }
        // Pushed even when empty, so that blank lines between paragraphs are kept.
        lines.push_back(std::move(line));
        start = end + 1;
    }
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            out += '\n';
            if (!lines[i].empty()) {
                out += indent;
            }
        }
        out += lines[i];
    }
    return out;
}

StyledText render_usage(const CommandSpec& command, const std::vector<std::string>& path) {
    StyledText out;
    std::string name;
    for (const std::string& part : path) {
        name += (name.empty() ? "" : " ") + part;
    }
    out.push(name, Style::Literal);
    // Help and version do not count, so a command that has no other options shows no [OPTIONS].
    const bool has_options = std::any_of(command.args().begin(), command.args().end(), [](const Arg& arg) {
        return !arg.is_positional() && arg.action() != ArgAction::Help && arg.action() != ArgAction::Version;
    });
    if (has_options) {
        out.push(" [OPTIONS]");
    }
    for (const Arg* arg : command.positionals()) {
        out.push(" " + arg->display());
    }
    if (!command.subcommands().empty()) {
        // Angle brackets mark a required word, square brackets an optional one.
        out.push(command.is_subcommand_required() ? " <COMMAND>" : " [COMMAND]");
    }
    return out;
}

StyledText render_help(const CommandSpec& command, const std::vector<std::string>& path, bool long_form,
                       std::size_t width) {
    width = std::clamp(width, kNarrowestHelp, kHelpWidth);
    // From here on long_form is true only if the command really has a long help, so --help on a
    // plain command gives the compact layout.
    long_form = long_form && command.has_long_help();
    StyledText out;
    const std::string& about = long_form && !command.long_about().empty() ? command.long_about() : command.about();
    if (!about.empty()) {
        out.push(wrap(about, width, "") + "\n\n");
    }
    out.push("Usage:", Style::Header);
    out.push(" ");
    out.push(render_usage(command, path));
    out.push("\n");

    std::vector<Entry> commands;
    for (const CommandSpec& sub : command.subcommands()) {
        Entry e;
        e.label.push(sub.name(), Style::Literal);
        e.width = display_width(sub.name());
        e.help = sub.about();
        commands.push_back(std::move(e));
    }
    std::vector<Entry> arguments;
    std::vector<Entry> options;
    for (const Arg& arg : command.args()) {
        if (arg.is_positional()) {
            arguments.push_back(positional_entry(arg, long_form));
        } else {
            options.push_back(option_entry(arg, long_form));
        }
    }
    // Subcommands are always listed in the short form; their own --help says more.
    if (!commands.empty()) {
        // Each section brings its own empty line before it and closes its last entry, so absent
        // sections leave no gap.
        out.push("\n");
        out.push(render_section("Commands", commands, false, width));
        out.push("\n");
    }
    if (!arguments.empty()) {
        out.push("\n");
        out.push(render_section("Arguments", arguments, long_form, width));
        out.push("\n");
    }
    if (!options.empty()) {
        out.push("\n");
        out.push(render_section("Options", options, long_form, width));
        out.push("\n");
    }
    if (long_form && !command.after_long_help().empty()) {
        out.push("\n" + wrap(command.after_long_help(), width, "") + "\n");
    }
    return out;
}

std::string render_version(const CommandSpec& root) {
    return root.name() + " " + root.version() + "\n";
}

// The usage line is that of the given command, not of the root, so the reader sees the syntax at
// the point where parsing stopped. A message may span several lines, as the list of missing
// arguments does.
StyledText render_usage_error(const StyledText& message, const std::vector<StyledText>& tips,
                              const CommandSpec& command, const std::vector<std::string>& path) {
    StyledText out;
    out.push("error:", Style::Error);
    out.push(" ");
    out.push(message);
    out.push("\n");
    if (!tips.empty()) {
        out.push("\n");
        for (const StyledText& tip : tips) {
            out.push("  ");
            out.push("tip:", Style::Valid);
            out.push(" ");
            out.push(tip);
            out.push("\n");
        }
    }
    out.push("\n");
    out.push("Usage:", Style::Header);
    out.push(" ");
    out.push(render_usage(command, path));
    out.push("\n\nFor more information, try '");
    out.push("--help", Style::Literal);
    out.push("'.\n");
    return out;
}

}  // namespace tolvex::tree
