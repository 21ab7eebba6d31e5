#include "cli/completions_command.hpp"

#include <cerrno>
#include <csignal>
#include <string_view>

#include <unistd.h>

#include "cli_engine/completion_script.hpp"
#include "util/fd.hpp"
#include "util/system_error.hpp"

namespace tolvex {

namespace {

// The name the scripts register, fixed so that a renamed copy of the program still completes `tolvex`.
constexpr std::string_view kCommandName = "tolvex";

// Ignores SIGPIPE while it lives, so that writing to a pipe whose reader has gone fails
// with EPIPE instead of ending the process.
class IgnoreSigpipe {
public:
    IgnoreSigpipe() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGPIPE, &ignore, &saved_);
    }
    ~IgnoreSigpipe() { sigaction(SIGPIPE, &saved_, nullptr); }
    IgnoreSigpipe(const IgnoreSigpipe&) = delete;
    IgnoreSigpipe& operator=(const IgnoreSigpipe&) = delete;

private:
    struct sigaction saved_ {};
};

}  // namespace

std::string completion_script(Shell shell) {
    const tree::CommandSpec root = tree::complete(Cli::command_tree());
    switch (shell) {
        case Shell::Bash:
            return tree::bash_completion(root, kCommandName);
        case Shell::Elvish:
            return tree::elvish_completion(root, kCommandName);
        case Shell::Fish:
            return tree::fish_completion(root, kCommandName);
        case Shell::Powershell:
            return tree::powershell_completion(root, kCommandName);
        case Shell::Zsh:
            return tree::zsh_completion(root, kCommandName);
    }
    return {};
}

Result<void> write_completions(Shell shell, std::FILE* out) {
    const std::string script = completion_script(shell);
    // The script goes straight to the descriptor, so no copy of it stays in the stream's
    // buffer for a later flush to write to the broken pipe a second time.
    int error = std::fflush(out) == 0 ? 0 : errno;
    if (error == 0) {
        const IgnoreSigpipe ignore;
        error = write_all(fileno(out), script) ? 0 : errno;
    }
    if (error != 0) {
        return unexpected(Error("failed to write completion file", Error(os_error(error))));
    }
    return {};
}

}  // namespace tolvex
