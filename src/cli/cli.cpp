/*
 * Builds a command tree from the rows of the command table, has the engine match a line against
 * it, and turns the matches back into a row with its values. Both directions go through the same
 * table: the ids that name arguments in the tree are the keys by which the values are later
 * collected and read. Parsing itself reports help, version and usage errors as values, and a thin
 * wrapper for the process prints them and exits.
 */
#include "cli/cli.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "service/service.hpp"
#include "util/terminal.hpp"

namespace tolvex {

namespace {

using tree::Arg;
using tree::CommandSpec;
using tree::Matches;

// Turning a position in kShellNames into a Shell relies on this: Zsh is 4, so there must be five
// names. It catches a missing or extra name, but not two names in the wrong order.
static_assert(std::size(kShellNames) == static_cast<std::size_t>(Shell::Zsh) + 1);

tree::Arg to_arg(const ArgDecl& decl) {
    const std::string id(decl.id);
    Arg arg = decl.kind == ArgKind::Positional ? Arg::positional(id) : Arg::option(id);
    if (decl.kind == ArgKind::RepeatedOption) {
        arg = std::move(arg).repeatable();
    }
    if (decl.required) {
        arg = std::move(arg).required();
    }
    if (decl.hyphen_values) {
        arg = std::move(arg).allow_hyphen_values();
    }
    // A null pointer means no default, so an empty text still counts as one.
    if (decl.default_value != nullptr) {
        arg = std::move(arg).default_value(decl.default_value);
    }
    if (!decl.help.empty()) {
        arg = std::move(arg).help(std::string(decl.help));
    }
    if (!decl.choices.empty()) {
        arg = std::move(arg).possible_values({decl.choices.begin(), decl.choices.end()});
    }
    return std::move(arg).manual(std::string(decl.meaning));
}

// How a value sent as JSON is read, said by --help of each command that takes one.
std::string parsed_value_note(const CommandRow& row) {
    std::string note;
    for (const BodyMember& member : row.members()) {
        if (member.value != BodyValue::Parsed) {
            continue;
        }
        std::string name(member.arg);
        // Going through unsigned char matters because std::toupper is undefined for a negative
        // char.
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
        // A second parsed member starts after a blank line, so each gets its own paragraph.
        note += (note.empty() ? "" : "\n\n") + name +
                " is sent as JSON when it is valid JSON, and as a string otherwise: 7 is a number, true a "
                "boolean and '{\"a\":1}' an object, while 007 and '{\"a\":' are strings, and '\"7\"' is the "
                "string 7.";
    }
    return note;
}

CommandSpec to_spec(const CommandRow& row) {
    CommandSpec spec = CommandSpec(std::string(row.name)).manual(std::string(row.manual));
    if (!row.about.empty()) {
        spec = std::move(spec).about(std::string(row.about));
    }
    for (const ArgDecl& decl : row.arguments()) {
        spec = std::move(spec).arg(to_arg(decl));
    }
    if (std::string note = parsed_value_note(row); !note.empty()) {
        spec = std::move(spec).after_long_help(std::move(note));
    }
    return spec;
}

// A name missing from kCommandGroups gives a group without about text, not an error;
// first_unsound_row is what reports such a row.
CommandSpec group_spec(std::string_view name) {
    CommandSpec spec{std::string(name)};
    for (const CommandGroup& group : kCommandGroups) {
        if (group.name == name) {
            spec = std::move(spec).about(std::string(group.about));
        }
    }
    return std::move(spec).subcommand_required();
}

// The leaf command of a line's matches as its row and values; the conversion fails only when
// the tree and the table disagree, and then as a usage error.
expected<Command, std::string> to_command(const Matches& top) {
    const Matches* leaf = &top;
    std::string_view group;
    // A name that is no ungrouped command is taken as a group, and the leaf is one level down: "kv
    // get foo" gives group "kv" and leaf "get". An ungrouped command named like a group would win
    // here and hide the group's subcommands.
    if (find_command("", top.name) == nullptr) {
        if (top.subcommand == nullptr) {
            return unexpected(std::string("a subcommand is required but one was not provided"));
        }
        group = top.name;
        leaf = top.subcommand.get();
    }
    const CommandRow* row = find_command(group, leaf->name);
    if (row == nullptr) {
        return unexpected("the subcommand '" + leaf->name + "' wasn't recognized");
    }
    Command command{row, {}};
    for (const ArgDecl& decl : row->arguments()) {
        const auto found = leaf->values.find(std::string(decl.id));
        if (found == leaf->values.end()) {
            if (decl.required) {
                return unexpected("the following required argument was not provided: " + std::string(decl.id));
            }
            // No entry is stored, so that Command::many can tell an argument not given from an
            // empty list.
            continue;
        }
        for (const std::string& value : found->second) {
            if (!decl.choices.empty() &&
                std::find(decl.choices.begin(), decl.choices.end(), value) == decl.choices.end()) {
                return unexpected("invalid value '" + value + "' for '" + std::string(decl.id) + "'");
            }
        }
        command.values.emplace(found->first, found->second);
    }
    return command;
}

}  // namespace

std::optional<Shell> shell_named(std::string_view name) {
    for (std::size_t i = 0; i < std::size(kShellNames); ++i) {
        if (kShellNames[i] == name) {
            return static_cast<Shell>(i);
        }
    }
    return std::nullopt;
}

std::optional<std::string> Command::one(std::string_view id) const {
    // An id the row does not declare is a mistake in the calling code, so it throws instead of
    // looking like an argument left out. The row must be set: a default-constructed Command has a
    // null one.
    if (row->find(id) == nullptr) {
        throw std::logic_error("the command " + std::string(row->name) + " has no argument " + std::string(id));
    }
    const auto found = values.find(id);
    if (found == values.end() || found->second.empty()) {
        return std::nullopt;
    }
    // The last value wins: "a" then "b" gives "b".
    return found->second.back();
}

std::optional<std::vector<std::string>> Command::many(std::string_view id) const {
    if (row->find(id) == nullptr) {
        throw std::logic_error("the command " + std::string(row->name) + " has no argument " + std::string(id));
    }
    const auto found = values.find(id);
    // Unlike in one(), an entry with an empty list is returned as an empty list.
    if (found == values.end()) {
        return std::nullopt;
    }
    return found->second;
}

tree::CommandSpec Cli::command_tree() {
    const std::string api_url_help = std::string("Override the API base URL (defaults to ") + kPublicBaseUrl +
                                     ", or $TOLVEX_API_URL if set). Mainly for pointing at a local/staging service "
                                     "during development";
    CommandSpec root = CommandSpec("tolvex")
                           .version(kVersion)
                           .about("CLI for tolvex — auth, kv, queue, stats, one-shot or interactive REPL.")
                           .long_about(
                               "tolvex CLI — auth, kv, queue, stats.\n\nRun a subcommand once (`tolvex kv get foo`) or "
                               "run `tolvex` with no subcommand to drop into an interactive prompt where the same "
                               "subcommands run repeatedly without re-invoking the binary.")
                           // Plain ASCII: the manual's index (whatis, apropos) shows the NAME line
                           // raw, and cannot render the about text's dash.
                           .manual("command-line client of the tolvex web service")
                           .arg(Arg::option("api_url").global().help(api_url_help));
    // The table keeps a group's rows together, so each group is complete when the next begins.
    std::optional<CommandSpec> group;
    for (const CommandRow& row : kCommandTable) {
        // Rows grouped kv, kv, none, queue run like this: the first opens kv, the second extends
        // it, the third attaches kv to the root and then itself, and the fourth opens queue.
        if (group && group->name() != row.group) {
            root = std::move(root).subcommand(std::move(*group));
            // A moved-from optional still holds a value, so without the reset the next group's
            // rows would be added to the emptied spec.
            group.reset();
        }
        if (row.group.empty()) {
            root = std::move(root).subcommand(to_spec(row));
            continue;
        }
        if (!group) {
            group = group_spec(row.group);
        }
        group = std::move(*group).subcommand(to_spec(row));
    }
    // The last group has no following row to trigger its attachment.
    if (group) {
        root = std::move(root).subcommand(std::move(*group));
    }
    return root;
}

expected<Cli, tree::ParseError> Cli::parse_words(std::span<const std::string> words) {
    // Built on the first call and shared by later ones, so the table is walked only once for
    // parsing.
    static const tree::Grammar grammar(command_tree());
    auto matches = tree::parse(grammar, words);
    if (!matches) {
        return unexpected(std::move(matches.error()));
    }
    Cli cli;
    cli.api_url = matches->one("api_url");
    if (matches->subcommand != nullptr) {
        auto command = to_command(*matches->subcommand);
        if (!command) {
            // A mismatch between tree and table thus reaches the caller as the same error type as
            // a mistyped line.
            return unexpected(tree::usage_error(grammar, *matches, command.error()));
        }
        cli.command = std::move(*command);
    }
    return cli;
}

Cli Cli::parse(int argc, char** argv) {
    const std::vector<std::string> words(argv, argv + argc);
    auto cli = parse_words(words);
    if (cli) {
        return std::move(*cli);
    }
    const tree::ParseError& error = cli.error();
    // Requested help or version text goes to standard output, where it can be piped, and failures
    // go to standard error.
    FILE* stream = error.is_failure() ? stderr : stdout;
    if (auto written = write_stream(stream, error.render_for(stream)); !written) {
        const std::string report = render_report(written.error());
        std::fwrite(report.data(), 1, report.size(), stderr);
        std::fflush(stderr);
        // Status 1 replaces the parse status, so help that could not be written does not end as a
        // success.
        std::exit(1);
    }
    std::exit(error.exit_code());
}

}  // namespace tolvex
