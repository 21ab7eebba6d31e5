// The prompt's history: the size and duplicate rules, the file's escaping, and
// reading and writing the file.

#include "repl/history.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tolvex {
namespace {

namespace fs = std::filesystem;
using Entries = std::vector<std::string>;

// Copies the entries, oldest first, into a plain vector that gtest can compare and print.
Entries entries_of(const History& history) {
    return {history.entries().begin(), history.entries().end()};
}

// Both ends are included and no two entries are equal, so the rule about repeats never drops one
// and only the size limit is at work.
Entries numbered(int from, int to) {
    Entries out;
    for (int i = from; i <= to; ++i) {
        out.push_back("kv get k" + std::to_string(i));
    }
    return out;
}

TEST(History, SkipsARepeatOfTheLatestEntryAndKeepsTheNewestHundred) {
    History history;
    EXPECT_TRUE(history.add("stats"));
    EXPECT_FALSE(history.add("stats"));
    EXPECT_TRUE(history.add("kv get a"));
    EXPECT_TRUE(history.add("stats"));  // only the latest entry counts as a repeat
    EXPECT_EQ(entries_of(history), (Entries{"stats", "kv get a", "stats"}));

    // Of 130 entries the first 30 fall out, which leaves 31 to 130, exactly a hundred.
    History full;
    for (const std::string& entry : numbered(1, 130)) {
        full.add(entry);
    }
    EXPECT_EQ(entries_of(full), numbered(31, 130));
}

TEST(History, EscapesBackslashesAndLineFeedsOnly) {
    // The backslash has to be escaped along with the line feed, or the two could not be told apart
    // on reading: a real line feed becomes \n, while a typed backslash and n become \\n. Tabs and
    // UTF-8 pass unchanged.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"stats", "stats"}, {R"(kv put k "a\"b")", R"(kv put k "a\\"b")"}, {"a\nb", R"(a\nb)"}, {R"(a\nb)", R"(a\\nb)"},
        {"\\", "\\\\"},     {"tab\there \xc3\xa9", "tab\there \xc3\xa9"},
    };
    for (const auto& [entry, line] : cases) {
        EXPECT_EQ(escape_history_entry(entry), line) << entry;
        EXPECT_EQ(unescape_history_entry(line), entry) << line;
    }
    // Backslashes the writer never makes are read as they stand.
    EXPECT_EQ(unescape_history_entry(R"(a\tb\)"), R"(a\tb\)");
}

TEST(History, ReadsTheEscapedFormatAndOlderPlainFiles) {
    // Empty lines are skipped with or without the header, and a last line counts even when its
    // line feed is missing. Only the exact header #V2 turns unescaping on, so a plain file keeps a
    // typed \n as two characters.
    const std::vector<std::pair<std::string, Entries>> cases = {
        {"", {}},
        {"#V2\n", {}},
        {"#V2\nstats\n\nkv get a\\nb\nx\\\\y\n", {"stats", "kv get a\nb", "x\\y"}},
        {"#V2\nno final line feed", {"no final line feed"}},
        // Loaded entries follow the duplicate rule as typed ones do.
        {"#V2\nstats\nstats\nkv get a\nstats\n", {"stats", "kv get a", "stats"}},
        // Without the header every line is an entry as written, the first one included.
        {"stats\nkv get a\\nb\n\n", {"stats", "kv get a\\nb"}},
        {"#V1\nstats\n", {"#V1", "stats"}},
        // Bytes that are not UTF-8 are shown as U+FFFD.
        {"#V2\nkv get \xff\n", {"kv get \xef\xbf\xbd"}},
    };
    for (const auto& [text, expected] : cases) {
        History history;
        read_history_text(text, history);
        EXPECT_EQ(entries_of(history), expected) << testing::PrintToString(text);
    }

    // Loading obeys the same limit as typing: of 150 lines the newest hundred stay, 51 to 150.
    std::string long_file = "#V2\n";
    for (const std::string& entry : numbered(1, 150)) {
        long_file += entry + "\n";
    }
    History history;
    read_history_text(long_file, history);
    EXPECT_EQ(entries_of(history), numbered(51, 150));
}

