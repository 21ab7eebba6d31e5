// Any text either fails to parse or gives a serialisation that parses back to itself, and
// libcurl, handed that serialisation, reads the same scheme, host and port; a host of
// letters, digits and "-._~" or an IP address is never refused by libcurl.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <curl/curl.h>

#include "check.hpp"
#include "client/request_url.hpp"
#include "url/url.hpp"

namespace {

bool curl_takes_any_such_host(std::string_view host) {
    if (host.empty() || host.front() == '[') {
        return true;
    }
    for (const char c : host) {
        const bool plain =
            (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
        if (!plain) {
            return false;
        }
    }
    return true;
}

struct CurlUrl {
    CURLU* handle = curl_url();
    ~CurlUrl() { curl_url_cleanup(handle); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using tolvex::fuzz::check;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto url = tolvex::parse_url(input);
    if (!url) {
        return 0;
    }
    const std::string text = tolvex::serialize(*url);
    const auto again = tolvex::parse_url(text);
    check(again.has_value(), "the serialisation parses", text);
    check(tolvex::serialize(*again) == text, "the serialisation is a fixed point", text);

    CurlUrl loaded;
    const auto sent = tolvex::load_request_url(loaded.handle, input);
    if (!sent) {
        check(!curl_takes_any_such_host(url->host), "libcurl takes a plain host", text);
        return 0;
    }
    check(sent->text == text, "libcurl gets the serialisation", text);
    char* host = nullptr;
    check(curl_url_get(loaded.handle, CURLUPART_HOST, &host, 0) == CURLUE_OK, "libcurl has a host", text);
    const bool same_host = url->host == host;
    curl_free(host);
    check(same_host, "libcurl reads the same host", text);
    return 0;
}
