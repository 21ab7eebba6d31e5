#include "url/url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/request_url.hpp"

namespace tolvex {
namespace {

// An input and the WHATWG serialisation it gives (fragment left out), or the reason it fails.
struct UrlCase {
    std::string input;
    std::string serialised;  // empty: fails
    std::string reason;
};

void check_cases(const std::vector<UrlCase>& cases) {
    for (const UrlCase& c : cases) {
        const auto url = parse_url(c.input);
        if (c.serialised.empty()) {
            ASSERT_FALSE(url.has_value()) << c.input << " gave " << serialize(*url);
            EXPECT_EQ(url.error(), c.reason) << c.input;
            continue;
        }
        ASSERT_TRUE(url.has_value()) << c.input << ": " << url.error();
        const std::string text = serialize(*url);
        EXPECT_EQ(text, c.serialised) << c.input;
        // The serialisation is a fixed point: parsing it again changes nothing.
        const auto again = parse_url(text);
        ASSERT_TRUE(again.has_value()) << text;
        EXPECT_EQ(serialize(*again), text);
    }
}

TEST(Url, TrimsBlanksAndControlsAtTheEndsAndDropsTabsAndLineBreaks) {
    check_cases({
        {" \t\x01http://Example.COM/a\x1f ", "http://example.com/a", ""},
        {"ht\ttp://ex\nample.com/p\ra\tth", "http://example.com/path", ""},
        {"http://h:80\n80/x", "http://h:8080/x", ""},
        {"http://h/ a ", "http://h/%20a", ""},
        {"http://h/a\x7f", "http://h/a%7F", ""},
        {" \x01 ", "", "relative URL without a base"},
    });
}

TEST(Url, SchemeDecidesWhetherThereIsAUrlToRequest) {
    check_cases({
        {"HTTP://h", "http://h/", ""},
        {"HtTpS://h:443/", "https://h/", ""},
        {"", "", "relative URL without a base"},
        {"/stats", "", "relative URL without a base"},
        {"localhost/x", "", "relative URL without a base"},
        {"127.0.0.1:8080/x", "", "relative URL without a base"},
        {"http", "", "relative URL without a base"},
        {"localhost:1/stats", "", "URL scheme is not allowed"},
        {"ftp://127.0.0.1/", "", "URL scheme is not allowed"},
        {"file:///etc/passwd", "", "URL scheme is not allowed"},
        {"https+x://h/", "", "URL scheme is not allowed"},
    });
}

TEST(Url, BackslashesAndExtraSlashesAreSlashes) {
    check_cases({
        {"http:h/a", "http://h/a", ""},
        {"http:/h", "http://h/", ""},
        {"http:\\\\h\\a\\b", "http://h/a/b", ""},
        {"http:////h//a", "http://h//a", ""},
        {"http://127.0.0.2:18180\\@127.0.0.1:18181/kv", "http://127.0.0.2:18180/@127.0.0.1:18181/kv", ""},
        {"http://u\\:p@127.0.0.1/", "http://u/:p@127.0.0.1/", ""},
        {"http://127.0.0.1:1\\:p@127.0.0.2/", "http://127.0.0.1:1/:p@127.0.0.2/", ""},
    });
}

TEST(Url, UserinfoIsBeforeTheLastAtSignAndEncoded) {
    check_cases({
        {"http://u:p@h/", "http://u:p@h/", ""},
        {"http://:@h", "http://h/", ""},
        {"http://u:@h", "http://u@h/", ""},
        {"http://:p@h", "http://:p@h/", ""},
        {"http://a@b@h/", "http://a%40b@h/", ""},
        {"http://a:b@c@h/", "http://a:b%40c@h/", ""},
        {"http://u:p:q@h", "http://u:p%3Aq@h/", ""},
        {"http://h:80@127.0.0.1/", "http://h:80@127.0.0.1/", ""},
        {"http://u p\"<>`{}|^;=[]\xc3\xa9%41!$&'()*+,~@h/",
         "http://u%20p%22%3C%3E%60%7B%7D%7C%5E%3B%3D%5B%5D%C3%A9%41!$&'()*+,~@h/", ""},
        {"http://u@", "", "empty host"},
        {"http://u@/x", "", "empty host"},
        {"http://u@:80/", "", "empty host"},
        {"http://", "", "empty host"},
        {"http://?q", "", "empty host"},
        {"http://:80/", "", "empty host"},
    });
}

TEST(Url, Ipv4AddressesInEveryWrittenFormAreNormalised) {
    check_cases({
        {"http://127.0.0.1./", "http://127.0.0.1/", ""},
        {"http://0x7f.1/", "http://127.0.0.1/", ""},
        {"http://0X7F.0.0.01/", "http://127.0.0.1/", ""},
        {"http://2130706433/", "http://127.0.0.1/", ""},
        {"http://017700000001/", "http://127.0.0.1/", ""},
        {"http://127%2E0.0.1/", "http://127.0.0.1/", ""},
        {"http://127.0.0.0x/", "http://127.0.0.0/", ""},
        {"http://192.168.257/", "http://192.168.1.1/", ""},
        {"http://4294967295/", "http://255.255.255.255/", ""},
        {"http://0/", "http://0.0.0.0/", ""},
        {"http://09.example/", "http://09.example/", ""},
        {"http://example.1a/", "http://example.1a/", ""},
        {"http://127.0.0.256/", "", "invalid IPv4 address"},
        {"http://08.0.0.1/", "", "invalid IPv4 address"},
        {"http://256.0.0.1/", "", "invalid IPv4 address"},
        {"http://4294967296/", "", "invalid IPv4 address"},
        {"http://0x100000000/", "", "invalid IPv4 address"},
        {"http://999999999999999999999999999/", "", "invalid IPv4 address"},
        {"http://1.2.3.4.5/", "", "invalid IPv4 address"},
        {"http://1..2/", "", "invalid IPv4 address"},
        {"http://foo.09/", "", "invalid IPv4 address"},
        {"http://foo.0x/", "", "invalid IPv4 address"},
        {"http://1.2.3.09./", "", "invalid IPv4 address"},
    });
}

TEST(Url, Ipv6AddressesAreCompressedAndZonesRefused) {
    check_cases({
        {"http://[::1]/", "http://[::1]/", ""},
        {"http://[0:0:0:0:0:0:0:1]:8080", "http://[::1]:8080/", ""},
        {"http://[2001:DB8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/", ""},
        {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/", ""},
        {"http://[1:2:3:4:5:6:7::]/", "http://[1:2:3:4:5:6:7:0]/", ""},
        {"http://[::ffff:127.0.0.1]/", "http://[::ffff:7f00:1]/", ""},
        {"http://[0000:0::00:0]/", "http://[::]/", ""},
        {"http://[::1%25lo]/", "", "invalid IPv6 address"},
        {"http://[fe80::1%eth0]/", "", "invalid IPv6 address"},
        {"http://[::1/", "", "invalid IPv6 address"},
        {"http://[::1]x/", "", "invalid IPv6 address"},
        {"http://[]/", "", "invalid IPv6 address"},
        {"http://[1:2:3:4:5:6:7:8:9]/", "", "invalid IPv6 address"},
        {"http://[1::2::3]/", "", "invalid IPv6 address"},
        {"http://[:1]/", "", "invalid IPv6 address"},
        {"http://[12345::]/", "", "invalid IPv6 address"},
        {"http://[::1.2.3.04]/", "", "invalid IPv6 address"},
        {"http://[::1.2.3]/", "", "invalid IPv6 address"},
        {"http://[1:2:3:4:5:6:7:1.2.3.4]/", "", "invalid IPv6 address"},
        {"http://[::1]:99999/", "", "invalid port number"},
        {"http://x[::1]/", "", "invalid domain character"},
    });
}

TEST(Url, DomainsAreLowerCasedDecodedAndCheckedForForbiddenCharacters) {
    check_cases({
        {"http://EXAMPLE.com./", "http://example.com./", ""},
        {"http://ex%41mple.com/", "http://example.com/", ""},
        {"http://a*b_c.invalid/", "http://a*b_c.invalid/", ""},
        {"http://a<b/", "", "invalid domain character"},
        {"http://a%3Cb/", "", "invalid domain character"},
        {"http://a%00b/", "", "invalid domain character"},
        {"http://a b/", "", "invalid domain character"},
        {"http://a%b/", "", "invalid domain character"},
        {"http://a%25b/", "", "invalid domain character"},
        {"http://a|b/", "", "invalid domain character"},
        {"http://a^b/", "", "invalid domain character"},
        {"http://a%2Fb/", "", "invalid domain character"},
        // Every other forbidden character, percent-encoded so that only the decoded host holds it.
        {"http://a%23b/", "", "invalid domain character"},
        {"http://a%3Ab/", "", "invalid domain character"},
        {"http://a%3Eb/", "", "invalid domain character"},
        {"http://a%3Fb/", "", "invalid domain character"},
        {"http://a%40b/", "", "invalid domain character"},
        {"http://a%5Bb/", "", "invalid domain character"},
        {"http://a%5Cb/", "", "invalid domain character"},
        {"http://a%5Db/", "", "invalid domain character"},
        {"http://a%5Eb/", "", "invalid domain character"},
        {"http://a%7Cb/", "", "invalid domain character"},
    });
}

TEST(Url, NonAsciiDomainsGoThroughIdna) {
    check_cases({
        {"http://B\xc3\xbc"
         "cher.de/",
         "http://xn--bcher-kva.de/", ""},
        {"http://%C3%BC/", "http://xn--tda/", ""},
        {"http://XN--BCHER-KVA.de/", "http://xn--bcher-kva.de/", ""},
        // Non-transitional: sharp s is kept, not mapped to "ss".
        {"http://fa\xc3\x9f.de/", "http://xn--fa-hia.de/", ""},
        // Full-width digits and full stops are mapped, and then the result is an IPv4 address.
        {"http://\xef\xbc\x91\xef\xbc\x92\xef\xbc\x97\xef\xbc\x8e\xef\xbc\x90\xef\xbc\x8e\xef\xbc\x90\xef\xbc\x8e"
         "\xef\xbc\x91/",
         "http://127.0.0.1/", ""},
        {"http://\xc3\xbc.1/", "", "invalid IPv4 address"},
        {"http://xn--/", "", "invalid international domain name"},
        {"http://%FF/", "", "invalid international domain name"},
        {"http://\xc2\xad/", "", "invalid international domain name"},
        // U+2100 maps to "a/c".
        {"http://\xe2\x84\x80/", "", "invalid domain character"},
        // The standard accepts this one (xn--n3h.net); libidn2's IDNA2008 rules do not.
        {"http://\xe2\x98\x83.net/", "", "invalid international domain name"},
    });
}

TEST(Url, PortsAreDigitsUpTo65535WithoutTheDefault) {
    check_cases({
        {"http://h:80/", "http://h/", ""},
        {"https://h:443", "https://h/", ""},
        {"https://h:80/", "https://h:80/", ""},
        {"http://h:0080", "http://h/", ""},
        {"http://h:/", "http://h/", ""},
        {"http://h:0", "http://h:0/", ""},
        {"http://h:65535", "http://h:65535/", ""},
        {"http://h:65536", "", "invalid port number"},
        {"http://h:99999999999999999999", "", "invalid port number"},
        {"http://h:8o", "", "invalid port number"},
        {"http://h:-1", "", "invalid port number"},
        {"http://h:1:2", "", "invalid port number"},
        {"http://h: 80/", "", "invalid port number"},
    });
}

TEST(Url, PathsAreEncodedAndDotSegmentsResolved) {
    check_cases({
        {"http://h/a/./b/../c", "http://h/a/c", ""},
        {"http://h/a/%2e/b/%2E%2e/c", "http://h/a/c", ""},
        {"http://h/a/.%2E/../", "http://h/", ""},
        {"http://h/..", "http://h/", ""},
        {"http://h/a/..", "http://h/", ""},
        {"http://h/a/.", "http://h/a/", ""},
        {"http://h/a/...", "http://h/a/...", ""},
        {"http://h/..%2f", "http://h/..%2f", ""},
        {"http://h/a\\b", "http://h/a/b", ""},
        {"http://h/api//stats", "http://h/api//stats", ""},
        {"http://h/a b\"<>`{}^|", "http://h/a%20b%22%3C%3E%60%7B%7D%5E|", ""},
        {"http://h/\xc3\xa9%zz%41", "http://h/%C3%A9%zz%41", ""},
        {std::string("http://h/a\0b", 12), "http://h/a%00b", ""},
    });
}

TEST(Url, QueriesAreEncodedAndFragmentsDropped) {
    check_cases({
        {"http://h/p?a b'\"<>`{}#frag", "http://h/p?a%20b%27%22%3C%3E`{}", ""},
        {"http://h?q", "http://h/?q", ""},
        {"http://h/p?", "http://h/p?", ""},
        {"http://h/p?a?b/c\\d", "http://h/p?a?b/c\\d", ""},
        {"http://h/p#x?y", "http://h/p", ""},
        {"http://127.0.0.1:1#@127.0.0.2/stats", "http://127.0.0.1:1/", ""},
    });
}

TEST(RequestUrl, LibcurlGetsTheWhatwgTextOrNothing) {
    const std::vector<UrlCase> cases = {
        {"http://127.0.0.2:18180\\@127.0.0.1:18181/kv", "http://127.0.0.2:18180/@127.0.0.1:18181/kv", ""},
        {"HTTP://u:p@0x7f.1:8080/a/../b?c d", "http://u:p@127.0.0.1:8080/b?c%20d", ""},
        {"https://[0::1]/x/%2e%2e/y", "https://[::1]/y", ""},
        {"http://h/p?", "http://h/p?", ""},
        {"http://h/a/%2e%2E/", "http://h/", ""},
        {"http://h/%2e./x", "http://h/x", ""},
        {"http://h/a%2e%2e", "http://h/a%2e%2e", ""},
        {"http://[fe80::1%25lo]/", "", "invalid IPv6 address"},
        // Names the standard takes but libcurl refuses: nothing is sent.
        {"http://a*b.invalid/", "", "Bad hostname"},
        {"http://a{b.invalid/", "", "Bad hostname"},
    };
    for (const UrlCase& c : cases) {
        CURLU* handle = curl_url();
        const auto loaded = load_request_url(handle, c.input);
        if (c.serialised.empty()) {
            ASSERT_FALSE(loaded.has_value()) << c.input;
            EXPECT_EQ(loaded.error(), c.reason) << c.input;
        } else {
            ASSERT_TRUE(loaded.has_value()) << c.input << ": " << loaded.error();
            EXPECT_EQ(loaded->text, c.serialised);
            // Messages show every URL as it is requested, but never its password.
            EXPECT_EQ(loaded->shown,
                      c.input.starts_with("HTTP://u:p@") ? "http://u:***@127.0.0.1:8080/b?c%20d" : c.serialised);
            char* text = nullptr;
            ASSERT_EQ(curl_url_get(handle, CURLUPART_URL, &text, 0), CURLUE_OK);
            const std::string curl_text = text;
            curl_free(text);
            // libcurl keeps no empty query; everything else comes back as given.
            EXPECT_EQ(curl_text,
                      c.serialised.back() == '?' ? c.serialised.substr(0, c.serialised.size() - 1) : c.serialised);
        }
        curl_url_cleanup(handle);
    }
}

TEST(RequestUrl, AHandleThatReadsAnyPartDifferentlyIsCaught) {
    const std::string joined = "http://u:p@h:8080/p?q";
    const std::vector<std::pair<std::string, bool>> cases = {
        {"http://u:p@h:8080/p?q", true},  {"https://u:p@h:8080/p?q", false}, {"http://u:p@g:8080/p?q", false},
        {"http://u:p@h:8081/p?q", false}, {"http://u:p@h/p?q", false},       {"http://u:p@h:8080/P?q", false},
        {"http://u:p@h:8080/p?r", false}, {"http://u:p@h:8080/p", false},    {"http://v:p@h:8080/p?q", false},
        {"http://u:x@h:8080/p?q", false}, {"http://u@h:8080/p?q", false},
    };
    for (const auto& [read, same] : cases) {
        CURLU* handle = curl_url();
        ASSERT_EQ(curl_url_set(handle, CURLUPART_URL, read.c_str(), CURLU_PATH_AS_IS), CURLUE_OK) << read;
        EXPECT_EQ(curl_reads_the_same(handle, joined), same) << read;
        curl_url_cleanup(handle);
    }
}

TEST(RequestUrl, PasswordsInLibcurlsMessagesAreHidden) {
    const std::vector<std::string> proxies = {"user:SECRET@proxy.example:3128", "http://a:b@[::1"};
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Unsupported proxy syntax in 'http://user:SECRET@[::1'", "Unsupported proxy syntax in 'http://user:***@[::1'"},
        {"Unsupported proxy syntax in 'http://a:b@[::1'", "Unsupported proxy syntax in 'http://a:***@[::1'"},
        // A proxy quoted without its scheme is known from the environment.
        {"Unsupported proxy syntax in 'user:SECRET@proxy.example:3128'",
         "Unsupported proxy syntax in 'user:***@proxy.example:3128'"},
        // A password with a slash or an at sign goes on to the last at sign of the word.
        {"bad 'https://u:pa/ss@word@host/x' here", "bad 'https://u:***@host/x' here"},
        {"socks5://u:p@h and http://v:q@k", "socks5://u:***@h and http://v:***@k"},
        // Nothing to hide.
        {"Could not resolve proxy: proxy.example", "Could not resolve proxy: proxy.example"},
        {"http://user@h/ and http://h/a:b and http://:@h", "http://user@h/ and http://h/a:b and http://:@h"},
        {"ends with ://", "ends with ://"},
    };
    for (const auto& [message, shown] : cases) {
        EXPECT_EQ(hide_passwords(message, proxies), shown) << message;
    }
}

}  // namespace
}  // namespace tolvex
