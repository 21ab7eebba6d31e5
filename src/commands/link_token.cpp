/*
 * Scans the text after the first `?` one `&`-separated parameter at a time, and yields the first
 * value named exactly `token` without decoding it.
 */
#include "commands/link_token.hpp"

namespace tolvex {

std::optional<std::string> extract_token(std::string_view line) {
    const auto question = line.find('?');
    if (question == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view rest = line.substr(question + 1);
    for (;;) {
        const auto amp = rest.find('&');
        const std::string_view parameter = rest.substr(0, amp);
        const auto equals = parameter.find('=');
        // A bare `token` is passed over, `token=` yields an empty string, and `token=a=b` yields
        // `a=b`.
        if (equals != std::string_view::npos && parameter.substr(0, equals) == "token") {
            return std::string(parameter.substr(equals + 1));
        }
        if (amp == std::string_view::npos) {
            return std::nullopt;
        }
        rest.remove_prefix(amp + 1);
    }
}

}  // namespace tolvex
