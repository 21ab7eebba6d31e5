// The process entry: start-up in a fixed order, then one command or the
// interactive prompt, and the exit status.

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include <curl/curl.h>

#include "cli/cli.hpp"
#include "cli/completions_command.hpp"
#include "client/base_url.hpp"
#include "client/client.hpp"
#include "commands/commands.hpp"
#include "config/config.hpp"
#include "repl/line_reader.hpp"
#include "repl/repl.hpp"
#include "util/error.hpp"

namespace {

// A standard descriptor left closed by the caller would be handed to the next file or
// socket opened (libcurl's among them), and the program's output would go there. Each
// one gets /dev/null opened the other way round instead, so that using the stream still
// fails with EBADF as it should. False when /dev/null cannot be opened.
bool hold_closed_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // The lowest free number is `fd` itself, since every one below it is open by now.
        if (open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY) != fd) {
            return false;
        }
    }
    return true;
}

// Writes the one-shot error report and gives the status that goes with it.
int report(const tolvex::Error& error) {
    const std::string text = tolvex::render_report(error);
    std::fwrite(text.data(), 1, text.size(), stderr);
    return 1;
}

int run_command_line(const tolvex::Cli& cli) {
    using namespace tolvex;
    // Completion scripts come before anything that could fail on a broken machine.
    if (cli.command) {
        if (cli.command->row->handler == Handler::Completions) {
            // The parser takes only the names of kShellNames.
            auto written = write_completions(shell_named(cli.command->one("shell").value_or("")).value(), stdout);
            return written ? 0 : report(written.error());
        }
    }
    const Client client(resolve_base_url(cli.api_url, std::getenv("TOLVEX_API_URL")));
    auto config = Config::load();
    if (!config) {
        return report(config.error());
    }
    if (!cli.command) {
        auto session = run_prompt(*config, client);
        return session ? 0 : report(session.error());
    }
    const auto questions = open_question_reader();
    if (auto done = dispatch(*cli.command, *config, client, *questions); !done) {
        return report(done.error());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (!hold_closed_standard_descriptors()) {
        return 1;
    }
    // The HTTP library's global state is the one runtime the program needs, so it comes first.
    if (const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
        std::fprintf(stderr, "Failed building the Runtime: %s\n", curl_easy_strerror(code));
        return 1;
    }
    int status = 1;
    try {
        const tolvex::Cli cli = tolvex::Cli::parse(argc, argv);
        status = run_command_line(cli);
    } catch (const std::bad_alloc&) {
        // A command that needs more memory than there is fails like any other, with a report.
        status = report(tolvex::Error("out of memory"));
    }
    std::fflush(stdout);
    std::fflush(stderr);
#if defined(__SANITIZE_ADDRESS__)
    // The leak checker looks at what is left when the process exits normally.
    curl_global_cleanup();
    return status;
#else
    // Everything that must last is written by now (the configuration is synced to disk, the
    // output flushed); taking down OpenSSL and every static object would only cost time.
    std::_Exit(status);
#endif
}
