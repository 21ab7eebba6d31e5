// Reading and saving on a machine that may put anything under a file's name: the kinds of file
// a reader accepts, the size cap, the links a save follows, when it replaces and when it writes
// in place, and a lock it never waits for without end.

#include "util/file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tolvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Gives each test a folder of its own, named after the process and the test, so that tests running
// side by side in several processes do not meet in the same files.
class FileTest : public testing::Test {
protected:
    void SetUp() override {
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        directory_ = fs::temp_directory_path() / ("tolvex-file-" + std::to_string(::getpid()) + "-" + test->name());
        // Process ids come round again, and a run that was killed leaves its folder behind. Old
        // files in it would upset the tests that compare names().
        fs::remove_all(directory_);
        fs::create_directories(directory_);
    }
    void TearDown() override { fs::remove_all(directory_); }

    fs::path at(const std::string& name) const { return directory_ / name; }

    static void write(const fs::path& path, const std::string& text) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }

    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Uses lstat, so a symbolic link is reported as a link and not as what it points to; the
    // S_ISLNK checks depend on that. If the call fails, the test is marked failed and the zeroed
    // struct gives a mode of 0.
    static mode_t mode(const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
        return info.st_mode;
    }

    // Sorted, because a directory iterator promises no order. Only the top level is listed, which
    // is enough to show a temporary file left beside a saved one.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(directory_)) {
            out.push_back(entry.path().filename());
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    fs::path directory_;
};

TEST_F(FileTest, ReadsRegularFilesAndCharacterDevicesUpToTheCap) {
    write(at("five"), "12345");
    // The cap itself is still allowed: five bytes pass with a cap of 5 and fail with a cap of 4.
    EXPECT_EQ(read_file(at("five"), 5, "too large"), "12345");
    const auto over = read_file(at("five"), 4, "too large");
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().message(), "too large");

    EXPECT_EQ(read_file("/dev/null", 5, "too large"), "");
    // This device never reaches an end and has no useful size to ask for beforehand, so the cap
    // has to be applied to the bytes as they come in.
    const auto endless = read_file("/dev/zero", 1024, "too large");
    ASSERT_FALSE(endless.has_value());
    EXPECT_EQ(endless.error().message(), "too large");
}

TEST_F(FileTest, RefusesWhatIsNoRegularFileWithoutWaiting) {
    // Nobody writes to this FIFO, so a plain blocking open for reading would hang the test here
    // instead of failing it.
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
    fs::create_directory(at("folder"));
    // Binding is what creates the socket file. The descriptor never listens, since only the kind
    // of file matters.
    const Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = at("socket");
    // Strictly less, because copy() adds no terminator: the path ends at a zero byte left over
    // from the zeroed address, and one must remain after it.
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    socket_path.copy(address.sun_path, socket_path.size());
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"fifo", "not a regular file but a FIFO (named pipe)"},
        {"socket", "not a regular file but a socket"},
        {"folder", "Is a directory (os error 21)"},
    };
    for (const auto& [name, message] : cases) {
        const auto text = read_file(at(name), 100, "too large");
        ASSERT_FALSE(text.has_value()) << name;
        EXPECT_EQ(text.error().message(), message);
        const auto saved = save_file(at(name), "x");
        ASSERT_FALSE(saved.has_value()) << name;
        EXPECT_EQ(saved.error().message(), message);
    }
    // A refused save must leave the FIFO and the socket what they were, with no temporary file
    // beside them.
    EXPECT_TRUE(S_ISFIFO(mode(at("fifo"))));
    EXPECT_TRUE(S_ISSOCK(mode(at("socket"))));
    EXPECT_EQ(names(), (std::vector<std::string>{"fifo", "folder", "socket"}));
}

