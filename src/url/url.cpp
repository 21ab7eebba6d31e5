/*
 * Turns text into a Url in one pass from left to right and writes a Url back as text. parse_url
 * first has the input cleaned, then moves one index through scheme, slashes, authority, path and
 * query, and each step starts where the one before it stopped. The authority is cut out as a view
 * and split at its last "@" and at the first ":" outside brackets. The scheme must be stored
 * before the port is read, because the default port depends on it. A failing step returns at once
 * with its message, so no half-filled Url gets out.
 */
#include "url/url.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "url/host.hpp"
#include "url/percent.hpp"
#include "util/ascii.hpp"
#include "util/utf8.hpp"

namespace tolvex {
namespace {

// kNoBase answers input that does not begin with a scheme and its ":", so "example.com/x" gets it,
// while "localhost:8080" reads as the scheme "localhost" and gets kSchemeNotAllowed.
constexpr std::string_view kNoBase = "relative URL without a base";
constexpr std::string_view kSchemeNotAllowed = "URL scheme is not allowed";
constexpr std::string_view kEmptyHost = "empty host";
constexpr std::string_view kBadPort = "invalid port number";

// The largest port number; a longer run of digits must not overflow on its way there.
constexpr std::uint32_t kMaxPort = 65535;

bool is_special_slash(char c) {
    return c == '/' || c == '\\';
}

// The percent-encode sets of the standard, as the bytes below 0x80 each one adds; every
// byte of a non-ASCII code point and every C0 control or DEL is always encoded.
enum class EncodeSet { Query, SpecialQuery, Path, Userinfo };

// "%" is in none of the sets, so an escape already in the text, such as "%20", is not turned into
// "%2520".
bool in_set(unsigned char byte, EncodeSet set) {
    if (byte < 0x20 || byte > 0x7E) {
        return true;
    }
    const char c = static_cast<char>(byte);
    const bool query = c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    switch (set) {
        case EncodeSet::Query:
            return query;
        case EncodeSet::SpecialQuery:
            return query || c == '\'';
        case EncodeSet::Path:
            return query || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
        case EncodeSet::Userinfo:
            return query || c == '?' || c == '^' || c == '`' || c == '{' || c == '}' || c == '/' || c == ':' ||
                   c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') || c == '|';
    }
    // Reached only by a value outside the enumerators, for which encoding is the fallback.
    return true;
}

void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
    append_percent_encoded(out, text, [set](unsigned char byte) { return in_set(byte, set); });
}

// The input as the parser reads it: valid UTF-8, no C0 control or space at either end,
// no tab or line break anywhere.
std::string prepared_input(std::string_view raw) {
    const std::string text = decode_lossy(raw);
    std::string_view view = text;
    // The cast matters: where char is signed, a byte from 0x80 up would be negative, pass the test
    // and be trimmed as if it were a control character.
    while (!view.empty() && static_cast<unsigned char>(view.front()) <= 0x20) {
        view.remove_prefix(1);
    }
    while (!view.empty() && static_cast<unsigned char>(view.back()) <= 0x20) {
        view.remove_suffix(1);
    }
    std::string out;
    out.reserve(view.size());
    for (const char c : view) {
        if (c != '\t' && c != '\n' && c != '\r') {
            out += c;
        }
    }
    return out;
}

bool is_single_dot(std::string_view segment) {
    return segment == "." || ascii_lowercase(segment) == "%2e";
}

// The segment arrives already encoded, but its dots and any "%2e" are unchanged by that, so the
// plain, escaped and mixed spellings can be compared here in either case.
bool is_double_dot(std::string_view segment) {
    const std::string lower = ascii_lowercase(segment);
    return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// The path state from just after the authority: segments split at "/" and "\", dot
// segments resolved, each segment encoded; ends at "?", "#" or the end of the text.
std::string parse_path(std::string_view text, std::size_t& pos) {
    if (pos < text.size() && is_special_slash(text[pos])) {
        ++pos;
    }
    std::vector<std::string> segments;
    std::string buffer;
    // The end of the text counts as one more separator, so the last segment is handled like the
    // others. For "/a/b/../c" the list grows to a, b, drops b at "..", then gains c, giving
    // "/a/c". The loop breaks before its increment, so pos is left on the "?" or "#", or at the
    // text's size.
    for (;; ++pos) {
        const bool end = pos >= text.size() || text[pos] == '?' || text[pos] == '#';
        if (end || is_special_slash(text[pos])) {
            if (is_double_dot(buffer)) {
                // A ".." with nothing above it is ignored, so "/../a" gives "/a".
                if (!segments.empty()) {
                    segments.pop_back();
                }
                if (end) {
                    // A closing dot segment names a folder, so an empty segment keeps the slash:
                    // "/a/b/.." becomes "/a/". It also means the list is not empty at the end, and
                    // the path has at least its "/".
                    segments.emplace_back();
                }
            } else if (is_single_dot(buffer)) {
                if (end) {
                    segments.emplace_back();
                }
            } else {
                segments.push_back(std::move(buffer));
            }
            // The buffer may have been moved from, and clearing it gives it a known state for the
            // next segment.
            buffer.clear();
            if (end) {
                break;
            }
        } else {
            // Encoding byte by byte may split a code point, which does no harm because each byte
            // above 0x7E is encoded by itself.
            append_encoded(buffer, text.substr(pos, 1), EncodeSet::Path);
        }
    }
    std::string path;
    for (const std::string& segment : segments) {
        path += '/';
        path += segment;
    }
    return path;
}

expected<std::optional<std::uint16_t>, std::string> parse_port(std::string_view digits, std::uint16_t default_value) {
    if (digits.empty()) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (const char c : digits) {
        if (!is_ascii_digit(c)) {
            return url_failure(kBadPort);
        }
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked after each digit, so the value before a step is at most 65535 and the next is at
        // most 655359, well within 32 bits.
        if (value > kMaxPort) {
            return url_failure(kBadPort);
        }
    }
    if (value == default_value) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

}  // namespace

std::uint16_t default_port(const Url& url) {
    return url.scheme == "https" ? 443 : 80;
}

expected<Url, std::string> parse_url(std::string_view raw) {
    const std::string input = prepared_input(raw);
    if (input.empty() || !is_ascii_alpha(input.front())) {
        return url_failure(kNoBase);
    }
    std::size_t pos = 0;
    while (pos < input.size() && (is_ascii_alpha(input[pos]) || is_ascii_digit(input[pos]) || input[pos] == '+' ||
                                  input[pos] == '-' || input[pos] == '.')) {
        ++pos;
    }
    if (pos == input.size() || input[pos] != ':') {
        return url_failure(kNoBase);
    }
    Url url;
    url.scheme = ascii_lowercase(std::string_view(input).substr(0, pos));
    if (url.scheme != "http" && url.scheme != "https") {
        return url_failure(kSchemeNotAllowed);
    }
    ++pos;
    // Any number of "/" and "\" may stand between "http:" and the authority.
    while (pos < input.size() && is_special_slash(input[pos])) {
        ++pos;
    }

    const std::size_t authority_end = std::min(input.find_first_of("/\\?#", pos), input.size());
    std::string_view authority = std::string_view(input).substr(pos, authority_end - pos);
    pos = authority_end;
    // The last "@" ends the user information, and earlier ones are encoded into it: "a@b@host" has
    // the username "a%40b". Inside it the first ":" starts the password, so later colons belong to
    // the password.
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view userinfo = authority.substr(0, at);
        const std::size_t colon = userinfo.find(':');
        append_encoded(url.username, userinfo.substr(0, colon), EncodeSet::Userinfo);
        if (colon != std::string_view::npos) {
            append_encoded(url.password, userinfo.substr(colon + 1), EncodeSet::Userinfo);
        }
        authority.remove_prefix(at + 1);
    }

    // A ":" between brackets belongs to an IPv6 address, not to the port.
    std::size_t host_end = authority.size();
    bool inside_brackets = false;
    for (std::size_t i = 0; i < authority.size(); ++i) {
        if (authority[i] == '[') {
            inside_brackets = true;
        } else if (authority[i] == ']') {
            inside_brackets = false;
        } else if (authority[i] == ':' && !inside_brackets) {
            host_end = i;
            break;
        }
    }
    if (host_end == 0) {
        return url_failure(kEmptyHost);
    }
    auto host = parse_host(authority.substr(0, host_end));
    if (!host) {
        return unexpected(std::move(host.error()));
    }
    url.host = std::move(*host);
    if (host_end < authority.size()) {
        // The brackets of an IPv6 address stayed with the host, so what follows the ":" must be
        // digits alone. "[::1]:8080" passes "8080" here.
        auto port = parse_port(authority.substr(host_end + 1), default_port(url));
        if (!port) {
            return unexpected(std::move(port.error()));
        }
        url.port = *port;
    }

    // pos is passed by reference and comes back at the "?" or "#", or at the end, which is what
    // the query test below relies on.
    url.path = parse_path(input, pos);
    if (pos < input.size() && input[pos] == '?') {
        const std::size_t query_end = std::min(input.find('#', pos), input.size());
        url.query.emplace();
        append_encoded(*url.query, std::string_view(input).substr(pos + 1, query_end - pos - 1),
                       EncodeSet::SpecialQuery);
    }
    return url;
}

// A password without a username is written as ":pw@", while an empty password loses its colon, so
// "u:@h" comes back as "u@h".
std::string serialize(const Url& url) {
    std::string out = url.scheme + "://";
    if (!url.username.empty() || !url.password.empty()) {
        out += url.username;
        if (!url.password.empty()) {
            out += ':' + url.password;
        }
        out += '@';
    }
    out += url.host;
    if (url.port) {
        out += ':' + std::to_string(*url.port);
    }
    out += url.path;
    if (url.query) {
        out += '?' + *url.query;
    }
    return out;
}

}  // namespace tolvex
