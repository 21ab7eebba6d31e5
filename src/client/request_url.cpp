#include "client/request_url.hpp"

#include <memory>
#include <optional>

#include "util/url.hpp"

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
bool curl_reads_the_same(CURLU* handle, const Url& url) {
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
    if (!curl_reads_the_same(handle, *url)) {
        return unexpected(std::string("URL is read differently by the HTTP client"));
    }
    Url shown = *url;
    if (!shown.password.empty()) {
        shown.password = "***";
    }
    return RequestUrl{std::move(text), serialize(shown)};
}

}  // namespace tolvex
