#pragma once

// The one way a request URL reaches libcurl: read by the WHATWG rules first, so that
// libcurl's own URL parser never decides where a request goes.

#include <string>
#include <string_view>
#include <vector>

#include <curl/curl.h>

#include "util/expected.hpp"

namespace tolvex {

// A request URL as handed to libcurl, and as messages show it: with a password in the
// URL replaced by "***", so that a report never shows a secret.
struct RequestUrl {
    std::string text;
    std::string shown;
};

// Loads the WHATWG serialisation of `joined` into `handle` and gives it back, or the
// reason it cannot be requested; a text that libcurl reads differently is refused.
expected<RequestUrl, std::string> load_request_url(CURLU* handle, std::string_view joined);

// Whether `handle` names the scheme, host, port, path, query and credentials that `joined`
// does by the WHATWG rules (false too when `joined` is no URL).
bool curl_reads_the_same(CURLU* handle, std::string_view joined);

// `text`, a message from libcurl, with "***" in place of the password of every URL in it
// and of every URL in `proxies`, which a message may quote without a scheme.
std::string hide_passwords(std::string_view text, const std::vector<std::string>& proxies);

// The proxies the environment names for http and https, as libcurl reads them.
std::vector<std::string> proxy_variables();

}  // namespace tolvex
