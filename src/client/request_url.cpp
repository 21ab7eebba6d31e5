#include "client/request_url.hpp"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>

#include "url/url.hpp"

namespace tolvex {
namespace {

// libcurl leaves dot segments alone: the WHATWG parser has already resolved them, and a
// "%2e" that survived it is data, not a step up.
constexpr unsigned int kCurlUrlFlags = CURLU_PATH_AS_IS;

struct CurlText {
    char* text = nullptr;
    ~CurlText() { curl_free(text); }
};

// One part as libcurl reads it, or nothing when libcurl has none.
std::optional<std::string> curl_part(CURLU* handle, CURLUPart part, unsigned int flags = 0) {
    CurlText value;
    if (curl_url_get(handle, part, &value.text, flags) != CURLUE_OK || value.text == nullptr) {
        return std::nullopt;
    }
    return std::string(value.text);
}

std::optional<std::string> non_empty(std::string text) {
    return text.empty() ? std::nullopt : std::optional<std::string>(std::move(text));
}

// Whether libcurl will connect where the WHATWG parser says and ask for the same target.
bool reads_the_same(CURLU* handle, const Url& url) {
    const std::string port = std::to_string(url.port.value_or(default_port(url)));
    // libcurl keeps no empty query: "/x?" asks for "/x", the same resource.
    const std::optional<std::string> query = url.query && !url.query->empty() ? url.query : std::nullopt;
    return curl_part(handle, CURLUPART_SCHEME) == url.scheme && curl_part(handle, CURLUPART_HOST) == url.host &&
           curl_part(handle, CURLUPART_PORT, CURLU_DEFAULT_PORT) == port &&
           curl_part(handle, CURLUPART_PATH) == url.path &&
           non_empty(curl_part(handle, CURLUPART_QUERY).value_or("")) == query &&
           non_empty(curl_part(handle, CURLUPART_USER).value_or("")) == non_empty(url.username) &&
           non_empty(curl_part(handle, CURLUPART_PASSWORD).value_or("")) == non_empty(url.password);
}

}  // namespace

expected<RequestUrl, std::string> load_request_url(CURLU* handle, std::string_view joined) {
    const auto url = parse_url(joined);
    if (!url) {
        return unexpected(url.error());
    }
    std::string text = serialize(*url);
    if (const CURLUcode code = curl_url_set(handle, CURLUPART_URL, text.c_str(), kCurlUrlFlags); code != CURLUE_OK) {
        return unexpected(std::string(curl_url_strerror(code)));
    }
    if (!reads_the_same(handle, *url)) {
        return unexpected(std::string("URL is read differently by the HTTP client"));
    }
    Url shown = *url;
    if (!shown.password.empty()) {
        shown.password = "***";
    }
    return RequestUrl{std::move(text), serialize(shown)};
}

bool curl_reads_the_same(CURLU* handle, std::string_view joined) {
    const auto url = parse_url(joined);
    return url && reads_the_same(handle, *url);
}

std::string hide_passwords(std::string_view text, const std::vector<std::string>& proxies) {
    // Each span of `text` that may hold "user:password@": the rest of a word after "://",
    // and every quoted proxy. A message ends a URL with a blank or a quote; past a '/' a
    // password may still go on, so the span runs to the word's end and its last '@'.
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    constexpr std::string_view kEnds = " \t\r\n'\"<>";
    for (std::size_t at = text.find("://"); at != std::string_view::npos; at = text.find("://", at + 3)) {
        const std::size_t start = at + 3;
        spans.emplace_back(start, std::min(text.find_first_of(kEnds, start), text.size()));
    }
    for (const std::string& proxy : proxies) {
        const std::size_t scheme = proxy.find("://");
        const std::size_t skip = scheme == std::string::npos ? 0 : scheme + 3;
        for (std::size_t at = proxy.empty() ? std::string_view::npos : text.find(proxy); at != std::string_view::npos;
             at = text.find(proxy, at + 1)) {
            spans.emplace_back(at + skip, at + proxy.size());
        }
    }
    // A password's bytes, each marked to be left out.
    std::vector<bool> hidden(text.size(), false);
    for (const auto& [start, end] : spans) {
        const std::string_view span = text.substr(start, end - start);
        const std::size_t at_sign = span.rfind('@');
        const std::size_t colon = span.substr(0, at_sign == std::string_view::npos ? 0 : at_sign).find(':');
        if (at_sign == std::string_view::npos || colon == std::string_view::npos || colon + 1 == at_sign) {
            continue;
        }
        std::fill(hidden.begin() + static_cast<std::ptrdiff_t>(start + colon + 1),
                  hidden.begin() + static_cast<std::ptrdiff_t>(start + at_sign), true);
    }
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!hidden[i]) {
            out += text[i];
        } else if (i == 0 || !hidden[i - 1]) {
            out += "***";
        }
    }
    return out;
}

std::vector<std::string> proxy_variables() {
    std::vector<std::string> values;
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        if (const char* value = std::getenv(name); value != nullptr && *value != '\0') {
            values.emplace_back(value);
        }
    }
    return values;
}

}  // namespace tolvex