TEST_F(FileTest, SavesOwnerOnlyWhateverTheUmaskAndLeavesNoTemporaryFile) {
    // This mask takes away even the owner's write bit: a file created with 0600 would end up as
    // 0400. Finding 0600 below therefore shows that the mode does not depend on the mask. The old
    // mask is put back before the first ASSERT, which may leave the test early.
    const mode_t previous = ::umask(0277);
    const auto created = save_file(at("new"), "first");
    write(at("wide"), "old");
    // The file starts as 0744, so the save has to take rights away as well as replace the text.
    fs::permissions(at("wide"), fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    const auto replaced = save_file(at("wide"), "second");
    ::umask(previous);
    ASSERT_TRUE(created.has_value()) << created.error().message();
    ASSERT_TRUE(replaced.has_value()) << replaced.error().message();
    EXPECT_EQ(read(at("new")), "first");
    EXPECT_EQ(read(at("wide")), "second");
    EXPECT_EQ(mode(at("new")) & 07777, 0600u);
    EXPECT_EQ(mode(at("wide")) & 07777, 0600u);
    EXPECT_EQ(names(), (std::vector<std::string>{"new", "wide"}));
}

TEST_F(FileTest, FollowsLinksToTheFileTheyNameAndKeepsThem) {
    fs::create_directories(at("dotfiles/deeper"));
    write(at("dotfiles/deeper/real"), "old");
    fs::create_symlink("deeper/real", at("dotfiles/relative"));     // relative to the link's own folder
    fs::create_symlink(at("dotfiles/relative"), at("config"));      // a chain of two
    fs::create_symlink("dotfiles/deeper/not-yet", at("dangling"));  // created where it points
    ASSERT_TRUE(save_file(at("config"), "new").has_value());
    ASSERT_TRUE(save_file(at("dangling"), "made").has_value());
    // Renaming a new file over the name that was passed in would have turned the link into a
    // regular file and left the real one with its old text.
    EXPECT_TRUE(S_ISLNK(mode(at("config"))));
    EXPECT_TRUE(S_ISLNK(mode(at("dotfiles/relative"))));
    EXPECT_EQ(read(at("dotfiles/deeper/real")), "new");
    EXPECT_EQ(read(at("dotfiles/deeper/not-yet")), "made");

    // A link to itself can never be resolved, so following links has to end in an error instead of
    // going round forever.
    fs::create_symlink("loop", at("loop"));
    const auto looped = save_file(at("loop"), "x");
    ASSERT_FALSE(looped.has_value());
    EXPECT_EQ(looped.error().message(), "Too many levels of symbolic links (os error 40)");
}

TEST_F(FileTest, WritesInPlaceWhereAReplaceWouldBreakSomething) {
    write(at("linked"), "old credential");
    // Both names share one file. A replace would give "linked" a new file and leave the old
    // credential readable under "second-name", so emptying it has to happen in place.
    fs::create_hard_link(at("linked"), at("second-name"));
    ASSERT_TRUE(save_file(at("linked"), "").has_value());
    EXPECT_EQ(read(at("second-name")), "");
    EXPECT_EQ(fs::hard_link_count(at("linked")), 2u);

    // A file the process may not write is not replaced either: the save fails as writing would.
    if (::geteuid() != 0) {
        write(at("read-only"), "kept");
        fs::permissions(at("read-only"), fs::perms::owner_read);
        // Renaming over a file needs write permission on the folder only, so a replace would
        // succeed here in spite of the file's mode. Root is left out because file modes do not
        // stop it from writing.
        const auto saved = save_file(at("read-only"), "");
        ASSERT_FALSE(saved.has_value());
        EXPECT_EQ(saved.error().message(), "Permission denied (os error 13)");
        EXPECT_EQ(read(at("read-only")), "kept");
    }
}

TEST_F(FileTest, WritesIntoACharacterDeviceWithoutReplacingItOrChangingItsMode) {
    // A null device of the test's own, so that the machine's /dev/null is not at stake. The mask
    // may cut the mode given to mknod, hence the chmod that follows.
    if (::mknod(at("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        GTEST_SKIP() << "making a device node needs CAP_MKNOD";
    }
    ::chmod(at("null").c_str(), 0666);
    fs::create_symlink(at("null"), at("config"));
    ASSERT_TRUE(save_file(at("config"), "owner_key = \"k\"\n").has_value());
    EXPECT_TRUE(S_ISCHR(mode(at("null"))));
    EXPECT_EQ(mode(at("null")) & 07777, 0666u);
    // The save went into the device, which keeps nothing, so reading through the link meets the
    // end at once.
    EXPECT_EQ(read_file(at("config"), 100, "too large"), "");
    EXPECT_EQ(names(), (std::vector<std::string>{"config", "null"}));
}

TEST_F(FileTest, ALockHeldElsewhereIsWaitedForOnlySoLong) {
    write(at("locked"), "");
    // An flock lock belongs to the open file description. Opening the file twice makes the two
    // descriptors compete as two processes would; a dup of the first would share its lock.
    const Fd holder(::open(at("locked").c_str(), O_RDONLY | O_CLOEXEC));
    const Fd waiter(::open(at("locked").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(holder.get(), LOCK_EX), 0);
    const auto exclusive = lock_within(waiter.get(), LOCK_EX, 50ms);
    ASSERT_FALSE(exclusive.has_value());
    EXPECT_EQ(exclusive.error().message(), "another process has held the lock for more than 50 ms");
    // An exclusive lock keeps out shared ones too. A wait of 0 ms still makes an attempt, as the
    // last check shows by getting the lock once it is free.
    EXPECT_FALSE(lock_within(waiter.get(), LOCK_SH, 0ms).has_value());
    ASSERT_EQ(::flock(holder.get(), LOCK_UN), 0);
    EXPECT_TRUE(lock_within(waiter.get(), LOCK_EX, 0ms).has_value());
}

}  // namespace
}  // namespace tolvex