TEST(History, WritesOnlyTheNewestEntriesThatFitTheCap) {
    History history;
    for (const std::string entry : {"first", "sec\\ond", "third"}) {
        history.add(entry);
    }
    // With its line feed the header takes 4 bytes, sec\ond 9 once escaped, third 6.
    const std::vector<std::pair<std::size_t, std::string>> cases = {
        {limits::kMaxHistoryBytes, "#V2\nfirst\nsec\\\\ond\nthird\n"},
        {19, "#V2\nsec\\\\ond\nthird\n"},
        {18, "#V2\nthird\n"},
        {9, "#V2\n"},
    };
    // All three entries need 25 bytes. At 19 the last two fit exactly, 4 + 9 + 6. At 18 the middle
    // one no longer does, and the writer stops there: "first" would still fit beside "third", 4 +
    // 6 + 6 = 16, but would leave a gap in the history. At 9 even "third" is one byte too long,
    // and the header stands alone.
    for (const auto& [cap, text] : cases) {
        EXPECT_EQ(history_text(history, cap), text) << cap;
    }
}

TEST(History, LivesBesideTheConfigurationFile) {
    EXPECT_EQ(history_path_beside("/home/u/.config/tolvex/config.toml"), fs::path("/home/u/.config/tolvex/history"));
    // A bare file name has no folder part to put the history in, so there is no path at all, not
    // one in the current folder.
    EXPECT_EQ(history_path_beside("config.toml"), std::nullopt);
}

// Each test works in a fresh folder named after the process and the test; whatever an earlier run
// left under that name is removed first.
class HistoryFile : public testing::Test {
protected:
    void SetUp() override {
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        directory_ = fs::temp_directory_path() / ("tolvex-history-" + std::to_string(::getpid()) + "-" + test->name());
        fs::remove_all(directory_);
        fs::create_directories(directory_);
    }
    void TearDown() override { fs::remove_all(directory_); }

    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Keeps only the nine read, write and execute bits, so that they can be compared with plain
    // owner rights.
    static fs::perms mode(const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; }

    fs::path directory_;
};

TEST_F(HistoryFile, SavesOwnerOnlyAndLoadsWhatItSaved) {
    const fs::path path = directory_ / "history";
    History history;
    for (const std::string entry : {"stats", "kv put k \"a\\b\"", "a\nb"}) {
        history.add(entry);
    }
    ASSERT_TRUE(save_history(path, history).has_value());
    // The raw bytes are checked as well as the round trip, since a mistake made alike in writing
    // and in reading would cancel out below.
    EXPECT_EQ(read(path), "#V2\nstats\nkv put k \"a\\\\b\"\na\\nb\n");
    EXPECT_EQ(mode(path), fs::perms::owner_read | fs::perms::owner_write);

    History loaded;
    ASSERT_TRUE(load_history(path, loaded).has_value());
    EXPECT_EQ(entries_of(loaded), entries_of(history));
}

TEST_F(HistoryFile, RewritesAnExistingFileWholeAndTightensItsMode) {
    const fs::path path = directory_ / "history";
    {
        // The old text is far longer than the new one, so any of it left behind would show. The
        // inner block closes the stream, which puts the bytes in the file before the save begins.
        std::ofstream out(path, std::ios::binary);
        out << "#V2\n" << std::string(5000, 'x') << "\n";
    }
    // Starts from 0644, so that the save has group and other rights to take away.
    fs::permissions(path,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    History history;
    history.add("stats");
    ASSERT_TRUE(save_history(path, history).has_value());
    EXPECT_EQ(read(path), "#V2\nstats\n");
    EXPECT_EQ(mode(path), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(HistoryFile, ReportsWhatCannotBeReadOrWritten) {
    History history;
    history.add("stats");
    EXPECT_FALSE(load_history(directory_ / "missing", history).has_value());
    // A load that fails leaves the entries already held as they were.
    EXPECT_EQ(entries_of(history), Entries{"stats"});
    // Saving does not make the missing folder, as the last check confirms. The message names the
    // step that failed and the file it was for.
    const auto saved = save_history(directory_ / "no-such-dir" / "history", history);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().message(), "creating " + (directory_ / "no-such-dir" / "history").string());
    EXPECT_FALSE(fs::exists(directory_ / "no-such-dir"));
}

}  // namespace
}  // namespace tolvex
