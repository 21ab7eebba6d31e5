/*
 * Turns the words of a command line into nested Matches, one level for each command entered, or
 * into a ParseError. Parser::run sends each word to the long-option, short-flag or positional
 * handler; option handlers may take the following word too by advancing the shared index. A word
 * naming a subcommand makes descend move the command, the current Matches and the path one level
 * down together. The first error ends the pass, and requests for help or version travel the same
 * way. Defaults are filled in when a level is left and at the end, before required arguments are
 * checked.
 */
#include "cli_engine/parser.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "cli_engine/help.hpp"
#include "cli_engine/suggest.hpp"
#include "util/terminal.hpp"
#include "util/utf8.hpp"

namespace tolvex::tree {

// Help is kept as a request and laid out only here, when the width is known; the other stops carry
// finished text and ignore the width. The request points into the command tree, which must still
// exist at this moment.
std::string ParseError::render(bool ansi, std::size_t width) const {
    if (help) {
        return render_help(*help->command, help->path, help->long_form, width).render(ansi);
    }
    return text.render(ansi);
}

std::string ParseError::render_for(std::FILE* stream) const {
    return render(colour_enabled(stream), text_width(stream, kHelpWidth));
}

// The last value wins if several were collected. An argument that is absent and one with an empty
// list both give nullopt.
std::optional<std::string> Matches::one(const std::string& id) const {
    const auto found = values.find(id);
    if (found == values.end() || found->second.empty()) {
        return std::nullopt;
    }
    return found->second.back();
}

// Unlike one, this tells an absent argument (nullopt) from one that is present with an empty list.
std::optional<std::vector<std::string>> Matches::many(const std::string& id) const {
    const auto found = values.find(id);
    if (found == values.end()) {
        return std::nullopt;
    }
    return found->second;
}

namespace {

using Outcome = expected<void, ParseError>;

// A word that the parser reads as an option or flag rather than a value ("-" alone is a value).
bool looks_like_option(const std::string& word) {
    return word.size() > 1 && word[0] == '-';
}

StyledText quoted(const std::string& text, Style style) {
    StyledText out("'");
    out.push(text, style);
    out.push("'");
    return out;
}

// "'a', 'b'", each name in the colour of a valid word.
StyledText quoted_list(const std::vector<std::string>& names) {
    StyledText out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            out.push(", ");
        }
        out.push(quoted(names[i], Style::Valid));
    }
    return out;
}

// "a similar X exists: 'a'" or "some similar Xs exist: 'a', 'b'".
StyledText similar_tip(const std::string& kind, const std::vector<std::string>& names) {
    // The plural is formed by adding an s, so kind must be a noun for which that works.
    StyledText tip(names.size() == 1 ? "a similar " + kind + " exists: " : "some similar " + kind + "s exist: ");
    tip.push(quoted_list(names));
    return tip;
}

// The commands one level below `command` that are called `word`, spelled from `command` down
// ("kv get"): someone who typed `get` wanted one of them.
std::vector<std::string> one_level_down(const CommandSpec& command, const std::string& word) {
    std::vector<std::string> found;
    for (const CommandSpec& sub : command.subcommands()) {
        if (sub.find_subcommand(word) != nullptr) {
            found.push_back(sub.name() + " " + word);
        }
    }
    return found;
}

// "a subcommand with that name exists: 'kv get'", or several of them.
StyledText named_tip(const std::vector<std::string>& commands) {
    StyledText tip(commands.size() == 1 ? "a subcommand with that name exists: "
                                        : "some subcommands with that name exist: ");
    tip.push(quoted_list(commands));
    return tip;
}

