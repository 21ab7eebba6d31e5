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
        append_utf8(out, c);
    }
    return out;
}

TEST(Utf8, DecodesOneCharacterOrTheSubpartOneReplacementStandsFor) {
    struct Case {
        std::string bytes;
        bool valid;
        char32_t code_point;
        std::size_t length;
    };
    constexpr char32_t fffd = U'\uFFFD';
    const std::vector<Case> cases = {
        {"a", true, U'a', 1},
        {std::string("\0\x80", 2), true, 0, 1},
        {"\x7f", true, 0x7F, 1},
        {"\xc2\x80", true, 0x80, 2},
        {"\xdf\xbf", true, 0x7FF, 2},
        {"\xe0\xa0\x80", true, 0x800, 3},
        {"\xed\x9f\xbf", true, 0xD7FF, 3},
        {"\xee\x80\x80", true, 0xE000, 3},
        {"\xef\xbf\xbd", true, fffd, 3},  // a U+FFFD of the text itself
        {"\xef\xbf\xbf", true, 0xFFFF, 3},
        {"\xf0\x90\x80\x80", true, 0x10000, 4},
        {"\xf4\x8f\xbf\xbf", true, 0x10FFFF, 4},
        {"\xc3\xa9tail", true, 0xE9, 2},  // only the first character
        {"\x80", false, fffd, 1},
        {"\xbf\x80", false, fffd, 1},
        {"\xc0\x80", false, fffd, 1},  // no such lead byte
        {"\xc1\xbf", false, fffd, 1},
        {"\xf5\x80\x80\x80", false, fffd, 1},
        {"\xff", false, fffd, 1},
        {"\xe0\x9f\xbf", false, fffd, 1},      // overlong
        {"\xf0\x8f\xbf\xbf", false, fffd, 1},  // overlong
        {"\xed\xa0\x80", false, fffd, 1},      // a surrogate
        {"\xf4\x90\x80\x80", false, fffd, 1},  // past U+10FFFF
        {"\xe2\x82", false, fffd, 2},          // cut short by the end
        {"\xf0\x9f\x98", false, fffd, 3},      // cut short by the end
        {"\xf0\x9f\x98z", false, fffd, 3},     // cut short before ASCII
        {"\xe2\x28\xa1", false, fffd, 1},      // a bad second byte
        {"\xe2\x82\xc3\xa9", false, fffd, 2},  // a bad third byte
    };
    for (const Case& c : cases) {
        const Utf8Char decoded = decode_one(c.bytes);
        EXPECT_EQ(decoded.valid, c.valid) << testing::PrintToString(c.bytes);
        EXPECT_EQ(decoded.code_point, c.code_point) << testing::PrintToString(c.bytes);
        EXPECT_EQ(decoded.length, c.length) << testing::PrintToString(c.bytes);
    }
}

TEST(Utf8, EncodesEachLengthAndReplacesWhatUtf8CannotCarry) {
    const std::string fffd = "\xef\xbf\xbd";
    const std::vector<std::pair<char32_t, std::string>> cases = {
        {0, std::string("\0", 1)},
        {0x7F, "\x7f"},
        {0x80, "\xc2\x80"},
        {0x7FF, "\xdf\xbf"},
        {0x800, "\xe0\xa0\x80"},
        {0xD7FF, "\xed\x9f\xbf"},
        {0xE000, "\xee\x80\x80"},
        {0xFFFD, fffd},
        {0xFFFF, "\xef\xbf\xbf"},
        {0x10000, "\xf0\x90\x80\x80"},
        {0x10FFFF, "\xf4\x8f\xbf\xbf"},
        {0xD800, fffd},
        {0xDFFF, fffd},
        {0x110000, fffd},
        {0xFFFFFFFF, fffd},
    };
    for (const auto& [c, bytes] : cases) {
        std::string out = "x";
        append_utf8(out, c);
        EXPECT_EQ(out, "x" + bytes) << static_cast<std::uint32_t>(c);
        // What is written decodes back, to the replacement where the value could not be carried.
        const Utf8Char back = decode_one(bytes);
        EXPECT_TRUE(back.valid);
        EXPECT_EQ(back.length, bytes.size());
        EXPECT_EQ(back.code_point, bytes == fffd ? U'\uFFFD' : c);
    }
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
        {"\xf0\x90\x80\x80\xf4\x8f\xbf\xbf", true},  // U+10000 and U+10FFFF
        {"plain text\xe2\x82", false},               // cut short after ASCII
        {"\xe2\x82\xac\x80", false},                 // a stray continuation byte
    };
    for (const auto& [text, valid] : cases) {
        EXPECT_EQ(is_valid_utf8(text), valid) << testing::PrintToString(text);
    }
}

TEST(Utf8, WidthCountsCodePoints) {
    const std::vector<std::pair<std::string, std::size_t>> cases = {
        {"", 0},
        {"auth", 4},
        {"CLI \xe2\x80\x94 x", 7},
        {"caf\xc3\xa9 \xf0\x9f\x98\x80", 6},
    };
    for (const auto& [text, count] : cases) {
        EXPECT_EQ(count_code_points(text), count) << testing::PrintToString(text);
        EXPECT_EQ(display_width(text), count) << testing::PrintToString(text);
    }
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
        {"\xf4\x8f\xbf\xbf\xf4\x90", "\xf4\x8f\xbf\xbf" + fffd + fffd},  // broken off by a continuation byte
        {"\xe2\x82\xe2\x82\xac", fffd + "\xe2\x82\xac"},                 // broken off by a new sequence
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
