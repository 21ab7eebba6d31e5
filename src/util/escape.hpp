#pragma once

#include <string_view>

namespace tolvex {

// The two-character escape that JSON strings and TOML basic strings share for `c`
// (\" \\ \b \t \n \f \r), or an empty view when `c` has none.
constexpr std::string_view short_escape(char c) {
    switch (c) {
        case '"':
            return "\\\"";
        case '\\':
            return "\\\\";
        case '\b':
            return "\\b";
        case '\t':
            return "\\t";
        case '\n':
            return "\\n";
        case '\f':
            return "\\f";
        case '\r':
            return "\\r";
        default:
            return {};
    }
}

}  // namespace tolvex
