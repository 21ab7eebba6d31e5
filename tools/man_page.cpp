#include "man_page.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string_view>
#include <variant>

#include "cli_engine/completion_model.hpp"

namespace tolvex::tree {

namespace {

// The code point of the UTF-8 sequence at `text[i]`, advancing `i` past it; U+FFFD for a broken one.
char32_t next_code_point(std::string_view text, std::size_t& i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
    if (length == 1 || i + length > text.size()) {
        ++i;
        return 0xfffd;
    }
    char32_t value = lead & (0x7f >> length);
    for (std::size_t k = 1; k < length; ++k) {
        value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
    }
    i += length;
    return value;
}

// `line` as roff input that prints it as written: no request, no escape, no hyphen turned
// into a dash, no quote turned typographic; other characters by code point.
std::string escaped(std::string_view line) {
    std::string out = line.starts_with('.') ? "\\&" : "";
    for (std::size_t i = 0; i < line.size();) {
        const char c = line[i];
        if (static_cast<unsigned char>(c) >= 0x80) {
            char code[16];
            std::snprintf(code, sizeof code, "\\[u%04X]", static_cast<unsigned>(next_code_point(line, i)));
            out += code;
            continue;
        }
        ++i;
        switch (c) {
            case '\\':
                out += "\\e";
                break;
            case '-':
                out += "\\-";
                break;
            case '\'':
                out += "\\(aq";
                break;
            case '`':
                out += "\\(ga";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Plain text as one line of roff input, white space runs as one blank.
std::string roff(std::string_view text) {
    return escaped(one_line(text));
}

// One line of plain text as roff input that keeps its blanks; any other control character,
// which a terminal would act on, shows as a blank.
std::string roff_verbatim(std::string_view line) {
    std::string kept(line);
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const auto byte = static_cast<unsigned char>(kept[i]);
        // C1 controls are U+0080 to U+009F, UTF-8 C2 80 to C2 9F; both bytes become blanks.
        const bool c1 = byte == 0xc2 && i + 1 < kept.size() && static_cast<unsigned char>(kept[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(kept[i + 1]) <= 0x9f;
        if (byte < 0x20 || byte == 0x7f || c1) {
            kept[i] = ' ';
            if (c1) {
                kept[++i] = ' ';
            }
        }
    }
    return escaped(kept);
}

// `text` as one quoted macro argument.
std::string roff_argument(std::string_view text) {
    std::string out = "\"";
    for (const char c : roff(text)) {
        out += c == '"' ? std::string("\\(dq") : std::string(1, c);
    }
    return out + "\"";
}

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

std::string bold(std::string_view text) {
    return "\\fB" + roff(text) + "\\fR";
}

std::string italic(std::string_view text) {
    return "\\fI" + roff(text) + "\\fR";
}

// Paragraphs of `text` (separated by blank lines) as text lines, a single line break as a break;
// `next` starts each paragraph after the first (.IP keeps the indentation of a term's text).
std::string paragraphs(std::string_view text, std::string_view next = ".PP") {
    std::string out;
    bool first = true;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view line = text.substr(start, end - start);
        if (one_line(line).empty()) {
            if (!first) {
                out += std::string(next) + "\n";
                first = true;
            }
        } else {
            out += first ? "" : ".br\n";
            out += roff(line) + "\n";
            first = false;
        }
        start = end + 1;
    }
    // A trailing paragraph request would leave an empty paragraph.
    if (const std::string request = std::string(next) + "\n"; out.ends_with(request)) {
        out.resize(out.size() - request.size());
    }
    return out;
}

bool has_options(const CommandSpec& command) {
    return std::any_of(command.args().begin(), command.args().end(),
                       [](const Arg& arg) { return !arg.is_positional(); });
}

// The synopsis of `command` under `path`: the words typed, then its options, positionals and subcommand.
std::string synopsis(const CommandSpec& command, const std::string& path) {
    std::string out = bold(path);
    if (has_options(command)) {
        out += " [" + italic("OPTIONS") + "]";
    }
    for (const Arg* arg : command.positionals()) {
        out += arg->is_required() ? " " + italic(arg->value_name()) : " [" + italic(arg->value_name()) + "]";
    }
    if (!command.subcommands().empty()) {
        out += command.is_subcommand_required() ? " " + italic("COMMAND") : " [" + italic("COMMAND") + "]";
    }
    return out;
}

// A command's path and arguments as a subsection heading, in the help's notation.
std::string heading(const CommandSpec& command, const std::string& path) {
    std::string text = path;
    if (has_options(command)) {
        text += " [OPTIONS]";
    }
    for (const Arg* arg : command.positionals()) {
        text += " " + arg->display();
    }
    if (!command.subcommands().empty()) {
        text += command.is_subcommand_required() ? " <COMMAND>" : " [COMMAND]";
    }
    return text;
}

// `sentence` after `body`, which may be empty or end without a full stop.
void add_sentence(std::string& body, std::string_view sentence) {
    body += body.empty() ? "" : body.ends_with('.') ? " " : ". ";
    body += sentence;
}

// One argument as a tagged paragraph: its flags or value name, then what it is (its manual text,
// else its help), whether it repeats, its default and its values.
std::string argument_entry(const Arg& arg) {
    std::string tag;
    if (arg.is_positional()) {
        tag = italic(arg.display());
    } else {
        if (arg.short_name() != 0) {
            tag = bold(std::string{'-', arg.short_name()});
        }
        if (!arg.long_name().empty()) {
            tag += (tag.empty() ? "" : ", ") + bold("--" + arg.long_name());
        }
        if (arg.takes_value()) {
            tag += " " + italic(arg.value_name());
        }
    }
    std::string body = one_line(!arg.manual().empty()      ? arg.manual()
                                : !arg.long_help().empty() ? arg.long_help()
                                                           : arg.help());
    if (arg.action() == ArgAction::Append) {
        add_sentence(body, "May be given more than once, each time with one value; the values keep their order.");
    }
    if (arg.is_positional() && arg.allows_hyphen_values()) {
        add_sentence(body, "A value that begins with a hyphen is taken as it is.");
    }
    if (arg.is_global()) {
        add_sentence(body, "Accepted after any command.");
    }
    // An empty default is written as the shell writes an empty word; "[default: ]" reads as
    // a value left out.
    if (arg.default_value()) {
        const std::string& value = *arg.default_value();
        body += (body.empty() ? "" : " ") + std::string("[default: ") + (value.empty() ? "\"\"" : value) + "]";
    }
    if (!arg.possible_values().empty()) {
        std::string values;
        for (const std::string& value : arg.possible_values()) {
            values += (values.empty() ? "" : ", ") + value;
        }
        body += (body.empty() ? "" : " ") + std::string("[possible values: ") + values + "]";
    }
    // A positional without any of these is said in full by the command's heading.
    if (body.empty() && arg.is_positional()) {
        return "";
    }
    return ".TP\n" + tag + "\n" + (body.empty() ? "" : roff(body) + "\n");
}

// Every command below `command`, each as a subsection with its own arguments; the global
// ones and the help flag are described once, under OPTIONS.
void commands(const CommandSpec& command, const std::string& path, std::string& out) {
    for (const CommandSpec& sub : command.subcommands()) {
        const std::string sub_path = path + " " + sub.name();
        out += ".SS " + roff_argument(heading(sub, sub_path)) + "\n";
        const std::string& about = !sub.manual().empty()       ? sub.manual()
                                   : !sub.long_about().empty() ? sub.long_about()
                                                               : sub.about();
        if (!about.empty()) {
            out += paragraphs(about);
        }
        // The positionals first, in the order they are typed, then the options.
        for (const bool positionals : {true, false}) {
            for (const Arg& arg : sub.args()) {
                if (arg.is_positional() == positionals && !arg.is_global() && arg.action() != ArgAction::Help &&
                    arg.action() != ArgAction::Version) {
                    out += argument_entry(arg);
                }
            }
        }
        commands(sub, sub_path, out);
    }
}

// One block of an added section; `first` is true for the block right below the heading.
std::string block(const ManBlock& added, bool first) {
    const std::string opening = first ? "" : ".PP\n";
    if (const auto* text = std::get_if<ManText>(&added)) {
        return opening + paragraphs(text->text);
    }
    if (const auto* term = std::get_if<ManTerm>(&added)) {
        return ".TP\n" + bold(term->term) + "\n" + paragraphs(term->text, ".IP");
    }
    std::string out = opening + ".RS 4\n.EX\n";
    std::string_view lines = std::get<ManLines>(added).text;
    if (lines.ends_with('\n')) {
        lines.remove_suffix(1);
    }
    for (std::size_t start = 0; start <= lines.size();) {
        const std::size_t end = std::min(lines.find('\n', start), lines.size());
        out += roff_verbatim(lines.substr(start, end - start)) + "\n";
        start = end + 1;
    }
    return out + ".EE\n.RE\n";
}

}  // namespace

std::string man_page(const CommandSpec& root, int section, const std::vector<ManSection>& extra) {
    const std::string& name = root.name();
    std::string out;
    out += ".TH " + roff_argument(upper(name)) + " " + std::to_string(section) + " \"\" " +
           roff_argument(name + " " + root.version()) + " \"User Commands\"\n";
    // No hyphenation: the page is full of names to type (config.toml, access-keys update), and a
    // name broken at a hyphen of roff's own reads as another name. The end of an example turns
    // hyphenation back on at the level the register HY holds, so that is 0 too.
    out += ".nr HY 0\n.nh\n";
    out += ".SH NAME\n" + roff(name) + " \\- " + roff(root.manual().empty() ? root.about() : root.manual()) + "\n";
    out += ".SH SYNOPSIS\n" + synopsis(root, name) + "\n";
    out += ".SH DESCRIPTION\n" + paragraphs(root.long_about().empty() ? root.about() : root.long_about());
    if (has_options(root)) {
        out += ".SH OPTIONS\n";
        for (const Arg& arg : root.args()) {
            if (!arg.is_positional()) {
                out += argument_entry(arg);
            }
        }
    }
    if (!root.subcommands().empty()) {
        out += ".SH COMMANDS\n";
        commands(root, name, out);
    }
    for (const ManSection& added : extra) {
        out += ".SH " + roff_argument(upper(added.title)) + "\n";
        for (std::size_t i = 0; i < added.blocks.size(); ++i) {
            out += block(added.blocks[i], i == 0);
        }
    }
    return out;
}

}  // namespace tolvex::tree
