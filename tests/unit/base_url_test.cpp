#include "client/base_url.hpp"

#include <gtest/gtest.h>

namespace tolvex {
namespace {

TEST(BaseUrl, FirstMatchWins) {
    struct Case {
        std::optional<std::string> flag;
        const char* env;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {std::nullopt, nullptr, "https://api.tolvex.dev"},
        {std::nullopt, "http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"http://flag", "http://env", "http://flag"},
        {"", "http://env", ""},                                   // an empty option is used, not skipped
        {std::nullopt, "", ""},                                   // so is an empty variable
        {std::nullopt, "http://\xff", "https://api.tolvex.dev"},  // not UTF-8: as if unset
        {"not a url", nullptr, "not a url"},                      // nothing is checked here
    };
    for (const Case& c : cases) {
        EXPECT_EQ(resolve_base_url(c.flag, c.env), c.expected);
    }
}

}  // namespace
}  // namespace tolvex
