// The generic engine on a small tree of its own: completion of the tree,
// suggestions and wrapping.

#include "cli_engine/tree.hpp"

#include <gtest/gtest.h>

#include "cli_engine/help.hpp"
#include "cli_engine/parser.hpp"
#include "cli_engine/suggest.hpp"

namespace tolvex::tree {
namespace {

CommandSpec sample() {
    return CommandSpec("app")
        .version("1.2.3")
        .arg(Arg::option("level").global().help("How loud"))
        .subcommand(CommandSpec("group").subcommand_required().subcommand(
            CommandSpec("leaf").arg(Arg::positional("item").required())));
}

std::vector<std::string> arg_ids(const CommandSpec& command) {
    std::vector<std::string> ids;
    for (const Arg& arg : command.args()) {
        ids.push_back(arg.id());
    }
    return ids;
}

TEST(TreeComplete, AddsHelpEverywhereVersionAtTheRootAndCopiesGlobals) {
    const CommandSpec root = complete(sample());
    EXPECT_EQ(arg_ids(root), (std::vector<std::string>{"level", "help", "version"}));
    const CommandSpec& group = *root.find_subcommand("group");
    EXPECT_EQ(arg_ids(group), (std::vector<std::string>{"level", "help"}));
    const CommandSpec& leaf = *group.find_subcommand("leaf");
    EXPECT_EQ(arg_ids(leaf), (std::vector<std::string>{"item", "level", "help"}));
    EXPECT_EQ(leaf.find_short('h')->help(), "Print help");
    EXPECT_EQ(root.find_short('V')->help(), "Print version");
    // The declared tree itself is left as it was.
    EXPECT_EQ(arg_ids(sample()), std::vector<std::string>{"level"});
}

TEST(TreeComplete, HelpFlagMentionsTheLongFormOnlyWhereThereIsOne) {
    const CommandSpec root = complete(CommandSpec("app").long_about("More.").subcommand(CommandSpec("sub")));
    EXPECT_EQ(root.find_long("help")->help(), "Print help (see more with '--help')");
    EXPECT_EQ(root.find_long("help")->long_help(), "Print help (see a summary with '-h')");
    EXPECT_EQ(root.find_subcommand("sub")->find_long("help")->help(), "Print help");
}

TEST(TreeParse, KeepsGlobalValuesAtTheTop) {
    const std::vector<std::string> words = {"app", "group", "leaf", "x", "--level", "3"};
    auto matches = parse(sample(), words);
    ASSERT_TRUE(matches.has_value());
    EXPECT_EQ(matches->one("level"), "3");
    ASSERT_NE(matches->subcommand, nullptr);
    EXPECT_FALSE(matches->subcommand->contains("level"));
    EXPECT_EQ(matches->subcommand->subcommand->one("item"), "x");
}

TEST(Suggest, NamesTheNearestCandidates) {
    const std::vector<std::string> names = {"auth", "kv", "queue", "roles", "access-keys", "tools", "stats"};
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"atuh", {"auth"}}, {"kb", {"kv"}}, {"rols", {"roles"}}, {"acess-keys", {"access-keys"}}, {"qeueu", {"queue"}},
        {"xyz", {}},        {"", {}},
    };
    for (const auto& [typed, expected] : cases) {
        EXPECT_EQ(similar(typed, names), expected) << typed;
    }
    EXPECT_EQ(edit_distance("gte", "get"), 1u);
    EXPECT_EQ(edit_distance("caf\xc3\xa9", "cafe"), 1u);
    EXPECT_DOUBLE_EQ(jaro("same", "same"), 1.0);
    EXPECT_DOUBLE_EQ(jaro("abc", "xyz"), 0.0);
}

TEST(Wrap, BreaksAtBlanksAndIndentsFollowingLines) {
    EXPECT_EQ(wrap("aa bb cc", 5, "  "), "aa bb\n  cc");
    EXPECT_EQ(wrap("aa bb cc", 100, "  "), "aa bb cc");
    EXPECT_EQ(wrap("averyverylongword x", 5, ">"), "averyverylongword\n>x");
    EXPECT_EQ(wrap("one\n\ntwo", 10, "    "), "one\n\n    two");
    EXPECT_EQ(wrap("\xe2\x80\x94\xe2\x80\x94 ab", 5, ""), "\xe2\x80\x94\xe2\x80\x94 ab");
    EXPECT_EQ(wrap("", 5, "  "), "");
}

}  // namespace
}  // namespace tolvex::tree