// "/usr/bin/prog" gives "prog"; a path without a slash is returned whole.
std::string base_name(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One pass over the words; holds where in the tree the parse has got to.
class Parser {
public:
    // path_ copies bin_name before the body moves it away. current_ points at a member of this
    // same object, so a Parser must not be copied or moved once built.
    Parser(const CommandSpec& root, std::string bin_name) : root_(root), command_(&root), path_{bin_name} {
        matches_.name = std::move(bin_name);
        current_ = &matches_;
    }

    // Word 0 is the program name and is skipped. The index goes to the option handlers by
    // reference, because an option may use up the next word as its value. The result is moved out
    // at the end, so a Parser serves for one run.
    expected<Matches, ParseError> run(std::span<const std::string> words) {
        for (std::size_t i = 1; i < words.size(); ++i) {
            const std::string& word = words[i];
            Outcome outcome;
            if (!is_valid_utf8(word)) {
                return error(StyledText("invalid UTF-8 was detected in one or more arguments"));
            }
            // Tested before anything else, so after the first "--" a second one is stored as an
            // ordinary value.
            if (trailing_) {
                outcome = positional(word);
            } else if (word == "--") {
                trailing_ = true;
            } else if (word.starts_with("--")) {
                outcome = long_option(word, words, i);
            } else if (looks_like_option(word)) {
                // A lone "-" is not caught here and goes on as a positional value.
                outcome = short_flags(word, words, i);
            } else {
                outcome = positional(word);
            }
            if (!outcome) {
                // Help and version leave through here as well, so "prog --help" never reaches the
                // check for required arguments in finish. An error in an earlier word still comes
                // before a later --help.
                return unexpected(std::move(outcome.error()));
            }
        }
        if (Outcome done = finish(); !done) {
            return unexpected(std::move(done.error()));
        }
        return std::move(matches_);
    }

private:
    // Uses the command and path reached so far, so an error after "kv get" shows the usage of that
    // subcommand.
    unexpected<ParseError> error(const StyledText& message, const std::vector<StyledText>& tips = {}) const {
        return unexpected(ParseError{ParseStop::UsageError, render_usage_error(message, tips, *command_, path_)});
    }

    // The positional that the next plain word would fill, or null once all are taken. Each word
    // uses up one slot, whatever the argument's action.
    const Arg* open_positional() const {
        const auto slots = command_->positionals();
        return next_positional_ < slots.size() ? slots[next_positional_] : nullptr;
    }

    // Depends on how many positionals are already filled, so the same word may be a value at one
    // place and an unknown option at another.
    bool hyphen_value_allowed() const {
        const Arg* slot = open_positional();
        return slot != nullptr && slot->allows_hyphen_values();
    }

    // The two texts differ for a cluster of short flags: shown is the single unknown flag, word
    // the whole word, which is what the "--" tip has to repeat. That tip appears only if no
    // similar name was found and a positional is still open to take the value.
    unexpected<ParseError> unexpected_argument(const std::string& shown, const std::string& word,
                                               const std::vector<std::string>& similar_names) const {
        StyledText message("unexpected argument ");
        message.push(quoted(shown, Style::Invalid));
        message.push(" found");
        std::vector<StyledText> tips;
        if (!similar_names.empty()) {
            tips.push_back(similar_tip("argument", similar_names));
        } else if (open_positional() != nullptr) {
            StyledText tip("to pass ");
            tip.push(quoted(word, Style::Valid));
            tip.push(" as a value, use ");
            tip.push(quoted("-- " + word, Style::Valid));
            tips.push_back(std::move(tip));
        }
        return error(message, tips);
    }

    Outcome long_option(const std::string& word, std::span<const std::string> words, std::size_t& i) {
        const auto equals = word.find('=');
        // Only the first equals sign separates: "--out=a=b" has it at index 5, so the name is the
        // 3 characters "out" and the value is "a=b".
        const std::string name = word.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        const Arg* arg = command_->find_long(name);
        if (arg == nullptr) {
            // Reached only for unknown names, so a known option keeps its meaning even where the
            // positional accepts hyphen values.
            if (hyphen_value_allowed()) {
                return positional(word);
            }
            std::vector<std::string> longs;
            for (const Arg& known : command_->args()) {
                if (!known.long_name().empty()) {
                    longs.push_back("--" + known.long_name());
                }
            }
            // The value is cut off before looking for similar names, since its letters would make
            // the typed name look less like the known ones.
            const std::string typed = equals == std::string::npos ? word : word.substr(0, equals);
            return unexpected_argument(word, word, similar(typed, longs));
        }
        if (!arg->takes_value()) {
            if (equals != std::string::npos) {
                StyledText message("unexpected value ");
                message.push(quoted(word.substr(equals + 1), Style::Invalid));
                message.push(" for ");
                message.push(quoted("--" + arg->long_name(), Style::Literal));
                message.push(" found; no more were expected");
                return error(message);
            }
            return flag(*arg, true);
        }
        if (equals != std::string::npos) {
            // "--out=" stores an empty string, which counts as a given value. This form also
            // passes values that begin with a dash, which take_value refuses.
            return store(*arg, word.substr(equals + 1));
        }
        return take_value(*arg, words, i);
    }

    Outcome short_flags(const std::string& word, std::span<const std::string> words, std::size_t& i) {
        bool all_known = true;
        for (std::size_t k = 1; k < word.size(); ++k) {
            all_known = all_known && command_->find_short(word[k]) != nullptr;
        }
        // A look ahead over the whole word, done before any flag takes effect. If -5 is no known
        // flag and the open positional accepts hyphen values, "-5" is taken as that value instead
        // of failing below.
        if (!all_known && hyphen_value_allowed()) {
            return positional(word);
        }
        for (std::size_t k = 1; k < word.size();) {
            const Arg* arg = command_->find_short(word[k]);
            if (arg == nullptr) {
                // Flags are looked up byte by byte, but the message must show a whole character,
                // so the length of the UTF-8 sequence is taken instead of one byte.
                const std::size_t len = decode_one(std::string_view(word).substr(k)).length;
                return unexpected_argument("-" + word.substr(k, len), word, {});
            }
            ++k;
            if (!arg->takes_value()) {
                // A help or version flag comes back as an error and stops the cluster, so the
                // letters after it are not looked at.
                if (Outcome done = flag(*arg, false); !done) {
                    return done;
                }
                continue;
            }
            // What remains of the word is the value: with -o taking one, "-ofile" stores "file".
            // Only when nothing remains is the next word used.
            if (k < word.size()) {
                return store(*arg, word.substr(k));
            }
            return take_value(*arg, words, i);
        }
        return {};
    }

    // An option's value is the next word, unless that word is itself an option.
    Outcome take_value(const Arg& arg, std::span<const std::string> words, std::size_t& i) {
        // Advancing i makes the loop in run step over the value. A lone "-" is accepted, but "-5"
        // is not and has to be attached to the option.
        if (i + 1 < words.size() && !looks_like_option(words[i + 1])) {
            return store(arg, words[++i]);
        }
        StyledText message("a value is required for ");
        message.push(quoted(arg.display(), Style::Literal));
        message.push(" but none was supplied");
        return error(message);
    }

    Outcome flag(const Arg& arg, bool long_form) {
        switch (arg.action()) {
            case ArgAction::Help:
                // Records the command reached at this word, so "prog kv --help" describes kv and
                // not the root. long_form is true for the long spelling only.
                return unexpected(ParseError{ParseStop::Help, {}, HelpRequest{command_, path_, long_form}});
            case ArgAction::Version:
                // Uses the root at whatever level the flag was given, since name and version are
                // taken from there.
                return unexpected(ParseError{ParseStop::Version, StyledText(render_version(root_))});
            case ArgAction::Set:
            case ArgAction::Append:
                break;
        }
        return {};
    }

    // Both options and positionals end up here, so the check of possible values and the rule
    // against repetition hold for both. Defaults do not pass through: fill_defaults writes them
    // directly.
    Outcome store(const Arg& arg, std::string value) {
        const auto& allowed = arg.possible_values();
        if (!allowed.empty() && std::find(allowed.begin(), allowed.end(), value) == allowed.end()) {
            StyledText message("invalid value ");
            message.push(quoted(value, Style::Invalid));
            message.push(" for ");
            message.push(quoted(arg.display(), Style::Literal));
            message.push("\n  [possible values: ");
            for (std::size_t k = 0; k < allowed.size(); ++k) {
                message.push(k == 0 ? "" : ", ");
                message.push(allowed[k], Style::Valid);
            }
            message.push("]");
            std::vector<StyledText> tips;
            if (const auto names = similar(value, allowed); !names.empty()) {
                // Only the first suggestion is shown, because the complete list of values already
                // stands in the message.
                tips.push_back(similar_tip("value", {names.front()}));
            }
            return error(message, tips);
        }
        // A global argument keeps its value at the top, where the last level that gave it wins.
        Matches& target = arg.is_global() ? matches_ : *current_;
        // Returns before the repetition check, since collecting several values is the purpose of
        // this action.
        if (arg.action() == ArgAction::Append) {
            target.values[arg.id()].push_back(std::move(value));
            return {};
        }
        // Looks at what was given at this level, not at the stored values, because a global
        // argument may already hold a value or default from a level above. "prog --fmt a sub --fmt
        // b" is therefore accepted and leaves b, while two --fmt at the same level are an error.
        if (!given_here_.insert(arg.id()).second) {
            StyledText message("the argument ");
            message.push(quoted(arg.display(), Style::Literal));
            message.push(" cannot be used multiple times");
            return error(message);
        }
        target.values[arg.id()] = {std::move(value)};
        return {};
    }

    Outcome positional(const std::string& word) {
        // A subcommand name counts only before the first positional of the level and before "--";
        // later the same word is a plain value. It also takes precedence over an open positional.
        if (!trailing_ && next_positional_ == 0) {
            if (const CommandSpec* sub = command_->find_subcommand(word)) {
                descend(*sub);
                return {};
            }
        }
        if (const Arg* slot = open_positional()) {
            // Moved on before storing, so the next plain word goes to the next slot.
            ++next_positional_;
            return store(*slot, word);
        }
        if (!command_->subcommands().empty() && !trailing_) {
            StyledText message("unrecognized subcommand ");
            message.push(quoted(word, Style::Invalid));
            std::vector<std::string> names;
            for (const CommandSpec& sub : command_->subcommands()) {
                names.push_back(sub.name());
            }
            std::vector<StyledText> tips;
            // An exact name one level below is a better hint than a similar spelling, so similar
            // names are looked up only if there is none: "get" suggests 'kv get'.
            if (const auto below = one_level_down(*command_, word); !below.empty()) {
                tips.push_back(named_tip(below));
            } else if (const auto close = similar(word, names); !close.empty()) {
                tips.push_back(similar_tip("subcommand", close));
            }
            return error(message, tips);
        }
        // No positional is open at this point, so unexpected_argument adds no tip about "--".
        return unexpected_argument(word, word, {});
    }

    // Writes only where no value is stored yet, so it can run for several levels without replacing
    // a global value given further up. Afterwards a default looks the same as a typed value.
    void fill_defaults() {
        for (const Arg& arg : command_->args()) {
            Matches& target = arg.is_global() ? matches_ : *current_;
            if (arg.default_value() && !target.contains(arg.id())) {
                target.values[arg.id()] = {*arg.default_value()};
            }
        }
    }

    // The defaults must come first, because they are written for the command being left, through
    // command_ and current_. The new level lives on the heap, so current_ stays valid when the
    // matches are moved. trailing_ needs no reset, as descend is only reached while it is false.
    void descend(const CommandSpec& sub) {
        fill_defaults();
        current_->subcommand = std::make_unique<Matches>();
        current_ = current_->subcommand.get();
        current_->name = sub.name();
        command_ = &sub;
        path_.push_back(sub.name());
        given_here_.clear();
        next_positional_ = 0;
    }

    // Filling in defaults first means that a required argument with a default is never reported
    // missing. A missing subcommand is answered before missing arguments, and with a request for
    // the short help instead of an error text.
    Outcome finish() {
        fill_defaults();
        if (command_->is_subcommand_required() && current_->subcommand == nullptr) {
            return unexpected(ParseError{ParseStop::MissingSubcommand, {}, HelpRequest{command_, path_, false}});
        }
        StyledText missing;
        // Collects all missing arguments, so the user learns of them in one message instead of one
        // at a time.
        for (const Arg& arg : command_->args()) {
            const Matches& target = arg.is_global() ? matches_ : *current_;
            if (arg.is_required() && !target.contains(arg.id())) {
                missing.push("\n  ");
                missing.push(arg.display(), Style::Valid);
            }
        }
        if (!missing.empty()) {
            StyledText message("the following required arguments were not provided:");
            message.push(missing);
            return error(message);
        }
        return {};
    }

    const CommandSpec& root_;
    const CommandSpec* command_;
    std::vector<std::string> path_;
    Matches matches_;
    // The level being filled: matches_ itself at first, then the innermost subcommand. It always
    // belongs to the command in command_.
    Matches* current_;
    // Cleared by descend, which is what allows a global argument to be given again further down.
    std::set<std::string> given_here_;  // single-valued arguments given at the current level
    std::size_t next_positional_ = 0;
    bool trailing_ = false;  // after "--" every word is a positional value
};

}  // namespace

