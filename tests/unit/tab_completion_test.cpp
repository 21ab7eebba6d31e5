// Tab completion at the prompt: the candidates for a cursor position, and the
// cycle that repeated Tab presses walk through.

#include "repl/tab_completion.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "cli_engine/words.hpp"

namespace tolvex {
namespace {

using Words = std::vector<std::string>;

const ReplHelper& tolvex_helper() {
    static const ReplHelper helper{tree::collect_command_words(Cli::command_tree())};
    return helper;
}

TEST(ReplCompletion, OffersTheWordsThatBeginWithTheTextBeforeTheCursor) {
    const std::string nbsp = "\xc2\xa0";
    const std::string ideographic_space = "\xe3\x80\x80";
    struct Case {
        std::string line;
        std::size_t cursor;
        std::size_t start;
        Words candidates;
    };
    const std::vector<Case> cases = {
        {"ge", 2, 0, {"get"}},
        {"kv ge", 5, 3, {"get"}},
        {"roles ge", 8, 6, {"get"}},
        {"li", 2, 0, {"list", "list"}},
        {"lo", 2, 0, {"login", "logout"}},
        {"c", 1, 0, {"create", "create", "cert-inspect", "completions"}},
        {"au", 2, 0, {"auth"}},
        {"exit", 4, 0, {"exit"}},
        // Exact and case-sensitive; options are not command words.
        {"Get", 3, 0, {}},
        {"--", 2, 0, {}},
        {"kv --ap", 7, 3, {}},
        // Only the text before the cursor counts; what follows it plays no part.
        {"kv gexyz", 5, 3, {"get"}},
        {"loxyz", 2, 0, {"login", "logout"}},
        {"pu kv", 2, 0, {"put", "push"}},
        // Tabs, line feeds and multi-byte white space end the previous word too.
        {"kv\tge", 5, 3, {"get"}},
        {"kv" + nbsp + "ge", 6, 4, {"get"}},
        {"kv" + ideographic_space + "ge", 7, 5, {"get"}},
        // Other multi-byte characters belong to the word.
        {"caf\xc3\xa9", 5, 0, {}},
        // Invalid UTF-8 belongs to the word, even an overlong form of a blank; a blank after
        // a sequence cut short still ends it.
        {"kv\xe0\x80\xa0ge", 7, 0, {}},
        {"kv\xffge", 5, 0, {}},
        {"kv\xe2\x80 ge", 7, 5, {"get"}},
        // A cursor past the end is the end.
        {"ge", 10, 0, {"get"}},
    };
    for (const Case& c : cases) {
        const Completion completion = tolvex_helper().complete(c.line, c.cursor);
        EXPECT_EQ(completion, (Completion{c.start, c.candidates}))
            << testing::PrintToString(c.line) << " at " << c.cursor;
    }
}

TEST(ReplCompletion, AnEmptyWordOffersEveryWordInOrder) {
    const Words& all = tolvex_helper().words;
    ASSERT_EQ(all.size(), 33u);
    EXPECT_EQ(tolvex_helper().complete("", 0), (Completion{0, all}));
    EXPECT_EQ(tolvex_helper().complete("kv ", 3), (Completion{3, all}));
    EXPECT_EQ(tolvex_helper().complete("kv get", 3), (Completion{3, all}));
    EXPECT_EQ(tolvex_helper().complete("kv\xc2\xa0", 4), (Completion{4, all}));
}

// Presses Tab once per step on a line that starts as `typed` with the cursor at its
// end, applying each edit, and gives the text before the cursor after every press.
Words presses(CompletionCycle& cycle, std::string typed, int count) {
    Words seen;
    for (int i = 0; i < count; ++i) {
        if (const auto edit = cycle.next(typed)) {
            EXPECT_EQ(edit->end, typed.size());
            typed = typed.substr(0, edit->start) + edit->text;
        }
        seen.push_back(typed);
    }
    return seen;
}

TEST(CompletionCycle, WalksTheCandidatesThenReturnsToTheTypedText) {
    const std::vector<std::tuple<std::string, int, Words>> cases = {
        {"kv ge", 3, {"kv get", "kv ge", "kv get"}},
        {"li", 4, {"list", "list", "li", "list"}},
        {"c", 6, {"create", "create", "cert-inspect", "completions", "c", "create"}},
        {"lo", 3, {"login", "logout", "lo"}},
        {"Get", 2, {"Get", "Get"}},
        {"", 2, {"auth", "login"}},
    };
    for (const auto& [typed, count, expected] : cases) {
        CompletionCycle cycle(tolvex_helper());
        EXPECT_EQ(presses(cycle, typed, count), expected) << typed;
    }
}

TEST(CompletionCycle, StartsAgainWhenTheLineChangedBetweenPresses) {
    CompletionCycle cycle(tolvex_helper());
    EXPECT_EQ(cycle.next("lo"), (LineEdit{0, 2, "login"}));
    // The user typed on after the first press, so "s" is a new word with a cycle of its own.
    EXPECT_EQ(cycle.next("login s"), (LineEdit{6, 7, "stats"}));
    EXPECT_EQ(cycle.next("login stats"), (LineEdit{6, 11, "s"}));
    EXPECT_EQ(cycle.next("login s"), (LineEdit{6, 7, "stats"}));
    EXPECT_EQ(cycle.next("login stats x"), std::nullopt);
}

TEST(CompletionCycle, ResetForgetsThePreviousLine) {
    CompletionCycle cycle(tolvex_helper());
    EXPECT_EQ(cycle.next(""), (LineEdit{0, 0, "auth"}));
    cycle.reset();
    EXPECT_EQ(cycle.next("auth"), (LineEdit{0, 4, "auth"}));
}

}  // namespace
}  // namespace tolvex
