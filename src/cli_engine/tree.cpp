/*
 * Builds and searches the command tree. Programs declare it through the Arg factories and the
 * chained setters, and complete then makes a copy with the help and version flags and the
 * inherited global arguments added at each level. The find methods and positionals return pointers
 * into the command's own vectors, so those pointers last only as long as the command stays alive
 * and unchanged.
 */
#include "cli_engine/tree.hpp"

#include <algorithm>
#include <utility>

namespace tolvex::tree {

namespace {

// Changes only the ASCII letters a to z, whatever the locale, so the bytes of multi-byte
// characters pass through untouched.
std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c); });
    return text;
}

std::string dashed(std::string text) {
    std::replace(text.begin(), text.end(), '_', '-');
    return text;
}

}  // namespace

Arg Arg::positional(std::string id) {
    Arg arg;
    // The value name must be derived before the next line moves `id` away; the same order matters
    // in option.
    arg.value_name_ = upper(id);
    arg.id_ = std::move(id);
    return arg;
}

Arg Arg::option(std::string id) {
    Arg arg;
    arg.long_name_ = dashed(id);
    arg.value_name_ = upper(id);
    arg.id_ = std::move(id);
    return arg;
}

Arg Arg::flag(std::string id, char short_name, std::string long_name, ArgAction action) {
    Arg arg;
    arg.id_ = std::move(id);
    arg.short_name_ = short_name;
    arg.long_name_ = std::move(long_name);
    arg.action_ = action;
    return arg;
}

// Like the other setters, this works only on a temporary or a moved object and hands its contents
// on by value. Chains therefore move rather than copy, and a named object must be assigned the
// result.
Arg Arg::required() && {
    required_ = true;
    return std::move(*this);
}

// Replaces the action, so it suits arguments that take a value; on a flag it would turn Help or
// Version into Append.
Arg Arg::repeatable() && {
    action_ = ArgAction::Append;
    return std::move(*this);
}

Arg Arg::allow_hyphen_values() && {
    hyphen_values_ = true;
    return std::move(*this);
}

Arg Arg::global() && {
    global_ = true;
    return std::move(*this);
}

Arg Arg::help(std::string text) && {
    help_ = std::move(text);
    return std::move(*this);
}

Arg Arg::long_help(std::string text) && {
    long_help_ = std::move(text);
    return std::move(*this);
}

Arg Arg::default_value(std::string value) && {
    default_ = std::move(value);
    return std::move(*this);
}

Arg Arg::possible_values(std::vector<std::string> values) && {
    possible_ = std::move(values);
    return std::move(*this);
}

Arg Arg::manual(std::string text) && {
    manual_ = std::move(text);
    return std::move(*this);
}

// A positional shows as <KEY> when required and [KEY] otherwise. Other arguments prefer the long
// name and fall back to the short one.
std::string Arg::display() const {
    if (is_positional()) {
        return (required_ ? "<" : "[") + value_name_ + (required_ ? ">" : "]");
    }
    std::string text = long_name_.empty() ? std::string{'-', short_name_} : "--" + long_name_;
    if (takes_value()) {
        text += " <" + value_name_ + ">";
    }
    return text;
}

CommandSpec CommandSpec::about(std::string text) && {
    about_ = std::move(text);
    return std::move(*this);
}

CommandSpec CommandSpec::long_about(std::string text) && {
    long_about_ = std::move(text);
    return std::move(*this);
}

CommandSpec CommandSpec::after_long_help(std::string text) && {
    after_long_help_ = std::move(text);
    return std::move(*this);
}

CommandSpec CommandSpec::manual(std::string text) && {
    manual_ = std::move(text);
    return std::move(*this);
}

CommandSpec CommandSpec::version(std::string text) && {
    version_ = std::move(text);
    return std::move(*this);
}

CommandSpec CommandSpec::arg(Arg arg) && {
    args_.push_back(std::move(arg));
    return std::move(*this);
}

