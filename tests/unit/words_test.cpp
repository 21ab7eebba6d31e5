// Collecting the command words that the prompt completes.

#include "cli_engine/words.hpp"

#include <gtest/gtest.h>

#include "cli/cli.hpp"

namespace tolvex::tree {
namespace {

// The tree holds a global option, a positional and two commands both called list, so one
// comparison shows that arguments add no words, that a parent comes before its children and that
// equal names are not merged.
TEST(CollectCommandWords, WalksDepthFirstAndKeepsOnlySubcommandNames) {
    const CommandSpec root = CommandSpec("app")
                                 .arg(Arg::option("level").global())
                                 .subcommand(CommandSpec("one")
                                                 .arg(Arg::positional("item"))
                                                 .subcommand(CommandSpec("list"))
                                                 .subcommand(CommandSpec("deep").subcommand(CommandSpec("leaf"))))
                                 .subcommand(CommandSpec("two").subcommand(CommandSpec("list")))
                                 .subcommand(CommandSpec("three"));
    // The root's own name, app, is absent, and the branch of one is finished down to leaf before
    // two begins.
    EXPECT_EQ(collect_command_words(root),
              (std::vector<std::string>{"one", "list", "deep", "leaf", "two", "list", "three"}));
    // A command without subcommands gives an empty list, not its own name.
    EXPECT_EQ(collect_command_words(CommandSpec("alone")), std::vector<std::string>{});
}

// Adding, renaming or moving a command in the real tree changes this list too; list, create and
// update stand in it twice.
TEST(CollectCommandWords, TolvexTreeGivesItsWordsInTreeOrder) {
    const std::vector<std::string> expected = {
        "auth",    "login",    "logout",    "whoami",      "invite",     "device-login", "kv",
        "get",     "put",      "queue",     "push",        "pop",        "roles",        "list",
        "create",  "update",   "delete",    "access-keys", "list",       "create",       "update",
        "revoke",  "telegram", "pair-code", "tools",       "jwt-decode", "hash",         "cert-inspect",
        "ip-cidr", "profiles", "stats",     "completions", "exit",
    };
    EXPECT_EQ(collect_command_words(Cli::command_tree()), expected);
}

}  // namespace
}  // namespace tolvex::tree
