/*
 * Checks the client's work around a request, with no server needed: joining the base URL and path,
 * judging a finished response, and refusing what cannot be sent. Responses are built by hand and
 * given to the static `check`, while the `send` cases expect an error from building the request.
 * The last two tests cover `parse_value_arg`, which turns a command-line word into the JSON value
 * to send, or fails when it is nested too deep.
 */
#include "client/client.hpp"

#include <gtest/gtest.h>

#include "commands/request.hpp"

namespace tolvex {
namespace {

TEST(ClientUrl, DropsTrailingSlashesOfTheBaseOnly) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://h", "https://h/stats"},
        {"https://h/", "https://h/stats"},
        {"https://h///", "https://h/stats"},
        {"https://h/api/", "https://h/api/stats"},
        {"https://h/ ", "https://h/ /stats"},
        {"", "/stats"},
        {"///", "/stats"},
    };
    for (const auto& [base, expected] : cases) {
        EXPECT_EQ(Client(base).url("/stats"), expected) << base;
    }
}

// The limits are tested on both sides: 199 and 300 fail, 200 and 299 pass. The message is the
// status, its text and the trimmed body, joined by spaces, so an empty body leaves a space at the
// end, as in "404 Not Found ". Trimming also removes the non-breaking and ideographic spaces
// around "teapot", and the invalid byte 0xff is replaced by U+FFFD.
TEST(ClientCheck, FailsOutside2xxWithTheStatusTextAndTrimmedBody) {
    struct Case {
        long status;
        std::string body;
        std::string message;  // empty: passes
    };
    const std::vector<Case> cases = {
        {200, "x", ""},
        {204, "", ""},
        {299, "", ""},
        {404, "", "404 Not Found "},
        {404, " \n\t ", "404 Not Found "},
        {403, "  admin owner_key required\n", "403 Forbidden admin owner_key required"},
        {499, "x", "499 <unknown status code> x"},
        {304, "", "304 Not Modified "},
        {500, "bad \xff byte", "500 Internal Server Error bad \xef\xbf\xbd byte"},
        {418, "\xc2\xa0teapot\xe3\x80\x80", "418 I'm a teapot teapot"},
        {203, "", ""},
        {199, "", "199 <unknown status code> "},
        {300, "", "300 Multiple Choices "},
    };
    for (const Case& c : cases) {
        // `false` and nullopt describe a body that was read to its end, so no note about missing
        // bytes is expected.
        auto checked = Client::check(Response{c.status, c.body, false, std::nullopt});
        if (c.message.empty()) {
            ASSERT_TRUE(checked.has_value()) << c.status;
            EXPECT_EQ(checked->body, c.body);
        } else {
            ASSERT_FALSE(checked.has_value()) << c.status;
            EXPECT_EQ(checked.error().message(), c.message);
            EXPECT_TRUE(checked.error().causes().empty());
        }
    }
}

// A character split by the cut is dropped and counted: "page \xc3" ends in the first byte of a
// two-byte character, so 10 unread bytes plus that one make 11. The complete euro sign in the
// third case is kept. Without a known count the note just says "and more", and a blank body adds
// no second space before it.
TEST(ClientCheck, ACutBodySaysHowMuchWasNotShown) {
    const std::vector<std::pair<Response, std::string>> cases = {
        {{500, "page \xc3", true, 10}, "500 Internal Server Error page (and 11 more bytes, not shown)"},
        {{503, "  \n", true, std::nullopt}, "503 Service Unavailable (and more, not shown)"},
        {{400, "bad \xe2\x82\xac", true, std::nullopt}, "400 Bad Request bad \xe2\x82\xac (and more, not shown)"},
    };
    for (const auto& [response, message] : cases) {
        const auto checked = Client::check(response);
        ASSERT_FALSE(checked.has_value());
        EXPECT_EQ(checked.error().message(), message);
    }
}

// The general message is the same for the cases here and the reason stands in the causes. A line
// break in the credential has to be refused, because in a header it would end the line and begin
// another.
TEST(ClientSend, RefusesWhatCannotBeSentBeforeConnecting) {
    const std::vector<std::tuple<std::string, std::optional<std::string>, std::string>> cases = {
        {"", std::nullopt, "relative URL without a base"},
        {"localhost:1", std::nullopt, ""},
        {"http://127.0.0.1:99999", std::nullopt, "invalid port number"},
        {"ftp://127.0.0.1", std::nullopt, "URL scheme is not allowed"},
        {"http://127.0.0.1:1", std::string("key\r\nx-injected: 1"), "failed to parse header value"},
        {"http://127.0.0.1:1", std::string("key\n"), "failed to parse header value"},
    };
    for (const auto& [base, credential, cause] : cases) {
        auto sent = Client(base).send(Method::Get, "/stats", credential, nullptr);
        ASSERT_FALSE(sent.has_value()) << base;
        EXPECT_EQ(sent.error().message(), "builder error") << base;
        // An empty `cause` leaves the reason unchecked; "localhost:1" still has to fail with
        // "builder error".
        if (!cause.empty()) {
            EXPECT_EQ(sent.error().causes(), std::vector<std::string>{cause}) << base;
        }
    }
}

// Text that is not complete JSON is kept exactly, spaces included: "007" is not a JSON number, so
// it stays a string, while " 7 " becomes the number 7. Quotes force a string, so "\"7\"" gives the
// text 7.
TEST(ParseValueArg, JsonWhenItIsJsonElseTheText) {
    const std::vector<std::pair<std::string, Json>> cases = {
        {"42", 42},
        {"true", true},
        {" 7 ", 7},
        {"{\"b\":1,\"a\":[null]}", Json{{"a", {nullptr}}, {"b", 1}}},
        {"hello", "hello"},
        {"", ""},
        {"\"7\"", "7"},
        {"12abc", "12abc"},
        {"007", "007"},
        {"null", nullptr},
        {" padded text ", " padded text "},
        {"[1, 2", "[1, 2"},
        {"1.5", 1.5},
        // Brackets that are not JSON stay text however many there are.
        {std::string(5000, '[') + "x", std::string(5000, '[') + "x"},
        {"\"" + std::string(5000, '[') + "\"", std::string(5000, '[')},
    };
    for (const auto& [text, expected] : cases) {
        // A failed result does not compare equal to a value, so an error fails this check without
        // a separate one before it.
        EXPECT_EQ(parse_value_arg(text), expected) << text;
    }
}

// Tests both sides of the limit, 1000 and 1001, and then a depth at which a parser using one call
// per level could run out of stack. The limit concerns valid JSON: the 5000 brackets in the
// previous test are text or sit inside a string, and are accepted.
TEST(ParseValueArg, RefusesJsonNestedPastTheLimitAndTakesItUpToIt) {
    // nested(2) gives "[[]]": arrays that are complete, so depth is the sole reason to refuse
    // them.
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(parse_value_arg(nested(1000)).has_value());
    for (const std::size_t depth : {1001, 200000}) {
        auto value = parse_value_arg(nested(depth));
        ASSERT_FALSE(value.has_value()) << depth;
        EXPECT_EQ(value.error().message(), "the value is nested more than 1000 levels deep, too deep to send");
    }
}

}  // namespace
}  // namespace tolvex
