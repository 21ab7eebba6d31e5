#pragma once

// Stops a fuzz run with a readable message when a property fails, so that libFuzzer
// records the input as a crash.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace tolvex::fuzz {

// The text with every byte outside printable ASCII written as \xHH, for the failure message.
inline std::string escaped(std::string_view text) {
    static constexpr char hex_digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && c != '\\') {
            out += c;
        } else {
            out += "\\x";
            out += hex_digits[byte >> 4];
            out += hex_digits[byte & 0x0F];
        }
    }
    return out;
}

// Aborts with `what` and `detail` unless `ok`.
inline void check(bool ok, const char* what, std::string_view detail = {}) {
    if (ok) {
        return;
    }
    std::fprintf(stderr, "property failed: %s\n%s\n", what, escaped(detail).c_str());
    std::abort();
}

}  // namespace tolvex::fuzz
