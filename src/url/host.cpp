/*
 * Turns the host text of a URL into one canonical spelling or a reason for refusing it. Bracketed
 * input goes through parse_ipv6 and serialize_ipv6. Other input is percent-decoded, checked for
 * forbidden characters, mapped to ASCII and checked again. The IPv4 decision comes last, on the
 * mapped name, so digits that appear through the mapping count too.
 */
#include "url/host.hpp"

#include <idn2.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "url/percent.hpp"
#include "util/ascii.hpp"
#include "util/utf8.hpp"

namespace tolvex {
namespace {

constexpr std::string_view kBadIpv4 = "invalid IPv4 address";
constexpr std::string_view kBadIpv6 = "invalid IPv6 address";
constexpr std::string_view kBadDomainCharacter = "invalid domain character";
constexpr std::string_view kBadIdn = "invalid international domain name";

// Where IPv4 numbers stop growing: past 2^32 every address part is already too large.
constexpr std::uint64_t kIpv4NumberCeiling = std::uint64_t{1} << 40;

// Returns at least one part, even for empty text, so callers may use back() freely. A trailing dot
// gives an empty last part. The parts are views into `text`, which has to outlive them.
std::vector<std::string_view> split_on_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
}

// An IPv4 part in decimal, octal ("0" prefix) or hexadecimal ("0x" prefix); an empty
// number after a prefix is zero.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    unsigned radix = 10;
    // A lone "0" is too short for either prefix and is read as decimal; "0x" leaves no digits and
    // yields 0.
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        radix = 16;
    } else if (text.size() >= 2 && text[0] == '0') {
        text.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        unsigned digit = 0;
        if (is_ascii_digit(c)) {
            digit = static_cast<unsigned>(c - '0');
        } else if (radix == 16 && ascii_lower(c) >= 'a' && ascii_lower(c) <= 'f') {
            digit = static_cast<unsigned>(ascii_lower(c) - 'a' + 10);
        } else {
            return std::nullopt;
        }
        // Catches 8 and 9 in octal, so "09" is no number.
        if (digit >= radix) {
            return std::nullopt;
        }
        // The cap keeps long inputs from wrapping round to a small, valid-looking value: 2^40 * 16
        // + 15 still fits in 64 bits, and the capped value fails the later range checks.
        value = std::min(value * radix + digit, kIpv4NumberCeiling);
    }
    return value;
}

// A domain whose last label is a number must be an IPv4 address: "1.2.3.09" is no name.
bool ends_in_a_number(std::string_view domain) {
    std::vector<std::string_view> parts = split_on_dots(domain);
    // One trailing dot is ignored, so "1.2.3.4." is judged by its "4".
    if (parts.back().empty()) {
        if (parts.size() == 1) {
            return false;
        }
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    // Digits alone are enough, even if they do not parse: "09" counts as a number here, and
    // parse_ipv4 then refuses the whole host instead of letting it pass as a name.
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit)) {
        return true;
    }
    return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view text) {
    std::vector<std::string_view> parts = split_on_dots(text);
    if (parts.back().empty() && parts.size() > 1) {
        parts.pop_back();
    }
    if (parts.size() > 4) {
        return std::nullopt;
    }
    std::vector<std::uint64_t> numbers;
    for (const std::string_view part : parts) {
        const auto number = parse_ipv4_number(part);
        if (!number) {
            return std::nullopt;
        }
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) {
            return std::nullopt;
        }
    }
    const std::size_t count = numbers.size();
    // The last part fills all the bytes the earlier parts leave over. With two parts the limit is
    // 2^(8*3) = 2^24, with four it is 2^8. The count is between 1 and 4 here, so the shift stays
    // in range.
    if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - count)))) {
        return std::nullopt;
    }
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < count; ++i) {
        // For "127.1" the sum is 1 + (127 << 24), which is 127.0.0.1.
        address += numbers[i] << (8 * (3 - i));
    }
    return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift != 0) {
            out += '.';
        }
    }
    return out;
}

using Ipv6 = std::array<std::uint16_t, 8>;

