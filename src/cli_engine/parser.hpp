#pragma once

// The generic command-line parser: words in, the matched commands and values out,
// or a fully rendered help, version or usage-error text.

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli_engine/help.hpp"
#include "cli_engine/styled.hpp"
#include "cli_engine/tree.hpp"
#include "util/expected.hpp"

namespace tolvex::tree {

// What one command on the line received: its values by argument id and the subcommand chosen under it.
struct Matches {
    std::string name;  // the command's name; at the root, the program name
    // Only arguments that were given or have a default appear here, so an absent
    // key means "not given", unlike an empty list.
    std::map<std::string, std::vector<std::string>> values;
    std::unique_ptr<Matches> subcommand;

    bool contains(const std::string& id) const { return values.contains(id); }
    // The last value given for `id`, if any.
    std::optional<std::string> one(const std::string& id) const;
    // Every value given for `id` in order, or nothing when it was not given.
    std::optional<std::vector<std::string>> many(const std::string& id) const;
};

// Why parsing stopped without a result.
enum class ParseStop {
    Help,               // -h or --help: the help text, a success
    Version,            // -V or --version: the version text, a success
    MissingSubcommand,  // a command that needs a subcommand got none: its help, as a failure
    UsageError,         // anything else the line got wrong
};

// The help a parse ended with, kept so that it can be wrapped to the width of where it is shown.
// `command` points into the grammar the line was parsed with, which must outlive it.
struct HelpRequest {
    const CommandSpec* command = nullptr;
    std::vector<std::string> path;
    bool long_form = false;
};

// A parse that ended without a result, with the text to show for it.
struct ParseError {
    ParseStop stop;
    StyledText text;  // a usage error or the version; empty for help
    std::optional<HelpRequest> help = std::nullopt;

    // Help and version are answers, the rest are failures.
    bool is_failure() const { return stop == ParseStop::MissingSubcommand || stop == ParseStop::UsageError; }
    // 0 for help and version, 2 for a usage error.
    int exit_code() const { return is_failure() ? 2 : 0; }
    // Help is wrapped to `width` columns (see render_help); the other texts have no paragraphs to wrap.
    std::string render(bool ansi, std::size_t width = kHelpWidth) const;
    // As shown on `stream`: coloured and wrapped as that stream's terminal, if any, wants.
    std::string render_for(std::FILE* stream) const;
};

// A declared tree completed once (see `complete`), for a program that parses many
// command lines against it, such as the interactive prompt.
struct Grammar {
    explicit Grammar(const CommandSpec& declared) : root(complete(declared)) {}
    CommandSpec root;
};

// Parses `words` against the declared tree `root`. The first word is the program
// name: not parsed, but its file name is shown in usage lines.
expected<Matches, ParseError> parse(const Grammar& grammar, std::span<const std::string> words);
expected<Matches, ParseError> parse(const CommandSpec& root, std::span<const std::string> words);

// A usage error about the deepest command of `matches`, for checks made after parsing.
ParseError usage_error(const Grammar& grammar, const Matches& matches, const std::string& message);

}  // namespace tolvex::tree
