#include "util/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tolvex {
namespace {

TEST(Utf8, ValidatesEncodings) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", true},
        {"https://api.example", true},
        {"caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80", true},
        {"\xff", false},
        {"\xc3", false},              // cut short
        {"\xc0\xaf", false},          // overlong "/"
        {"\xe0\x80\xaf", false},      // overlong, three bytes
        {"\xed\xa0\x80", false},      // a surrogate
        {"\xf4\x90\x80\x80", false},  // past U+10FFFF
        {"\xe2\x28\xa1", false},      // bad continuation
        {std::string("a\0b", 3), true},
    };
    for (const auto& [text, valid] : cases) {
        EXPECT_EQ(is_valid_utf8(text), valid) << testing::PrintToString(text);
    }
}

TEST(Utf8, WidthCountsCodePoints) {
    EXPECT_EQ(display_width(""), 0u);
    EXPECT_EQ(display_width("auth"), 4u);
    EXPECT_EQ(display_width("CLI \xe2\x80\x94 x"), 7u);
}

}  // namespace
}  // namespace tolvex
