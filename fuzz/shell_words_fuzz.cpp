// Splitting any line never crashes, and the words of a line that splits, each put back
// in single quotes and joined by blanks, split again into the same words.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "repl/shell_words.hpp"

namespace {

// The word as a shell reads it back literally: in single quotes, each quote inside as '\''.
std::string single_quoted(const std::string& word) {
    std::string out = "'";
    for (const char c : word) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using tolvex::fuzz::check;
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const auto words = tolvex::split_words(line);
    if (!words) {
        check(!words.error().message().empty(), "a split error has a message", line);
        return 0;
    }
    std::string quoted;
    for (const std::string& word : *words) {
        if (!quoted.empty()) {
            quoted += ' ';
        }
        quoted += single_quoted(word);
    }
    const auto again = tolvex::split_words(quoted);
    check(again.has_value(), "re-quoted words split again", quoted);
    check(*again == *words, "re-quoted words split into the same words", quoted);
    return 0;
}