std::optional<unsigned> hex_digit(char c) {
    if (is_ascii_digit(c)) {
        return static_cast<unsigned>(c - '0');
    }
    const char lower = ascii_lower(c);
    if (lower >= 'a' && lower <= 'f') {
        return static_cast<unsigned>(lower - 'a' + 10);
    }
    return std::nullopt;
}

// The standard's IPv6 parser, step by step; `text` is what stood between the brackets.
std::optional<Ipv6> parse_ipv6(std::string_view text) {
    Ipv6 address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t pos = 0;
    // Reads past the end give NUL, so looking ahead needs no bounds check of its own.
    const auto at = [&](std::size_t i) { return i < text.size() ? text[i] : '\0'; };
    const auto at_end = [&] { return pos >= text.size(); };

    // A leading colon is valid only as part of "::". The piece counter moves past one zero piece,
    // and compress marks where the pieces after the gap begin.
    if (at(pos) == ':') {
        if (at(pos + 1) != ':') {
            return std::nullopt;
        }
        pos += 2;
        ++piece;
        compress = piece;
    }
    while (!at_end()) {
        if (piece == 8) {
            return std::nullopt;
        }
        // A colon where a piece should start is the second one of "::", as the first was consumed
        // after the previous piece. A second gap would make the address ambiguous, so it is
        // refused.
        if (at(pos) == ':') {
            if (compress) {
                return std::nullopt;
            }
            ++pos;
            ++piece;
            compress = piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        // Stops after four hex digits; a fifth is then neither "." nor ":" and is refused below.
        while (length < 4 && !at_end() && hex_digit(at(pos))) {
            value = value * 16 + *hex_digit(at(pos));
            ++pos;
            ++length;
        }
        if (at(pos) == '.' && !at_end()) {
            if (length == 0) {
                return std::nullopt;
            }
            // The digits just read as hex belong to a dotted IPv4 tail, so step back and read them
            // again as decimal. The tail fills two pieces, hence at most six before it.
            pos -= length;
            if (piece > 6) {
                return std::nullopt;
            }
            int numbers_seen = 0;
            while (!at_end()) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    if (at(pos) == '.' && numbers_seen < 4) {
                        ++pos;
                    } else {
                        return std::nullopt;
                    }
                }
                if (!is_ascii_digit(at(pos))) {
                    return std::nullopt;
                }
                while (!at_end() && is_ascii_digit(at(pos))) {
                    const auto number = static_cast<unsigned>(at(pos) - '0');
                    if (!ipv4_piece) {
                        ipv4_piece = number;
                    } else if (*ipv4_piece == 0) {
                        return std::nullopt;
                    } else {
                        ipv4_piece = *ipv4_piece * 10 + number;
                    }
                    if (*ipv4_piece > 255) {
                        return std::nullopt;
                    }
                    ++pos;
                }
                // Two numbers share one piece: "1.2" becomes 1 * 0x100 + 2 = 0x0102, and the
                // counter advances after the second and the fourth.
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) {
                    ++piece;
                }
            }
            if (numbers_seen != 4) {
                return std::nullopt;
            }
            break;
        }
        if (at(pos) == ':' && !at_end()) {
            ++pos;
            // A single colon at the very end, as in "1:", promises a piece that never comes.
            if (at_end()) {
                return std::nullopt;
            }
        } else if (!at_end()) {
            return std::nullopt;
        }
        address[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    // Moves the pieces after the gap to the end of the address, last one first, swapping zeros
    // into their places. For "1::2:3", compress is 2 and piece is 4, so there are two swaps: index
    // 3 with 7, then 2 with 6, giving 1:0:0:0:0:0:2:3. Without a gap all eight pieces must have
    // been given.
    if (compress) {
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    return address;
}

// Lower-case hex pieces, the first longest run of two or more zero pieces written "::".
std::string serialize_ipv6(const Ipv6& address) {
    std::optional<std::size_t> compress;
    // Starting at 1 leaves a lone zero piece uncompressed, and the strict comparison below keeps
    // the first of two equally long runs.
    std::size_t best = 1;
    for (std::size_t i = 0; i < 8;) {
        std::size_t run = 0;
        while (i + run < 8 && address[i + run] == 0) {
            ++run;
        }
        if (run > best) {
            best = run;
            compress = i;
        }
        i += run == 0 ? 1 : run;
    }
    static constexpr char hex_digits[] = "0123456789abcdef";
    std::string out = "[";
    bool ignore_zero = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore_zero && address[i] == 0) {
            continue;
        }
        ignore_zero = false;
        if (compress == i) {
            // Past the start, the previous piece has already written its own colon, so one more
            // completes the "::".
            out += i == 0 ? "::" : ":";
            ignore_zero = true;
            continue;
        }
        std::string piece;
        // The empty check makes a zero piece come out as "0" instead of nothing.
        for (std::uint16_t value = address[i]; value != 0 || piece.empty(); value >>= 4) {
            piece.insert(piece.begin(), hex_digits[value & 0xF]);
        }
        out += piece;
        if (i != 7) {
            out += ':';
        }
    }
    return out + "]";
}

