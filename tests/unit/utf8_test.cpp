#include "util/utf8.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tolvex {
namespace {

std::string encode(std::u32string_view text) {
    std::string out;
    for (const char32_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
        } else if (c < 0x10000) {
            out += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                    static_cast<char>(0x80 | (c & 0x3F))};
        } else {
            out += {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
                    static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
        }
    }
    return out;
}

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

TEST(Utf8, LossyDecodingReplacesEachMaximalInvalidSubpart) {
    const std::string fffd = "\xef\xbf\xbd";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"caf\xc3\xa9 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xf0\x9f\x98\x80"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        {"\xff", fffd},
        {"\x80\xbf", fffd + fffd},                        // lone continuation bytes
        {"\xf0\x9f\x98", fffd},                           // cut short at the end
        {"\xf0\x9f\x98z", fffd + "z"},                    // cut short before ASCII
        {"\xc3\xc3\xa9", fffd + "\xc3\xa9"},              // cut short before a new sequence
        {"\xc0\xaf", fffd + fffd},                        // overlong lead
        {"\xe0\x80\xaf", fffd + fffd + fffd},             // overlong, three bytes
        {"\xed\xa0\x80", fffd + fffd + fffd},             // a surrogate
        {"\xf4\x90\x80\x80", fffd + fffd + fffd + fffd},  // past U+10FFFF
        {"\xf5\x80", fffd + fffd},                        // no such lead byte
        {"\xe2\x28\xa1", fffd + "(" + fffd},
        {"\xe2\x82z\xe2\x82\xac", fffd + "z\xe2\x82\xac"},
        {"\xf1\x80\x80\xe1\x80\xc2", fffd + fffd + fffd},
    };
    for (const auto& [bytes, text] : cases) {
        const std::string decoded = decode_lossy(bytes);
        EXPECT_EQ(decoded, text) << testing::PrintToString(bytes);
        EXPECT_TRUE(is_valid_utf8(decoded));
        // Typed one byte at a time, the same bytes give the same characters.
        Utf8Decoder typed;
        std::u32string characters;
        for (const char byte : bytes) {
            typed.push(static_cast<unsigned char>(byte), characters);
        }
        typed.finish(characters);
        EXPECT_EQ(encode(characters), text) << testing::PrintToString(bytes);
    }
}

TEST(Utf8, WhiteSpaceIsUnicodesProperty) {
    const std::vector<char32_t> white = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,
                                         0x1680, 0x2000, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    for (const char32_t c : white) {
        EXPECT_TRUE(is_unicode_whitespace(c)) << static_cast<std::uint32_t>(c);
    }
    // Neighbours of the ranges, and characters often mistaken for white space.
    const std::vector<char32_t> other = {0x00,   0x08,   0x0E,   0x1C,   0x1F,   0x21,   0x84,  0x86,
                                         0x1FFF, 0x200B, 0x200D, 0x2060, 0x180E, 0xFEFF, 0x3001};
    for (const char32_t c : other) {
        EXPECT_FALSE(is_unicode_whitespace(c)) << static_cast<std::uint32_t>(c);
    }
}

TEST(Utf8, TrimStripsUnicodeWhiteSpaceAtBothEnds) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"x", "x"},
        {" \t\r\n\v\f", ""},
        {"  a b  ", "a b"},
        {"\xc2\xa0\xe3\x80\x80name\xe2\x80\xaf\xc2\x85", "name"},    // U+00A0 U+3000 ... U+202F U+0085
        {"\xe2\x80\x8bx\xe2\x80\x8b", "\xe2\x80\x8bx\xe2\x80\x8b"},  // U+200B is not white space
        {"\xc3\xa9 \xe2\x80\x80", "\xc3\xa9"},
        {" \xe3\x80\x80 ", ""},
    };
    for (const auto& [text, trimmed] : cases) {
        EXPECT_EQ(trim_unicode_whitespace(text), trimmed) << testing::PrintToString(text);
    }
}

}  // namespace
}  // namespace tolvex
