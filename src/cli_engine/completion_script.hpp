#pragma once

// Shell completion scripts generated from a command tree. The generators know no
// particular program: they read a completed tree (see `complete`) and register the
// completion under `name`, the command as the user types it. Where the tree leaves a
// value free, a script offers nothing, and never the shell's own file names: no value
// of a tree is known to name a file.

#include <string>
#include <string_view>

#include "cli_engine/tree.hpp"

namespace tolvex::tree {

// A bash script defining a completion function; works alone or with the bash-completion framework.
std::string bash_completion(const CommandSpec& root, std::string_view name);

// An elvish script that sets the command's entry of `edit:completion:arg-completer`; also usable as a module.
std::string elvish_completion(const CommandSpec& root, std::string_view name);

// A fish script of `complete` rules, one helper function telling on which command the cursor stands.
std::string fish_completion(const CommandSpec& root, std::string_view name);

// A PowerShell script registering a native argument completer.
std::string powershell_completion(const CommandSpec& root, std::string_view name);

// A zsh completion function, loadable from `fpath` (as `_name`) or by sourcing after compinit.
std::string zsh_completion(const CommandSpec& root, std::string_view name);

}  // namespace tolvex::tree
