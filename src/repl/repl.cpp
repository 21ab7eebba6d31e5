#include "repl/repl.hpp"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.hpp"
#include "cli_engine/words.hpp"
#include "commands/commands.hpp"
#include "console/console.hpp"
#include "repl/history.hpp"
#include "repl/line_reader.hpp"
#include "repl/shell_words.hpp"
#include "repl/tab_completion.hpp"
#include "util/interrupt.hpp"
#include "util/terminal.hpp"
#include "util/utf8.hpp"

namespace tolvex {

namespace {

std::string prompt_for(const Config& config) {
    return config.owner_key ? "# " : "(not logged in) $ ";
}

// A line that decodes a token carries a bearer credential, so it must never reach the
// history file; a mistyped one may carry it too, hence the plain text test.
bool carries_token(std::string_view line) {
    return line.find("jwt-decode") != std::string_view::npos;
}

// Writes one message line on standard error; a message may quote the service, so it is
// made safe for the terminal first.
void report(std::string_view prefix, std::string_view message) {
    const std::string line = std::string(prefix) + terminal_safe(message) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// Ctrl+C typed while a command ran left "^C" where the terminal's cursor stood; the message
// or prompt that follows starts on a line of its own.
void end_interrupt_echo_line() {
    if (interrupt_echo_pending() && echoes_control_keys(STDERR_FILENO)) {
        forget_interrupt_echo();
        std::fputc('\n', stderr);
    }
}

// The history of one session and whether the session added to it, which decides
// whether the file is rewritten at the end.
class SessionHistory {
public:
    SessionHistory(LineReader& reader, std::optional<std::filesystem::path> path)
        : reader_(reader), path_(std::move(path)) {
        if (path_) {
            // A missing or broken file starts an empty history; but a file that is there and
            // could not be read (too large, say) is not overwritten with this session's lines.
            std::error_code unknown;
            if (!load_history(*path_, history_) &&
                std::filesystem::symlink_status(*path_, unknown).type() != std::filesystem::file_type::not_found) {
                path_.reset();
            }
            for (const std::string& entry : history_.entries()) {
                reader_.remember(entry);
            }
        }
    }

    void add(const std::string& line) {
        if (history_.add(line)) {
            added_ = true;
            reader_.remember(line);
        }
    }

    void save() const {
        if (path_ && added_) {
            (void)save_history(*path_, history_);  // e.g. the tolvex directory does not exist yet
        }
    }

private:
    LineReader& reader_;
    std::optional<std::filesystem::path> path_;
    History history_;
    bool added_ = false;
};

std::optional<std::filesystem::path> session_history_path() {
    auto config_file = Config::path();
    if (!config_file) {
        return std::nullopt;
    }
    return history_path_beside(*config_file);
}

// Runs one typed line; true when the session ends after it.
bool run_line(std::string_view typed, Config& config, const Client& client, SessionHistory& history,
              QuestionReader& questions) {
    const std::string line(trim_unicode_whitespace(typed));
    if (line.empty()) {
        return false;
    }
    if (!carries_token(line)) {
        history.add(line);
    }
    if (line == "exit" || line == "quit") {
        return true;
    }
    auto words = split_words(line);
    if (!words) {
        report("parse error: ", words.error().message());
        return false;
    }
    // A line copied from a message or a shell ("tolvex auth login") already starts with the
    // program's name; every other line gets it put in front.
    if (words->empty() || words->front() != "tolvex") {
        words->insert(words->begin(), "tolvex");
    }
    auto parsed = Cli::parse_words(*words);
    if (!parsed) {
        if (auto shown = write_out(parsed.error().render_for(stdout) + "\n"); !shown) {
            report("error: ", shown.error().message());
        }
        return false;
    }
    if (!parsed->command) {
        return false;
    }
    clear_interrupt();
    // An end of input that an earlier command's own prompt met must not cut this one short.
    std::clearerr(stdin);
    Result<bool> leave = false;
    try {
        leave = dispatch(*parsed->command, config, client, questions);
    } catch (const std::bad_alloc&) {
        leave = fail("out of memory");  // the session, its history included, goes on
    }
    end_interrupt_echo_line();
    if (!leave) {
        report("error: ", leave.error().message());
        return false;
    }
    return *leave;
}

}  // namespace

Result<void> run_prompt(Config& config, const Client& client) {
    catch_interrupts();
    const ReplHelper helper{tree::collect_command_words(Cli::command_tree())};
    TRY_ASSIGN(const auto reader, open_line_reader(helper));
    SessionHistory history(*reader, session_history_path());
    for (;;) {
        auto read = reader->read_line(prompt_for(config));
        if (!read) {
            report("readline error: ", read.error().message());
            break;
        }
        if (read->status == ReadStatus::Interrupted) {
            continue;
        }
        if (read->status == ReadStatus::EndOfInput) {
            break;
        }
        if (run_line(read->line, config, client, history, reader->questions())) {
            break;
        }
    }
    history.save();
    return {};
}

}  // namespace tolvex
