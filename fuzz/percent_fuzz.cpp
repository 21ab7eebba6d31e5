// Encoding any bytes as a path segment leaves only unreserved characters and "%XX"
// escapes, and decoding that text gives back the bytes; decoding any text never crashes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "url/percent.hpp"

namespace {

bool is_unreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

bool is_upper_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// Only unreserved characters and "%" followed by two upper-case hex digits.
bool is_canonical_segment(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_unreserved(text[i])) {
            continue;
        }
        if (text[i] != '%' || i + 2 >= text.size() || !is_upper_hex(text[i + 1]) || !is_upper_hex(text[i + 2])) {
            return false;
        }
        i += 2;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using tolvex::fuzz::check;
    const std::string_view value(reinterpret_cast<const char*>(data), size);
    const std::string encoded = tolvex::percent_encode_segment(value);
    check(is_canonical_segment(encoded), "only unreserved characters and %XX escapes", encoded);
    check(tolvex::percent_decode(encoded) == value, "decoding undoes encoding", encoded);
    check(tolvex::percent_decode(value).size() <= value.size(), "decoding never lengthens text", value);
    return 0;
}