// With no words at all, not even a program name, the root's own name serves in messages, and the
// parse goes straight to defaults and required checks.
expected<Matches, ParseError> parse(const Grammar& grammar, std::span<const std::string> words) {
    Parser parser(grammar.root, words.empty() ? grammar.root.name() : base_name(words.front()));
    return parser.run(words);
}

expected<Matches, ParseError> parse(const CommandSpec& root, std::span<const std::string> words) {
    return parse(Grammar(root), words);
}

// For errors found by the caller after a successful parse. Follows the chain of matched
// subcommands through the tree to rebuild the command and path that the parser had at its end, so
// the text looks like the parser's own. A level whose name the tree lacks ends the walk, and the
// usage shown is that of the last command found.
ParseError usage_error(const Grammar& grammar, const Matches& matches, const std::string& message) {
    const CommandSpec* command = &grammar.root;
    std::vector<std::string> path{matches.name};
    for (const Matches* level = matches.subcommand.get(); level != nullptr; level = level->subcommand.get()) {
        const CommandSpec* sub = command->find_subcommand(level->name);
        if (sub == nullptr) {
            break;
        }
        command = sub;
        path.push_back(level->name);
    }
    return ParseError{ParseStop::UsageError, render_usage_error(StyledText(message), {}, *command, path)};
}

}  // namespace tolvex::tree
