#pragma once

// Request URLs read by the WHATWG URL Standard's basic URL parser, so that the host a
// request goes to is the one that standard gives, whatever another parser would make of
// the same text. Standard library only, and libidn2 for non-ASCII domains.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/expected.hpp"

namespace tolvex {

// An absolute http or https URL in the parts its serialisation is made of.
struct Url {
    std::string scheme;                 // "http" or "https"
    std::string username;               // percent-encoded, possibly empty
    std::string password;               // percent-encoded, possibly empty
    std::string host;                   // lower-case ASCII domain, dotted IPv4, or "[" IPv6 "]"
    std::optional<std::uint16_t> port;  // absent for the scheme's default port
    std::string path;                   // starts with "/", no "." or ".." segments left
    std::optional<std::string> query;   // without its "?"
};

// The scheme's default port (80 or 443), for readers that want one in every URL.
std::uint16_t default_port(const Url& url);

// Parses `input` as an absolute URL with no base, failing with the reason in the words
// users of WHATWG-based clients know. Only http and https are parsed: any other scheme
// fails with "URL scheme is not allowed". The fragment is dropped, as it is never sent.
expected<Url, std::string> parse_url(std::string_view input);

// The WHATWG serialisation; parsing it again gives the same URL.
std::string serialize(const Url& url);

}  // namespace tolvex
