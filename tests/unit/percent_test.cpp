/*
 * Checks percent_encode_segment and percent_decode against fixed tables, then against each other
 * over all 256 byte values.
 */
#include "url/percent.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvex {
namespace {

TEST(Percent, EncodesAllButUnreservedBytes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"AZaz09-._~", "AZaz09-._~"},
        {"a b/c?d#e%f+g&h=i", "a%20b%2Fc%3Fd%23e%25f%2Bg%26h%3Di"},
        {"caf\xc3\xa9", "caf%C3%A9"},
        {std::string("\0\x7f\xff", 3), "%00%7F%FF"},
        {"..", ".."},
    };
    for (const auto& [value, encoded] : cases) {
        EXPECT_EQ(percent_encode_segment(value), encoded);
    }
}

// An escape needs two hex digits, in either case; anything else stays as typed, "+" included. In
// "%zz%4g%%41" the percent sign before "%41" is kept and reading resumes at the very next byte,
// which gives "%zz%4g%A".
TEST(Percent, DecodesValidEscapesAndKeepsTheRest) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a%20b", "a b"},
        {"%c3%A9%2f%2F", "\xc3\xa9//"},
        {"%00", std::string("\0", 1)},
        {"%", "%"},
        {"%4", "%4"},
        {"100%", "100%"},
        {"%zz%4g%%41", "%zz%4g%A"},
        {"%%", "%%"},
        {"a+b", "a+b"},
    };
    for (const auto& [text, decoded] : cases) {
        EXPECT_EQ(percent_decode(text), decoded) << text;
    }
}

TEST(Percent, DecodingUndoesEncodingForEveryByte) {
    std::string all_bytes;
    for (int byte = 0; byte < 256; ++byte) {
        all_bytes += static_cast<char>(byte);
    }
    const std::string encoded = percent_encode_segment(all_bytes);
    // Letters, digits and "-._~" make 26 + 26 + 10 + 4 = 66 bytes that stay single; the other 190
    // take three characters each, 636 in all.
    EXPECT_EQ(encoded.size(), 66 + 3 * (256 - 66));
    EXPECT_EQ(percent_decode(encoded), all_bytes);
    // Each byte alone as well, so no escape leans on its neighbours.
    for (const char byte : all_bytes) {
        EXPECT_EQ(percent_decode(percent_encode_segment(std::string(1, byte))), std::string(1, byte));
    }
}

}  // namespace
}  // namespace tolvex
