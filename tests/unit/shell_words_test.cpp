// Splitting typed lines into words by the shell's quoting rules, without expansion.

#include "repl/shell_words.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvex {
namespace {

using Words = std::vector<std::string>;

TEST(SplitWords, FollowsShellQuotingWithoutExpansion) {
    const std::vector<std::pair<std::string, Words>> cases = {
        // Separators: runs of spaces, tabs and line feeds, and nothing else.
        {"", {}},
        {"   \t \n ", {}},
        {"kv get key", {"kv", "get", "key"}},
        {" \tkv \t\n get\n\nkey  ", {"kv", "get", "key"}},
        {"a\xc2\xa0"
         "b",
         {"a\xc2\xa0"
          "b"}},
        // Single quotes keep everything literally, backslashes and double quotes included.
        {"'a b'", {"a b"}},
        {R"('a\nb' 'x\')", {R"(a\nb)", R"(x\)"}},
        {R"('say "hi" $HOME')", {R"(say "hi" $HOME)"}},
        // Inside double quotes a backslash escapes only $ ` " \ and the line feed.
        {R"("a b")", {"a b"}},
        {R"("\$ \` \" \\")", {R"($ ` " \)"}},
        {"\"a\\\nb\"", {"ab"}},
        {R"("\a \n \' \#")", {R"(\a \n \' \#)"}},
        {R"("it's $HOME *")", {R"(it's $HOME *)"}},
        // Outside quotes a backslash makes the next character literal.
        {R"(a\ b)", {"a b"}},
        {R"(\'x\' \"y\" \\ \#z)", {"'x'", "\"y\"", "\\", "#z"}},
        {"a\\\nb c\\\n", {"ab", "c"}},
        {"a \\\n b", {"a", "b"}},
        {R"(end\)", {"end\\"}},
        {"\\", {"\\"}},
        // Pieces that touch form one word; empty quotes make an empty word.
        {R"(a'b c'"d e"f)", {"ab cd ef"}},
        {R"('' "" x'')", {"", "", "x"}},
        {R"(kv put k "")", {"kv", "put", "k", ""}},
        // A "#" that starts a word starts a comment up to the end of the line.
        {"# only a comment", {}},
        {"kv get k # c", {"kv", "get", "k"}},
        {"kv get k #c 'unclosed", {"kv", "get", "k"}},
        {"a # c\nb", {"a", "b"}},
        {"a#b c#", {"a#b", "c#"}},
        {R"(''#x "#" \#)", {"#x", "#", "#"}},
        {"\\\n#x", {}},
        // Multi-byte characters pass through untouched.
        {"kv put caf\xc3\xa9 '\xe2\x80\x94'", {"kv", "put", "caf\xc3\xa9", "\xe2\x80\x94"}},
    };
    for (const auto& [line, expected] : cases) {
        const auto words = split_words(line);
        ASSERT_TRUE(words.has_value()) << testing::PrintToString(line);
        EXPECT_EQ(*words, expected) << testing::PrintToString(line);
    }
}

TEST(SplitWords, AnUnclosedQuoteIsAnError) {
    for (const std::string line :
         {"'", "\"", "kv put k 'abc", "kv put k \"abc", R"("abc\")", R"(a"b\"c)", "'a'\"b", R"("\)", "x # ok\n'"}) {
        const auto words = split_words(line);
        ASSERT_FALSE(words.has_value()) << line;
        EXPECT_EQ(words.error().message(), "missing closing quote") << line;
    }
}

}  // namespace
}  // namespace tolvex
