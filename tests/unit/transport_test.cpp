#include "client/transport.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tolvex {
namespace {

TEST(RequestHeaders, AuthorizationContentTypeAndNoExpectInThatOrder) {
    struct Case {
        Method method;
        std::optional<std::string> credential;
        std::optional<std::string> body;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {Method::Get, std::nullopt, std::nullopt, {"Expect:"}},
        {Method::Get, "key", std::nullopt, {"authorization: Bearer key", "Expect:"}},
        // An empty credential is still sent.
        {Method::Get, "", std::nullopt, {"authorization: Bearer ", "Expect:"}},
        {Method::Get, "a\tb", std::nullopt, {"authorization: Bearer a\tb", "Expect:"}},
        // A bodiless write says it has no content type rather than gain a form one.
        {Method::Post, std::nullopt, std::nullopt, {"Content-Type:", "Expect:"}},
        {Method::Put, std::nullopt, std::nullopt, {"Content-Type:", "Expect:"}},
        {Method::Delete, "key", std::nullopt, {"authorization: Bearer key", "Content-Type:", "Expect:"}},
        {Method::Post, "key", "{}", {"authorization: Bearer key", "content-type: application/json", "Expect:"}},
        {Method::Put, std::nullopt, "", {"content-type: application/json", "Expect:"}},
        {Method::Delete, std::nullopt, "[]", {"content-type: application/json", "Expect:"}},
    };
    for (const Case& c : cases) {
        const auto lines = request_headers(Request{c.method, "http://h/x", c.credential, c.body});
        ASSERT_TRUE(lines.has_value()) << c.credential.value_or("(none)");
        EXPECT_EQ(*lines, c.lines) << c.credential.value_or("(none)");
    }
}

TEST(RequestHeaders, RefusesACredentialWithAControlCharacter) {
    for (const std::string credential : {"key\r\nx-injected: 1", "key\n", "\rkey", "k\x01y", "k\x1fy", "key\x7f"}) {
        const auto lines = request_headers(Request{Method::Get, "http://h/x", credential, std::nullopt});
        ASSERT_FALSE(lines.has_value()) << credential;
        EXPECT_EQ(lines.error().message(), "builder error");
        EXPECT_EQ(lines.error().causes(), std::vector<std::string>{"failed to parse header value"});
    }
}

}  // namespace
}  // namespace tolvex