// Every forbidden domain code point is ASCII, so a byte-wise check of UTF-8 text is exact.
bool is_forbidden_in_domain(char c) {
    // Without the cast, UTF-8 bytes from 0x80 up could be negative where char is signed and would
    // wrongly fall under the 0x20 test.
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) {
        return true;
    }
    static constexpr std::string_view forbidden = "#%/:<>?@[\\]^|";
    return forbidden.find(c) != std::string_view::npos;
}

bool has_forbidden_domain_character(std::string_view domain) {
    return std::any_of(domain.begin(), domain.end(), is_forbidden_in_domain);
}

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Such labels are ASCII but encode other characters, so domain_to_ascii must send them through
// libidn2 and not merely lower-case them.
bool has_punycode_label(std::string_view domain) {
    for (const std::string_view label : split_on_dots(domain)) {
        if (label.size() >= 4 && ascii_lowercase(label.substr(0, 4)) == "xn--") {
            return true;
        }
    }
    return false;
}

// UTS #46 through libidn2, non-transitional and without the STD3 rules, as the standard
// asks; libidn2 adds IDNA2008's own checks, so it refuses some names the standard takes.
expected<std::string, std::string> domain_to_ascii(const std::string& domain) {
    if (is_ascii(domain) && !has_punycode_label(domain)) {
        return ascii_lowercase(domain);
    }
    char* converted = nullptr;
    const int code = idn2_to_ascii_8z(domain.c_str(), &converted, IDN2_NONTRANSITIONAL);
    if (code != IDN2_OK || converted == nullptr) {
        idn2_free(converted);
        return url_failure(kBadIdn);
    }
    // Copied before the buffer that libidn2 allocated is released.
    std::string ascii = converted;
    idn2_free(converted);
    if (ascii.empty() || !is_ascii(ascii)) {
        return url_failure(kBadIdn);
    }
    return ascii;
}

}  // namespace

expected<std::string, std::string> parse_host(std::string_view input) {
    // Reading the first character requires non-empty input. Nothing inside the brackets is
    // percent-decoded, and "[]" fails because no pieces are found.
    if (input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') {
            return url_failure(kBadIpv6);
        }
        const auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) {
            return url_failure(kBadIpv6);
        }
        return serialize_ipv6(*address);
    }
    // Decoded just once: "%2541" becomes "%41", whose remaining "%" is forbidden.
    const std::string domain = decode_lossy(percent_decode(input));
    // A NUL or other forbidden ASCII character would survive the mapping anyway, and
    // libidn2 reads its input only up to the first NUL.
    if (has_forbidden_domain_character(domain)) {
        return url_failure(kBadDomainCharacter);
    }
    auto ascii = domain_to_ascii(domain);
    if (!ascii) {
        return ascii;
    }
    // The mapping can turn a non-ASCII character into a forbidden ASCII one, as with full-width
    // punctuation, so the first check is not enough.
    if (has_forbidden_domain_character(*ascii)) {
        return url_failure(kBadDomainCharacter);
    }
    if (ends_in_a_number(*ascii)) {
        const auto address = parse_ipv4(*ascii);
        if (!address) {
            return url_failure(kBadIpv4);
        }
        return serialize_ipv4(*address);
    }
    return ascii;
}

}  // namespace tolvex
