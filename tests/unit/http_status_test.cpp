/*
 * Checks the text shown for an HTTP status code and which codes count as success, with a single
 * table that feeds both functions.
 */
#include "client/http_status.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvex {
namespace {

TEST(HttpStatus, TextAndSuccessOfACode) {
    struct Case {
        long status;
        std::string text;
        bool success;
    };
    // Success is the range from 200 to 299, tested on both sides of each edge, and does not depend
    // on the code having a name: 299 has none and succeeds. Codes no server sends, such as 0 and
    // -1, still get a text.
    const std::vector<Case> cases = {
        {100, "100 Continue", false},
        {199, "199 <unknown status code>", false},
        {200, "200 OK", true},
        {203, "203 Non Authoritative Information", true},
        {299, "299 <unknown status code>", true},
        {300, "300 Multiple Choices", false},
        {418, "418 I'm a teapot", false},
        {511, "511 Network Authentication Required", false},
        {0, "0 <unknown status code>", false},
        {-1, "-1 <unknown status code>", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(status_text(c.status), c.text) << c.status;
        EXPECT_EQ(is_success(c.status), c.success) << c.status;
    }
}

}  // namespace
}  // namespace tolvex
