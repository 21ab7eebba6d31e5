/*
 * Checks where the configuration file is looked for, how a Config is written to TOML and read
 * back, and how adopting credentials changes it. Environment values and file contents are passed
 * in as strings, so the results do not depend on the machine. A Config holds the active credential
 * in its top-level fields beside a list of profiles; the TOML tests pin how both are stored, and
 * the last test how they move together.
 */
#include "config/config.hpp"

#include <gtest/gtest.h>

namespace tolvex {
namespace {

// A password database without a home directory to offer, for the call where the XDG value settles
// the path before a fallback matters.
std::optional<std::string> no_passwd() {
    return std::nullopt;
}

// An absolute XDG value is used directly, giving "/x/tolvex/config.toml". A relative or empty one
// is passed over for the home directory, where ".config" is added. An empty HOME counts as unset
// and leads to the password database, and an empty answer from there is a failure, not a path
// below the root.
TEST(ConfigPath, FollowsXdgThenHomeThenThePasswordDatabase) {
    struct Case {
        // Null stands for a variable that is not set, "" for one that is set but empty.
        const char* xdg;
        const char* home;
        std::optional<std::string> passwd;
        std::string expected;  // empty: no configuration directory
    };
    const std::vector<Case> cases = {
        {"/x", "/h", std::nullopt, "/x/tolvex/config.toml"},
        {"relative/dir", "/h", std::nullopt, "/h/.config/tolvex/config.toml"},
        {"", "/h", std::nullopt, "/h/.config/tolvex/config.toml"},
        {nullptr, "/h", "/pw", "/h/.config/tolvex/config.toml"},
        {nullptr, "", "/pw", "/pw/.config/tolvex/config.toml"},
        {nullptr, nullptr, "/pw", "/pw/.config/tolvex/config.toml"},
        {nullptr, nullptr, "", ""},
        {nullptr, "", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        // The last source is passed as a function and not as a value. The lambda refers to `c`,
        // which outlives the call.
        auto path = config_path_from(c.xdg, c.home, [&] { return c.passwd; });
        if (c.expected.empty()) {
            ASSERT_FALSE(path.has_value());
            EXPECT_EQ(path.error().message(), "could not determine platform config directory");
        } else {
            ASSERT_TRUE(path.has_value());
            EXPECT_EQ(path->native(), c.expected);
        }
    }
    EXPECT_TRUE(config_path_from("/x", nullptr, no_passwd).has_value());
}

// Fields without a value are left out, and a blank line stands before each later block. The
// top-level keys have to come first: in TOML a key written after [[profiles]] belongs to that
// profile.
TEST(ConfigToml, WritesTheFixedLayout) {
    Config empty;
    EXPECT_EQ(empty.to_toml(), "");

    Config only_profiles;
    // Fills the list directly, so no profile becomes active and no top-level keys are written;
    // `adopt_profiles` below also copies the first profile to the top.
    only_profiles.profiles = {{"a1", "s1", "k1"}, {"a2", "s2", "k2"}};
    EXPECT_EQ(only_profiles.to_toml(),
              "[[profiles]]\naccount_id = \"a1\"\nslug = \"s1\"\nowner_key = \"k1\"\n\n"
              "[[profiles]]\naccount_id = \"a2\"\nslug = \"s2\"\nowner_key = \"k2\"\n");

    Config full;
    full.adopt_profiles({{"acc_1", "acme", "ok_1"}});
    EXPECT_EQ(full.to_toml(),
              "owner_key = \"ok_1\"\nslug = \"acme\"\naccount_id = \"acc_1\"\n\n"
              "[[profiles]]\naccount_id = \"acc_1\"\nslug = \"acme\"\nowner_key = \"ok_1\"\n");

    Config partial;
    partial.slug = "s";
    EXPECT_EQ(partial.to_toml(), "slug = \"s\"\n");
}

// Quotes, backslashes and control characters would break a TOML string if written raw, so this
// shows that writing and reading agree on their escapes. The empty slug must come back as present
// and empty, not as absent.
TEST(ConfigToml, EveryStringReadsBackUnchanged) {
    Config config;
    // The spaces after \x7f and \x07 matter: the next letters, b and c, are hex digits and would
    // otherwise become part of the escape.
    config.owner_key = "quote\" back\\slash tab\t nl\n cr\r del\x7f bell\x07 caf\xc3\xa9 \xe2\x80\x94";
    config.slug = "";
    config.account_id = "'single' [brackets] = # not a comment";
    // Puts the difficult string into a profile too, so escaping is tested inside the tables as
    // well. The owner key must already be set for this dereference.
    config.profiles = {{"", "x", *config.owner_key}};
    auto back = Config::from_toml(config.to_toml());
    ASSERT_TRUE(back.has_value()) << back.error().message() << "\n" << config.to_toml();
    EXPECT_EQ(*back, config);
}

// Unknown keys and tables are ignored, also inside a profile. Literal strings, inline tables and
// [[profiles]] blocks lead to the same Config, so a file edited by hand need not keep the layout
// `to_toml` writes.
TEST(ConfigToml, ReadsAnyTomlOfTheRightShape) {
    struct Case {
        std::string text;
        Config expected;
    };
    Config inline_profiles;
    inline_profiles.profiles = {{"a", "s", "k"}};
    Config keys_only;
    keys_only.owner_key = "k";
    const std::vector<Case> cases = {
        {"", Config{}},
        {"# just a comment\n", Config{}},
        {"owner_key = 'k'\nunknown = 5\n[extra]\nx = 1\n", keys_only},
        {"profiles = [ { account_id = \"a\", slug = \"s\", owner_key = \"k\", more = true } ]", inline_profiles},
        {"[[profiles]]\naccount_id = \"a\"\nslug = \"s\"\nowner_key = \"k\"\n", inline_profiles},
    };
    for (const Case& c : cases) {
        auto config = Config::from_toml(c.text);
        ASSERT_TRUE(config.has_value()) << c.text << ": " << config.error().message();
        EXPECT_EQ(*config, c.expected) << c.text;
    }
}

// Positions count from 1 and point at the offending value: in `owner_key = 5` the key takes nine
// columns and " = " three, so the 5 is at column 13. A missing field has no place of its own, so
// the start of its profile is given.
TEST(ConfigToml, ShapeErrorsNameTheKeyAndPlace) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"owner_key = 5", "invalid type for `owner_key` at line 1, column 13: expected a string, found an integer"},
        {"profiles = \"x\"",
         "invalid type for `profiles` at line 1, column 12: expected an array of tables, found a string"},
        {"profiles = [1]",
         "invalid type for `profiles` at line 1, column 13: expected a table for each entry, found an integer"},
        {"[[profiles]]\naccount_id = \"a\"\nslug = \"s\"\n",
         "missing field `owner_key` in the profile at line 1, column 1"},
        {"owner_key = ", "TOML parse error at line 1"},
        {"owner_key = \"a\"\nowner_key = \"b\"", "TOML parse error at line 2"},
    };
    for (const auto& [text, message] : cases) {
        auto config = Config::from_toml(text);
        ASSERT_FALSE(config.has_value()) << text;
        // Compares just the beginning, since a syntax error goes on with further detail after the
        // line number.
        EXPECT_TRUE(config.error().message().starts_with(message)) << config.error().message();
    }
}

// The steps build on one Config, so their order matters.
TEST(ConfigAdopt, FirstProfileBecomesActive) {
    Config config;
    config.adopt_profiles({{"a1", "s1", "k1"}, {"a2", "s2", "k2"}, {"a3", "s3", "k3"}});
    EXPECT_EQ(config.owner_key, "k1");
    EXPECT_EQ(config.slug, "s1");
    EXPECT_EQ(config.account_id, "a1");
    EXPECT_EQ(config.profiles.size(), 3u);

    // An empty list clears the profiles but leaves the active credential: the owner key is still
    // "k1" afterwards.
    config.adopt_profiles({});
    EXPECT_EQ(config.owner_key, "k1");
    EXPECT_TRUE(config.profiles.empty());

    // Replaces both parts at once: the new credential becomes active and is the one profile left.
    config.adopt_device_credential("acc", "slug", "ak_secret");
    EXPECT_EQ(config.owner_key, "ak_secret");
    EXPECT_EQ(config.profiles, (std::vector<Profile>{{"acc", "slug", "ak_secret"}}));
}

}  // namespace
}  // namespace tolvex
