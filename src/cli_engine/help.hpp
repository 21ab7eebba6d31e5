#pragma once

// Help, usage, version and usage-error texts, rendered from the command tree.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "cli_engine/styled.hpp"
#include "cli_engine/tree.hpp"

namespace tolvex::tree {

// Help text is wrapped to this many columns at most: on a narrower terminal, to its width; in a file
// or a pipe always to this, so that it reads the same everywhere.
constexpr std::size_t kHelpWidth = 100;
// Below this, wrapping would leave no room for a word beside the indent.
constexpr std::size_t kNarrowestHelp = 20;

// `path` names the command as typed: the program name, then each command below the root down to `command`.
StyledText render_usage(const CommandSpec& command, const std::vector<std::string>& path);

// The help of a completed command; the long form (--help) where the command has one, else the short form.
// Wrapped to `width` columns, kept between kNarrowestHelp and kHelpWidth.
StyledText render_help(const CommandSpec& command, const std::vector<std::string>& path, bool long_form,
                       std::size_t width = kHelpWidth);

// "name version" and a line feed.
std::string render_version(const CommandSpec& root);

// A usage error: the "error:" line, the tips, the usage line and the pointer to --help.
StyledText render_usage_error(const StyledText& message, const std::vector<StyledText>& tips,
                              const CommandSpec& command, const std::vector<std::string>& path);

// Wraps each line of `text` at blanks to at most `width` columns (a longer word keeps its own line) and
// starts every line after the first, except empty ones, with `indent`.
std::string wrap(std::string_view text, std::size_t width, std::string_view indent);

}  // namespace tolvex::tree