CommandSpec CommandSpec::subcommand(CommandSpec command) && {
    subcommands_.push_back(std::move(command));
    return std::move(*this);
}

CommandSpec CommandSpec::subcommand_required() && {
    subcommand_required_ = true;
    return std::move(*this);
}

const CommandSpec* CommandSpec::find_subcommand(std::string_view name) const {
    for (const CommandSpec& sub : subcommands_) {
        if (sub.name_ == name) {
            return &sub;
        }
    }
    return nullptr;
}

const Arg* CommandSpec::find_long(std::string_view name) const {
    for (const Arg& arg : args_) {
        // Positionals and short-only flags have an empty long name, which must not match an empty
        // search word.
        if (!arg.long_name().empty() && arg.long_name() == name) {
            return &arg;
        }
    }
    return nullptr;
}

const Arg* CommandSpec::find_short(char name) const {
    for (const Arg& arg : args_) {
        // Zero means that the argument has no short name, so it is never a match.
        if (arg.short_name() != 0 && arg.short_name() == name) {
            return &arg;
        }
    }
    return nullptr;
}

std::vector<const Arg*> CommandSpec::positionals() const {
    std::vector<const Arg*> found;
    for (const Arg& arg : args_) {
        if (arg.is_positional()) {
            found.push_back(&arg);
        }
    }
    return found;
}

bool CommandSpec::has_long_help() const {
    // The help flag is left out because its long text only describes the difference between -h and
    // --help and is no reason for one.
    return !long_about_.empty() || !after_long_help_.empty() ||
           std::any_of(args_.begin(), args_.end(),
                       [](const Arg& arg) { return arg.action() != ArgAction::Help && !arg.long_help().empty(); });
}

namespace {

// Builds the completed copy of `command` in one pass, each argument copied once.
CommandSpec completed(const CommandSpec& command, const std::vector<Arg>& inherited, bool is_root) {
    // Arguments end up in the order own, inherited, help, version. Since the find methods return
    // the first match, a command's own argument wins over an inherited one of the same name.
    CommandSpec done(command.name());
    done = std::move(done)
               .about(command.about())
               .long_about(command.long_about())
               .after_long_help(command.after_long_help())
               .manual(command.manual())
               .version(command.version());
    if (command.is_subcommand_required()) {
        done = std::move(done).subcommand_required();
    }
    // What the subcommands inherit: the globals from above, then this command's own. If the root
    // declares global A and its child declares global B, the grandchild receives A and then B.
    std::vector<Arg> globals = inherited;
    for (const Arg& arg : command.args()) {
        done = std::move(done).arg(arg);
        if (arg.is_global()) {
            globals.push_back(arg);
        }
    }
    for (const Arg& arg : inherited) {
        done = std::move(done).arg(arg);
    }
    // Asked after the inherited arguments are in, so a global with a long help counts in each
    // command that receives it, and before the help flag is built, whose texts depend on the
    // answer.
    const bool long_help = done.has_long_help();
    Arg help = Arg::flag("help", 'h', "help", ArgAction::Help);
    help = long_help ? std::move(help)
                           .help("Print help (see more with '--help')")
                           .long_help("Print help (see a summary with '-h')")
                     : std::move(help).help("Print help");
    done = std::move(done).arg(std::move(help));
    if (is_root && !command.version().empty()) {
        done = std::move(done).arg(Arg::flag("version", 'V', "version", ArgAction::Version).help("Print version"));
    }
    // Only `globals` is handed down, not the finished argument list, so each level builds its own
    // help flag to fit its own texts.
    for (const CommandSpec& sub : command.subcommands()) {
        done = std::move(done).subcommand(completed(sub, globals, false));
    }
    return done;
}

}  // namespace

CommandSpec complete(const CommandSpec& root) {
    // Expects a tree as declared: running it on a completed one would add the help flag and the
    // inherited globals a second time.
    return completed(root, {}, true);
}

}  // namespace tolvex::tree
