// The nesting guard in front of the TOML reader: every shape that makes the reader recurse is
// counted, nothing inside strings or comments is, and a config.toml nested deep enough to
// overflow the reader's stack is a parse error instead.

#include "util/toml_nesting.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config.hpp"
#include "util/limits.hpp"

namespace tolvex {
namespace {

std::string repeat(std::string_view piece, std::size_t times, std::string_view separator = "") {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        if (i > 0) {
            out += separator;
        }
        out += piece;
    }
    return out;
}

TEST(TomlNesting, CountsEveryShapeThatNestsAndStopsAtTheFirstLevelTooDeep) {
    struct Case {
        std::string text;
        std::optional<TextPosition> too_deep;  // with at most 3 levels
    };
    const std::vector<Case> cases = {
        // A dotted key makes a table of each part but the last.
        {"a.b.c.d = 1\n", std::nullopt},
        {"a.b.c.d.e = 1\n", TextPosition{1, 8}},
        {"[a.b.c]\n", std::nullopt},
        {"[a.b.c.d]\n", TextPosition{1, 7}},
        {"[[a.b]]\n", std::nullopt},  // the array that holds the tables is a level of its own
        {"[[a.b.c]]\n", TextPosition{1, 6}},
        {"x = [[[1]]]\n", std::nullopt},
        {"x = [[[[1]]]]\n", TextPosition{1, 8}},
        {"x = {a = {b = {c = 1}}}\n", std::nullopt},
        {"x = {a = {b = {c = {}}}}\n", TextPosition{1, 20}},
        {"x = {a.b.c = 1}\n", std::nullopt},
        {"x = {a.b.c.d = 1}\n", TextPosition{1, 11}},
        // A header's depth holds for every key under it, until the next header.
        {"[a.b]\nc.d = 1\n", std::nullopt},
        {"[a.b]\nc.d.e = 1\n", TextPosition{2, 4}},
        {"[a.b]\nc = 1\n[d]\ne.f.g = 1\n", std::nullopt},
        // A key's tables count while its value is read, on every line of a multi-line array.
        {"a.b.c = [\n  1,\n  [2],\n]\n", TextPosition{3, 3}},
        // Siblings do not add up: each key and element starts again from its own level.
        {"x = {a.b = 1, c.d = 2}\ny = [[1], [2], [3]]\nz = [1.5, 2.5, 3.5]\n", std::nullopt},
        // Nothing in strings or comments counts, whatever quoting they use.
        {"\"a.b.c.d.e\" = 1\n'e.f.g.h.i' = 2\n", std::nullopt},
        {"[\"a.b.c.d\".x]\n", std::nullopt},
        {"x = \"[[[[\" # [[[[ a.b.c.d.e\n", std::nullopt},
        {"x = \"\\\"[[[[\"\n", std::nullopt},
        {"x = \"\"\"\n[[[[ \\\"\"\" ]]]]\n\"\"\"\ny = '''\n{{{{ a.b.c.d.e\n'''\n", std::nullopt},
        // Quotes just inside a multi-line string's closing delimiter are its own.
        {"x = [\"\"\"a\"\"\"\", [[[1]]]]\n", TextPosition{1, 18}},
        {"x = ['''a'''', [[[1]]]]\n", TextPosition{1, 18}},
        // Columns count characters, not bytes.
        {"\"\xc3\xa9\" = 1\nx = [\"\xc3\xa9\", [[[1]]]]\n", TextPosition{2, 13}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(find_deep_toml_nesting(c.text, 3), c.too_deep) << c.text;
    }
}

TEST(TomlNesting, ConfigurationsTooDeepForTheReaderAreParseErrors) {
    // The first four overflowed the reader's stack (8 MiB) before the guard; arrays and inline
    // tables as deep met the reader's own limit of 256, now the guard's.
    const std::size_t parts = 300'000;
    const std::string dotted = repeat("a", parts, ".");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {dotted + " = 1\n", "line 1, column 258"},
        {"[" + dotted + "]\n", "line 1, column 257"},
        {"[[" + dotted + "]]\n", "line 1, column 256"},
        {"x = {" + dotted + " = 1}\n", "line 1, column 261"},
        {"x = " + repeat("{a=", parts) + "1" + repeat("}", parts) + "\n", "line 1, column 389"},
        {"x = " + repeat("[", parts) + repeat("]", parts) + "\n", "line 1, column 133"},
    };
    for (const auto& [text, where] : cases) {
        const auto config = Config::from_toml(text);
        ASSERT_FALSE(config.has_value()) << text.substr(0, 40);
        EXPECT_EQ(config.error().message(),
                  "TOML parse error at " + where + ": keys, tables and arrays nest deeper than 128 levels");
    }
    // As deep as allowed still reads.
    const std::string deepest = repeat("a", limits::kMaxTomlDepth + 1, ".") + " = 1\nowner_key = \"k\"\n";
    const auto config = Config::from_toml(deepest);
    ASSERT_TRUE(config.has_value()) << config.error().message();
    EXPECT_EQ(config->owner_key, "k");
}

}  // namespace
}  // namespace tolvex
