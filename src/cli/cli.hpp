#pragma once

// tolvex's command line: the command tree built from the command table, and the records
// that a parsed line becomes.

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_table.hpp"
#include "cli_engine/parser.hpp"
#include "cli_engine/tree.hpp"
#include "util/expected.hpp"

namespace tolvex {

// The program's version, as --version prints it.
inline constexpr const char* kVersion = "0.1.0";

// The shells that `completions` writes scripts for, in the order of kShellNames.
enum class Shell { Bash, Elvish, Fish, Powershell, Zsh };

// The shell that `completions` calls `name`, if any.
std::optional<Shell> shell_named(std::string_view name);

// One command as a line gave it: its row of the command table and the values of its arguments.
struct Command {
    const CommandRow* row = nullptr;
    // The values of each argument that was given or has a default, by id; an absent id was
    // not given, unlike an empty list.
    std::map<std::string, std::vector<std::string>, std::less<>> values;

    // The last value given for the argument `id` of the row, if any.
    std::optional<std::string> one(std::string_view id) const;
    // Every value given for `id` in order, or nothing when it was not given.
    std::optional<std::vector<std::string>> many(std::string_view id) const;

    bool operator==(const Command&) const = default;
};

// A parsed command line.
struct Cli {
    std::optional<std::string> api_url;
    // Absent when no subcommand was given, which selects the interactive prompt.
    std::optional<Command> command;
    bool operator==(const Cli&) const = default;

    // The command tree, built fresh on each call. (It cannot share the name
    // `command` with the field above.)
    static tree::CommandSpec command_tree();

    // Parses the process arguments. Prints help or the version and exits 0, or
    // prints a usage error on standard error and exits 2; a text that cannot be
    // written is reported as a one-shot error, with status 1.
    static Cli parse(int argc, char** argv);

    // Parses `words`, the first being the program name, and never exits: help,
    // version and usage errors come back with their rendered text.
    static expected<Cli, tree::ParseError> parse_words(std::span<const std::string> words);
};

}  // namespace tolvex
