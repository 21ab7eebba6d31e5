/*
 * Checks that an error keeps the messages it was wrapped in and prints them outermost first. A
 * helper builds an error from a list of messages, and a table pairs such lists with the whole
 * report expected. A second test wraps results: a success comes back as it was, a failure takes
 * the new message and keeps its old one as the cause.
 */
#include "util/error.hpp"

#include <gtest/gtest.h>

namespace tolvex {
namespace {

// The list runs from the outermost message to the root cause, so building starts at the back:
// {"a", "b", "c"} makes c, wraps it in b, then in a. The list must not be empty, since back() is
// called at once.
Error chain(std::vector<std::string> messages) {
    Error error(messages.back());
    for (auto it = messages.rbegin() + 1; it != messages.rend(); ++it) {
        error = std::move(error).context(*it);
    }
    return error;
}

TEST(ErrorReport, RendersTheCauseChain) {
    struct Case {
        std::vector<std::string> chain;
        std::string report;
    };
    // A lone cause has no number; two or more count from 0, right-aligned, so 10 starts one column
    // left of 9. Later lines of a message are indented to where its text begins.
    const std::vector<Case> cases = {
        {{"not logged in"}, "Error: not logged in\n"},
        {{"reading /h/config.toml", "Permission denied (os error 13)"},
         "Error: reading /h/config.toml\n\nCaused by:\n    Permission denied (os error 13)\n"},
        {{"parsing /h/config.toml", "TOML parse error at line 1\n  |\n1 | x =\n  |    ^"},
         "Error: parsing /h/config.toml\n\nCaused by:\n    TOML parse error at line 1\n      |\n    1 | x =\n      |   "
         " ^\n"},
        {{"a", "b", "c"}, "Error: a\n\nCaused by:\n    0: b\n    1: c\n"},
        {{"a", "b\nmore", "c"}, "Error: a\n\nCaused by:\n    0: b\n       more\n    1: c\n"},
        {{"top", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"},
         "Error: top\n\nCaused by:\n    0: 0\n    1: 1\n    2: 2\n    3: 3\n    4: 4\n    5: 5\n    6: 6\n    7: 7\n"
         "    8: 8\n    9: 9\n   10: 10\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(render_report(chain(c.chain)), c.report);
    }
}

TEST(ErrorReport, ContextWrapsOnlyFailures) {
    Result<int> ok = 7;
    EXPECT_EQ(context(ok, "reading x"), 7);
    Result<int> failed = fail("No such file or directory (os error 2)");
    const Result<int> wrapped = context(failed, "reading x");
    ASSERT_FALSE(wrapped.has_value());
    EXPECT_EQ(wrapped.error().message(), "reading x");
    EXPECT_EQ(wrapped.error().causes(), std::vector<std::string>{"No such file or directory (os error 2)"});
    EXPECT_EQ(Error("outer", Error("inner")), chain({"outer", "inner"}));
}

}  // namespace
}  // namespace tolvex
