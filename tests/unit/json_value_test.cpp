/*
 * Pins down the exact text that JSON values are written as, and the values and error messages that
 * parsing gives. Tables of cases run through the compact writer, the indenting writer or the
 * parser. Other tests join the two directions, by writing a value and reading it back. The
 * indented layout is checked along two paths, from a value and from a checked document, which have
 * to agree.
 */
#include "json/value.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "json_test_helpers.hpp"

namespace tolvex {
namespace {

TEST(JsonValue, FloatsTakeTheShortestTextWithAPointOrExponent) {
    // Whole numbers keep a ".0", so that they read back as floats. Plain digits are used from
    // 0.00001 up to below 1e16, and an exponent outside that range. JSON has no text for NaN or
    // the infinities, hence null. 9007199254740993 is 2^53 + 1, which no double can hold, so the
    // literal is already ...992 before it is written.
    const std::vector<std::pair<double, std::string>> cases = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.0, "1.0"},
        {100.0, "100.0"},
        {-2.5, "-2.5"},
        {1.5, "1.5"},
        {123.456, "123.456"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e15, "1000000000000000.0"},
        {9007199254740993.0, "9007199254740992.0"},
        {1234567890123456.7, "1234567890123456.8"},
        {1e16, "1e16"},
        {1.2345678901234568e17, "1.2345678901234568e17"},
        {1e21, "1e21"},
        {1.5e300, "1.5e300"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
        {0.1, "0.1"},
        {0.001, "0.001"},
        {0.00001, "0.00001"},
        {-0.000012, "-0.000012"},
        {1e-6, "1e-6"},
        {1e-7, "1e-7"},
        {1.2345e-7, "1.2345e-7"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(to_compact_json(Json(value)), text) << value;
    }
}

TEST(JsonValue, FloatTextReadsBackToTheSameDouble) {
    // The seed is fixed, and the standard defines this generator's sequence, so a failure comes
    // back on the next run with the same numbers.
    std::mt19937_64 random(20240601);
    for (int i = 0; i < 20000; ++i) {
        // Taking random bits as a double spreads the cases over the whole range of exponents, tiny
        // and huge, which random numbers from an interval would hardly reach. Patterns that give
        // NaN or an infinity are skipped, as those are written as null.
        const std::uint64_t bits = random();
        double value = 0;
        std::memcpy(&value, &bits, sizeof value);
        if (!std::isfinite(value)) {
            continue;
        }
        const std::string text = to_compact_json(Json(value));
        // Without a point or an exponent the text would read back as an integer. Exponents carry
        // no plus sign: 1e21, not 1e+21.
        ASSERT_NE(text.find_first_of(".e"), std::string::npos) << text;
        ASSERT_EQ(text.find('+'), std::string::npos) << text;
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
    }
}

TEST(JsonValue, StringsEscapeOnlyWhatJsonRequires) {
    // The slash, the DEL byte and U+2028 need no escape and stay as they are. For invalid bytes,
    // C0 can never begin a character and AF cannot stand alone, so they give two U+FFFD; F0 9F 98
    // is the proper start of a character cut short and gives one. The control characters are
    // passed with a length, or the string would end at its leading NUL.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", R"("")"},
        {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\0\x01\x0b\x1b\x1f", 5), R"("\u0000\u0001\u000b\u001b\u001f")"},
        {" /\x7f", "\" /\x7f\""},
        {"caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80 \xe2\x80\xa8",
         "\"caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80 \xe2\x80\xa8\""},
        // Invalid UTF-8 is written with U+FFFD, one per maximal invalid subpart.
        {"z\xffz", "\"z\xef\xbf\xbdz\""},
        {"\xc0\xaf\n\xf0\x9f\x98", "\"\xef\xbf\xbd\xef\xbf\xbd\\n\xef\xbf\xbd\""},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(to_compact_json(Json(value)), text) << testing::PrintToString(value);
        // A lone string has nothing to indent, so both writers must give the same text.
        EXPECT_EQ(to_pretty_json(Json(value)), text) << testing::PrintToString(value);
    }
    // Keys are strings too.
    EXPECT_EQ(to_compact_json(Json{{"a\"\n\x01\xff", 1}}), "{\"a\\\"\\n\\u0001\xef\xbf\xbd\":1}");
}

TEST(JsonValue, CompactLayout) {
    // The two limits show that integers are written in full and never pass through a double. Keys
    // come out in byte order whatever order they were given in: the empty key first, then
    // capitals, then small letters, with "aa" after "a" and the two-byte \xc3\xa9 last.
    const std::vector<std::pair<Json, std::string>> cases = {
        {Json(nullptr), "null"},
        {Json(true), "true"},
        {Json(false), "false"},
        {Json(42), "42"},
        {Json(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {Json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
        {Json::array(), "[]"},
        {Json::object(), "{}"},
        {Json{{"a", 1}, {"b", Json::array({true, nullptr})}}, R"({"a":1,"b":[true,null]})"},
        {Json::array({Json::array(), Json::object(), Json::array({Json::object()}), "x"}), R"([[],{},[{}],"x"])"},
        {Json{{"b", 1}, {"B", 2}, {"a", 3}, {"\xc3\xa9", 4}, {"Z", 5}, {"aa", 6}, {"", 7}},
         "{\"\":7,\"B\":2,\"Z\":5,\"a\":3,\"aa\":6,\"b\":1,\"\xc3\xa9\":4}"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(to_compact_json(value), text);
    }
}

TEST(JsonValue, PrettyLayout) {
    // Indentation grows by two spaces a level. Empty arrays and objects stay closed on one line at
    // any depth, and no line feed follows the end of the value.
    const std::vector<std::pair<Json, std::string>> cases = {
        {Json("hi"), R"("hi")"},
        {Json(42), "42"},
        {Json(nullptr), "null"},
        {Json::array(), "[]"},
        {Json::object(), "{}"},
        {Json::array({1}), "[\n  1\n]"},
        {Json{{"b", Json::array({true, nullptr})}, {"a", 1.5}},
         "{\n"
         "  \"a\": 1.5,\n"
         "  \"b\": [\n"
         "    true,\n"
         "    null\n"
         "  ]\n"
         "}"},
        {Json{{"empty", Json::object()},
              {"list", Json::array({Json::array(), Json::object(), Json::array({Json::array()})})}},
         "{\n"
         "  \"empty\": {},\n"
         "  \"list\": [\n"
         "    [],\n"
         "    {},\n"
         "    [\n"
         "      []\n"
         "    ]\n"
         "  ]\n"
         "}"},
        {Json::array({Json{{"k", "v"}}, Json{{"k", Json{{"x", 0}}}}}),
         "[\n"
         "  {\n"
         "    \"k\": \"v\"\n"
         "  },\n"
         "  {\n"
         "    \"k\": {\n"
         "      \"x\": 0\n"
         "    }\n"
         "  }\n"
         "]"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(to_pretty_json(value), text);
        // Answers are printed through the document, which must lay them out the same way.
        const auto document = CheckedJson::parse(to_compact_json(value));
        ASSERT_TRUE(document.has_value()) << text;
        EXPECT_EQ(to_pretty(*document), text);
    }
}

TEST(JsonValue, NestingPastTheLimitIsAParseErrorWithItsPlace) {
    // Gives a well-formed text of empty arrays inside each other: nested(2) is "[[]]", two levels
    // deep.
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    const Result<Json> deepest = parse_json(nested(1000));
    ASSERT_TRUE(deepest.has_value());
    EXPECT_EQ(to_compact_json(*deepest), nested(1000));
    for (const std::size_t depth : {1001, 100000}) {
        const Result<Json> parsed = parse_json(" \n" + nested(depth));
        ASSERT_FALSE(parsed.has_value()) << depth;
        EXPECT_EQ(parsed.error().message(), "parse error at line 2, column 1001: nested more than 1000 levels deep");
    }
    // A text that breaks off still gets the reader's own syntax error, however deep.
    const Result<Json> broken = parse_json(std::string(5000, '['));
    // None of the 5000 brackets is closed, so the text ends at column 5001. That error wins,
    // although the limit was passed at column 1001.
    ASSERT_FALSE(broken.has_value());
    EXPECT_TRUE(broken.error().message().starts_with("parse error at line 1, column 5001: syntax error"))
        << broken.error().message();
}

TEST(JsonValue, ParsesNumbersByKind) {
    struct Case {
        std::string text;
        Json::value_t kind;
        std::string written;
    };
    // The minus sign decides between the two integer kinds, and a point or exponent makes a float
    // even of a whole number such as 1E2. "-0" is therefore an integer and loses its sign, while
    // "-0.0" keeps it. Integers too large for 64 bits become floats instead of errors, at the cost
    // of their last digits.
    const std::vector<Case> cases = {
        {"0", Json::value_t::number_unsigned, "0"},
        {"-0", Json::value_t::number_integer, "0"},
        {"-1", Json::value_t::number_integer, "-1"},
        {"-9223372036854775808", Json::value_t::number_integer, "-9223372036854775808"},
        {"18446744073709551615", Json::value_t::number_unsigned, "18446744073709551615"},
        // One past uint64's range no longer fits an integer.
        {"18446744073709551616", Json::value_t::number_float, "1.8446744073709552e19"},
        {"-9223372036854775809", Json::value_t::number_float, "-9.223372036854776e18"},
        {"1.0", Json::value_t::number_float, "1.0"},
        {"1E2", Json::value_t::number_float, "100.0"},
        {"-0.0", Json::value_t::number_float, "-0.0"},
        {"1e+21", Json::value_t::number_float, "1e21"},
    };
    for (const Case& c : cases) {
        const Result<Json> parsed = parse_json(c.text);
        ASSERT_TRUE(parsed.has_value()) << c.text;
        EXPECT_EQ(parsed->type(), c.kind) << c.text;
        EXPECT_EQ(to_compact_json(*parsed), c.written) << c.text;
    }
}

TEST(JsonValue, ParseKeepsTheLastDuplicateAndAllowsJsonWhitespace) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
        {" \t\r\n[1, {\"x\" : \"\\u00e9\\ud83d\\ude00\\/\"}]\n", "[1,{\"x\":\"\xc3\xa9\xf0\x9f\x98\x80/\"}]"},
        {"\"caf\xc3\xa9\"", "\"caf\xc3\xa9\""},
    };
    for (const auto& [text, compact] : cases) {
        const Result<Json> parsed = parse_json(text);
        ASSERT_TRUE(parsed.has_value()) << text;
        EXPECT_EQ(to_compact_json(*parsed), compact);
    }
}

TEST(JsonValue, ParseErrorsCarryTheReadersMessage) {
    // Columns count from 1. At the end of the input the place is one past the last character, so
    // an empty text fails at column 1. A number too large for a double is reported at its last
    // character: in " 2e999" that is column 6.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"",
         "parse error at line 1, column 1: syntax error while parsing value - "
         "unexpected end of input; expected '[', '{', or a literal"},
        {"{\n  \"a\": 1,\n}",
         "parse error at line 3, column 1: syntax error while parsing object key - "
         "unexpected '}'; expected string literal"},
        {"1 2",
         "parse error at line 1, column 3: syntax error while parsing value - "
         "unexpected number literal; expected end of input"},
        // The reader alone would stop at a NUL byte and take it for the end of the text.
        {std::string("{\"a\":1}\n \0{}", 12),
         "parse error at line 2, column 2: syntax error while parsing value - "
         "invalid character U+0000 (NUL); expected end of input"},
        {"[1,\n 2e999]", "parse error at line 2, column 6: number overflow parsing '2e999'"},
    };
    for (const auto& [text, message] : cases) {
        const Result<Json> parsed = parse_json(text);
        ASSERT_FALSE(parsed.has_value()) << text;
        EXPECT_EQ(parsed.error().message(), message);
    }

    // Common extensions are refused: comments, single quotes, a comma after the last element. So
    // are a form feed or a no-break space as white space, raw control characters inside strings,
    // and bytes that are not UTF-8, among them an encoded surrogate. Texts holding a NUL are built
    // with a length, which keeps that byte in them.
    const std::vector<std::string> rejected = {
        " \n ",
        "{} x",
        "nul",
        "[1",
        "// note\n1",
        "/* note */ 1",
        "1 // note",
        "\f1",
        "\xc2\xa0[1]",
        "\"\xff\"",
        "\"\xed\xa0\x80\"",
        "\"tab\tinside\"",
        "[1,]",
        "'a'",
        "1e400",
        std::string("1\0", 2),
        std::string("\"a\0\"", 4),
    };
    for (const std::string& text : rejected) {
        const Result<Json> parsed = parse_json(text);
        ASSERT_FALSE(parsed.has_value()) << testing::PrintToString(text);
        const std::string& message = parsed.error().message();
        // Only the start is compared, which shows that the failure carries a place in the text;
        // the exact wording is left to the table above.
        EXPECT_TRUE(message.starts_with("parse error at line ")) << message;
    }
}

TEST(JsonValue, WrittenTextReadsBackToTheSameValue) {
    // Holds what is easily lost on the way: a quote, a backslash and a control character, an
    // integer beyond the signed range, small and large floats, and empty containers.
    const Json value = {
        {"name", "caf\xc3\xa9 \"q\" \\ \x01"},
        {"numbers", Json::array({0, -7, std::numeric_limits<std::uint64_t>::max(), 0.1, -1e-7, 2.5e300})},
        {"nested", {{"empty", Json::object()}, {"list", Json::array({Json::array(), nullptr, true})}}},
    };
    for (const std::string& text : {to_compact_json(value), to_pretty_json(value)}) {
        const Result<Json> parsed = parse_json(text);
        ASSERT_TRUE(parsed.has_value()) << text;
        // Numbers compare by value and not by kind. The 0 given here is a signed integer and reads
        // back as an unsigned one, and the two still count as equal.
        EXPECT_EQ(*parsed, value) << text;
    }
}

}  // namespace
}  // namespace tolvex
