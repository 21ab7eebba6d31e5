// Looking for a token in any pasted line never crashes, and a token found is the value
// of a "token=" parameter after the line's first "?", running up to the next "&" or the end.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "commands/link_token.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using tolvex::fuzz::check;
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const auto token = tolvex::extract_token(line);
    const std::size_t question = line.find('?');
    if (!token) {
        return 0;
    }
    check(question != std::string_view::npos, "a token needs a query", line);
    check(token->find('&') == std::string::npos, "a token stops at the next parameter", line);
    // The parameter must start right after the first "?" or after an "&" that follows it.
    const std::string parameter = "token=" + *token;
    bool found = false;
    for (std::size_t start = question + 1; !found && start + parameter.size() <= line.size(); ++start) {
        const bool starts_parameter = start == question + 1 || line[start - 1] == '&';
        const std::size_t end = start + parameter.size();
        const bool ends_parameter = end == line.size() || line[end] == '&';
        found = starts_parameter && ends_parameter && line.substr(start, parameter.size()) == parameter;
    }
    check(found, "the token is a token= parameter of the query", line);
    return 0;
}
