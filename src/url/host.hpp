#pragma once

// The WHATWG URL Standard's host parser for http and https: domains (with IDNA for
// non-ASCII ones), IPv4 addresses in every form the standard reads, and IPv6 addresses.

#include <string>
#include <string_view>

#include "util/expected.hpp"

namespace tolvex {

// A URL that cannot be parsed, for `reason` in the words of the URL parsers' errors.
inline unexpected<std::string> url_failure(std::string_view reason) {
    return unexpected<std::string>(std::string(reason));
}

// The serialised host of a non-empty `input` (percent-encoded as in a URL), or the
// reason it is no host: a lower-case ASCII domain, dotted IPv4, or "[" compressed IPv6 "]".
expected<std::string, std::string> parse_host(std::string_view input);

}  // namespace tolvex
