#pragma once

// The generic command tree: commands, their arguments and their subcommands as
// plain data. It knows no particular program; the parser, the help renderer and
// the completion generators all read it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvex::tree {

// What an argument does when it occurs on the command line.
enum class ArgAction {
    Set,      // takes one value; may occur once
    Append,   // takes one value per occurrence; may occur any number of times
    Help,     // prints the command's help
    Version,  // prints the program's version
};

// One positional argument, option or flag of a command.
class Arg {
public:
    // A positional argument; its value name is `id` in upper case.
    static Arg positional(std::string id);
    // An option given as --long-name VALUE: the long name is `id` with dashes for
    // underscores, the value name `id` in upper case.
    static Arg option(std::string id);
    // A flag that takes no value, such as -h/--help.
    static Arg flag(std::string id, char short_name, std::string long_name, ArgAction action);

    Arg required() &&;
    Arg repeatable() &&;
    // A word that begins with a hyphen is taken as this argument's value rather
    // than read as an option, unless it names a known option exactly.
    Arg allow_hyphen_values() &&;
    // Accepted at every level below the command that declares it; its value is kept at the top.
    Arg global() &&;
    Arg help(std::string text) &&;
    // The help shown by --help where it differs from the one shown by -h.
    Arg long_help(std::string text) &&;
    Arg default_value(std::string value) &&;
    Arg possible_values(std::vector<std::string> values) &&;
    // What the manual page says of the argument in place of its help; help never shows it.
    Arg manual(std::string text) &&;

    const std::string& id() const { return id_; }
    const std::string& long_name() const { return long_name_; }
    char short_name() const { return short_name_; }
    const std::string& value_name() const { return value_name_; }
    const std::string& help() const { return help_; }
    const std::string& long_help() const { return long_help_; }
    ArgAction action() const { return action_; }
    bool is_required() const { return required_; }
    bool allows_hyphen_values() const { return hyphen_values_; }
    bool is_global() const { return global_; }
    const std::optional<std::string>& default_value() const { return default_; }
    const std::vector<std::string>& possible_values() const { return possible_; }
    const std::string& manual() const { return manual_; }

    bool is_positional() const { return long_name_.empty() && short_name_ == 0; }
    bool takes_value() const { return action_ == ArgAction::Set || action_ == ArgAction::Append; }
    // How the argument is named in messages: "--name <NAME>", "-h" or "<KEY>".
    std::string display() const;

private:
    std::string id_;
    std::string long_name_;
    char short_name_ = 0;
    std::string value_name_;
    std::string help_;
    std::string long_help_;
    ArgAction action_ = ArgAction::Set;
    bool required_ = false;
    bool hyphen_values_ = false;
    bool global_ = false;
    std::optional<std::string> default_;
    std::vector<std::string> possible_;
    std::string manual_;
};

// A command: its texts, its arguments in declaration order and its subcommands.
class CommandSpec {
public:
    explicit CommandSpec(std::string name) : name_(std::move(name)) {}

    CommandSpec about(std::string text) &&;
    // The about text shown by --help where it differs from the one shown by -h.
    CommandSpec long_about(std::string text) &&;
    // A closing paragraph that only --help shows, after the options.
    CommandSpec after_long_help(std::string text) &&;
    // What the manual page says of the command in place of its about text (for the root, the
    // summary of its NAME line); help never shows it.
    CommandSpec manual(std::string text) &&;
    CommandSpec version(std::string text) &&;
    CommandSpec arg(Arg arg) &&;
    CommandSpec subcommand(CommandSpec command) &&;
    // Typed without a subcommand, the command answers with its help as an error.
    CommandSpec subcommand_required() &&;

    const std::string& name() const { return name_; }
    const std::string& about() const { return about_; }
    const std::string& long_about() const { return long_about_; }
    const std::string& after_long_help() const { return after_long_help_; }
    const std::string& manual() const { return manual_; }
    const std::string& version() const { return version_; }
    const std::vector<Arg>& args() const { return args_; }
    const std::vector<CommandSpec>& subcommands() const { return subcommands_; }
    bool is_subcommand_required() const { return subcommand_required_; }

    const CommandSpec* find_subcommand(std::string_view name) const;
    const Arg* find_long(std::string_view name) const;
    const Arg* find_short(char name) const;
    std::vector<const Arg*> positionals() const;
    // True when -h and --help show different texts (the help flag's own texts aside).
    bool has_long_help() const;

private:
    std::string name_;
    std::string about_;
    std::string long_about_;
    std::string after_long_help_;
    std::string manual_;
    std::string version_;
    std::vector<Arg> args_;
    std::vector<CommandSpec> subcommands_;
    bool subcommand_required_ = false;
};

// The tree as the parser sees it: every command gains -h/--help, the root gains
// -V/--version when it has a version, and global arguments are copied into every
// command below the one that declares them.
CommandSpec complete(const CommandSpec& root);

}  // namespace tolvex::tree
