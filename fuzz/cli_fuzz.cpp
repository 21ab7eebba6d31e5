// Any words (the input split at NUL bytes and line feeds) after the program name parse
// into a record or a help, version or usage text that ends in a line feed and comes with
// exit status 0 or 2, never an exception.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "cli/cli.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using tolvex::fuzz::check;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> words{"tolvex"};
    if (!input.empty()) {
        std::size_t start = 0;
        for (;;) {
            const std::size_t end = input.find_first_of(std::string_view("\0\n", 2), start);
            words.emplace_back(input.substr(start, end - start));
            if (end == std::string_view::npos) {
                break;
            }
            start = end + 1;
        }
    }
    try {
        const auto cli = tolvex::Cli::parse_words(words);
        if (cli) {
            return 0;
        }
        const tolvex::tree::ParseError& error = cli.error();
        const std::string plain = error.render(false);
        const std::string coloured = error.render(true);
        check(plain.ends_with('\n'), "the plain text ends in a line feed", plain);
        check(coloured.ends_with('\n'), "the coloured text ends in a line feed", coloured);
        const int status = error.exit_code();
        check(status == 0 || status == 2, "the exit status is 0 or 2", plain);
        check((status == 0) ==
                  (error.stop == tolvex::tree::ParseStop::Help || error.stop == tolvex::tree::ParseStop::Version),
              "only help and version exit 0", plain);
    } catch (const std::exception& thrown) {
        check(false, "parsing throws", thrown.what());
    }
    return 0;
}
