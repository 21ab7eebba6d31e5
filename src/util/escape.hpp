#pragma once

#include <optional>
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

// The value of a hexadecimal digit of either case, as in %XX and \uXXXX escapes.
constexpr std::optional<unsigned char> hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<unsigned char>(c - '0');
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<unsigned char>(c - 'A' + 10);
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<unsigned char>(c - 'a' + 10);
    }
    return std::nullopt;
}

}  // namespace tolvex
