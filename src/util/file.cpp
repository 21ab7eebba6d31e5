#include "util/file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <optional>
#include <thread>
#include <utility>

#include "util/limits.hpp"
#include "util/system_error.hpp"

namespace tolvex {

namespace fs = std::filesystem;

namespace {

// Short enough that waiting for a lock costs nothing noticeable, long enough not to spin.
constexpr std::chrono::milliseconds kLockPollInterval{10};

// A temporary name exactly as long as "config.toml", so that a target whose name fits also
// leaves room for it.
constexpr std::string_view kTemporaryPrefix = ".tmp-";
constexpr std::size_t kTemporaryRandomChars = 6;

// Opening a file descriptor must never wait for a FIFO's other end or take a terminal.
constexpr int kOpenFlags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

unexpected<Error> system_failure(int errno_value) {
    return fail(os_error(errno_value));
}

// Why a file of this type cannot stand where the program keeps one of its files, if it cannot.
std::optional<std::string> refused_type(mode_t mode) {
    if (S_ISREG(mode) || S_ISCHR(mode)) {
        return std::nullopt;
    }
    if (S_ISDIR(mode)) {
        return os_error(EISDIR);
    }
    if (S_ISFIFO(mode)) {
        return "not a regular file but a FIFO (named pipe)";
    }
    if (S_ISSOCK(mode)) {
        return "not a regular file but a socket";
    }
    if (S_ISBLK(mode)) {
        return "not a regular file but a block device";
    }
    return "not a regular file";
}

// The failure of an open: a socket (or a FIFO nobody reads) cannot be opened at all, so name
// what is there rather than "No such device or address".
unexpected<Error> open_failure(int errno_value, int folder, const char* name) {
    struct stat info {};
    if (errno_value == ENXIO && ::fstatat(folder, name, &info, 0) == 0) {
        if (auto refused = refused_type(info.st_mode)) {
            return fail(*refused);
        }
    }
    return system_failure(errno_value);
}

// Refuses what fstat shows is not a file of ours; gives the metadata otherwise.
Result<struct stat> accepted_type(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return system_failure(errno);
    }
    if (auto refused = refused_type(info.st_mode)) {
        return fail(*refused);
    }
    return info;
}

// Splits a path into the folder to open and the name inside it; a path ending in a slash names
// the folder itself.
std::pair<fs::path, std::string> folder_and_name(const fs::path& path) {
    std::string name = path.filename().native();
    fs::path folder = path.parent_path();
    if (name.empty()) {
        return {path, "."};
    }
    if (folder.empty()) {
        folder = ".";
    }
    return {folder, name};
}

Result<Fd> open_folder(int at, const fs::path& folder) {
    Fd fd(::openat(at, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) {
        return system_failure(errno);
    }
    return fd;
}

// SIGINT, SIGTERM, SIGHUP and SIGQUIT wait while it lives, so that no signal ends the process
// between creating the temporary file (which holds the new credential) and renaming or removing
// it; a signal that arrived meanwhile is delivered when it ends.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
            sigaddset(&held, signal);
        }
        ::sigprocmask(SIG_BLOCK, &held, &previous_);
    }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;
    ~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }

private:
    sigset_t previous_{};
};

// A temporary file in the target's folder, removed again unless it was renamed into place.
class TemporaryFile {
public:
    TemporaryFile(int folder, std::string name, Fd fd) : folder_(folder), name_(std::move(name)), fd_(std::move(fd)) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    TemporaryFile(TemporaryFile&& other) noexcept
        : folder_(other.folder_), name_(std::move(other.name_)), fd_(std::move(other.fd_)), kept_(other.kept_) {
        other.kept_ = true;
    }
    ~TemporaryFile() {
        fd_.reset();
        if (!kept_) {
            ::unlinkat(folder_, name_.c_str(), 0);
        }
    }

    int fd() const { return fd_.get(); }
    const std::string& name() const { return name_; }
    Fd& descriptor() { return fd_; }
    void keep() { kept_ = true; }

private:
    int folder_;
    std::string name_;
    Fd fd_;
    bool kept_ = false;
};

std::string random_name() {
    static constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[kTemporaryRandomChars];
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        // Without randomness the names are predictable, which O_EXCL makes harmless.
        const auto now = static_cast<std::size_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        for (std::size_t i = 0; i < sizeof bytes; ++i) {
            bytes[i] = static_cast<unsigned char>((now >> (i * 5)) ^ static_cast<std::size_t>(::getpid()));
        }
    }
    std::string name(kTemporaryPrefix);
    for (const unsigned char byte : bytes) {
        name += letters[byte % letters.size()];
    }
    return name;
}

// A new owner-only file beside the target; nothing when the folder refuses new entries, which
// sends the save to the in-place write.
Result<std::optional<TemporaryFile>> create_temporary(int folder) {
    for (int attempt = 0; attempt < limits::kTemporaryNameAttempts; ++attempt) {
        std::string name = random_name();
        Fd fd(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.valid()) {
            return std::optional<TemporaryFile>(std::in_place, folder, std::move(name), std::move(fd));
        }
        if (errno == EACCES || errno == EPERM || errno == EROFS) {
            return std::optional<TemporaryFile>();
        }
        if (errno != EEXIST) {
            return system_failure(errno);
        }
    }
    return system_failure(EEXIST);
}

// Whether replacing the existing file breaks nothing: a regular file with no other name, which
// the access rules let this process write.
bool replaceable(const SaveTarget& target, const struct stat& info) {
    return S_ISREG(info.st_mode) && info.st_nlink == 1 &&
           ::faccessat(target.folder.get(), target.name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0;
}

// Writes `text` to a new file and renames it over the target (`existing` is its metadata, null
// when there is none); false when the file must be written in place instead.
Result<bool> replace(const SaveTarget& target, const struct stat* existing, std::string_view text) {
    const int folder = target.folder.get();
    const SignalsHeld held;
    TRY_ASSIGN(std::optional<TemporaryFile> created, create_temporary(folder));
    if (!created) {
        return false;
    }
    TemporaryFile& temporary = *created;
    struct stat mine {};
    if (::fstat(temporary.fd(), &mine) != 0) {
        return system_failure(errno);
    }
    // The new file keeps the old one's owner and group (root saving a user's file must not take
    // it away from the user); a process that may not give it to them writes in place.
    if (existing != nullptr && (mine.st_uid != existing->st_uid || mine.st_gid != existing->st_gid) &&
        ::fchown(temporary.fd(), existing->st_uid, existing->st_gid) != 0) {
        return false;
    }
    // Exactly 0600 whatever the umask, as the in-place write leaves it.
    ::fchmod(temporary.fd(), 0600);
    if (!write_all(temporary.fd(), text) || ::fsync(temporary.fd()) != 0) {
        return system_failure(errno);
    }
    if (!temporary.descriptor().close()) {
        return system_failure(errno);
    }
    int renamed = 0;
    if (existing != nullptr) {
        renamed = ::renameat(folder, temporary.name().c_str(), folder, target.name.c_str());
    } else {
        // Something that appears under the name meanwhile is written in place, not replaced.
        renamed = ::renameat2(folder, temporary.name().c_str(), folder, target.name.c_str(), RENAME_NOREPLACE);
        if (renamed != 0 && errno == EINVAL) {
            renamed = ::renameat(folder, temporary.name().c_str(), folder, target.name.c_str());
        }
    }
    if (renamed != 0) {
        // EBUSY: a file bind-mounted over the name (containers); EXDEV: a mount point; EPERM,
        // EACCES: a sticky folder or an immutable file; EEXIST: it appeared meanwhile.
        if (errno == EBUSY || errno == EXDEV || errno == EPERM || errno == EACCES || errno == EEXIST) {
            return false;
        }
        return system_failure(errno);
    }
    temporary.keep();
    // Makes the rename itself durable; if the folder cannot be synced the file is still whole.
    if (const Fd synced(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)); synced.valid()) {
        ::fsync(synced.get());
    }
    return true;
}

}  // namespace

Result<Fd> open_for_reading(const fs::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | kOpenFlags));
    if (!fd.valid()) {
        return open_failure(errno, AT_FDCWD, path.c_str());
    }
    TRY(accepted_type(fd.get()));
    return fd;
}

Result<std::string> read_capped(int fd, std::size_t max_size, std::string_view too_large) {
    std::string text;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        if (static_cast<std::size_t>(info.st_size) > max_size) {
            return fail(std::string(too_large));
        }
        text.reserve(static_cast<std::size_t>(info.st_size));
    }
    char buffer[65536];
    for (;;) {
        // One byte past the cap is enough to know the file is too large.
        const std::size_t wanted = std::min(sizeof buffer, max_size + 1 - text.size());
        const ssize_t got = ::read(fd, buffer, wanted);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return system_failure(errno);
        }
        if (got == 0) {
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > max_size) {
            return fail(std::string(too_large));
        }
    }
}

Result<std::string> read_file(const fs::path& path, std::size_t max_size, std::string_view too_large) {
    TRY_ASSIGN(const Fd fd, open_for_reading(path));
    return read_capped(fd.get(), max_size, too_large);
}

Result<SaveTarget> resolve_save_target(const fs::path& path) {
    auto [folder_path, name] = folder_and_name(path);
    TRY_ASSIGN(Fd folder, open_folder(AT_FDCWD, folder_path));
    SaveTarget target{std::move(folder), std::move(name)};
    for (int hops = 0;; ++hops) {
        char link[PATH_MAX];
        const ssize_t size = ::readlinkat(target.folder.get(), target.name.c_str(), link, sizeof link);
        if (size < 0) {
            if (errno == EINVAL || errno == ENOENT) {
                return target;  // not a link, or nothing there yet
            }
            return system_failure(errno);
        }
        if (hops == limits::kMaxLinkHops) {
            return system_failure(ELOOP);
        }
        if (static_cast<std::size_t>(size) == sizeof link) {
            return system_failure(ENAMETOOLONG);
        }
        const fs::path destination(std::string(link, static_cast<std::size_t>(size)));
        auto [next_folder, next_name] = folder_and_name(destination);
        TRY_ASSIGN(Fd opened, open_folder(destination.is_absolute() ? AT_FDCWD : target.folder.get(), next_folder));
        target = SaveTarget{std::move(opened), std::move(next_name)};
    }
}

Result<InPlaceFile> open_in_place(const SaveTarget& target) {
    const int folder = target.folder.get();
    const char* name = target.name.c_str();
    Fd fd(::openat(folder, name, O_WRONLY | kOpenFlags));
    if (!fd.valid() && errno == ENOENT) {
        // Only a file that is not there is created, and never through a link planted meanwhile.
        fd.reset(::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | kOpenFlags, 0600));
        if (!fd.valid() && errno == EEXIST) {
            fd.reset(::openat(folder, name, O_WRONLY | kOpenFlags));
        }
    }
    if (!fd.valid()) {
        return open_failure(errno, folder, name);
    }
    TRY_ASSIGN(const struct stat info, accepted_type(fd.get()));
    InPlaceFile file{std::move(fd), S_ISREG(info.st_mode)};
    if (file.regular) {
        // Before the credential is written; a file of another owner keeps its mode (not ours to change).
        ::fchmod(file.fd.get(), 0600);
    }
    return file;
}

Result<void> rewrite(const InPlaceFile& file, std::string_view text) {
    const int fd = file.fd.get();
    if (!file.regular) {
        if (!write_all(fd, text)) {
            return system_failure(errno);
        }
        return {};
    }
    if (!text.empty()) {
        int reserved = 0;
        while ((reserved = ::fallocate(fd, 0, 0, static_cast<off_t>(text.size()))) != 0 && errno == EINTR) {
        }
        // A file system that cannot reserve room is written all the same.
        if (reserved != 0 && errno != EOPNOTSUPP && errno != ENOSYS) {
            return system_failure(errno);
        }
    }
    // Freshly opened, the descriptor stands at the start of the file.
    if (!write_all(fd, text)) {
        return system_failure(errno);
    }
    if (::ftruncate(fd, static_cast<off_t>(text.size())) != 0) {
        return system_failure(errno);
    }
    return {};
}

Result<void> save_file(const fs::path& path, std::string_view text) {
    TRY_ASSIGN(const SaveTarget target, resolve_save_target(path));
    struct stat info {};
    const bool exists = ::fstatat(target.folder.get(), target.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT) {
        return system_failure(errno);
    }
    if (!exists || replaceable(target, info)) {
        TRY_ASSIGN(const bool replaced, replace(target, exists ? &info : nullptr, text));
        if (replaced) {
            return {};
        }
    }
    TRY_ASSIGN(InPlaceFile file, open_in_place(target));
    TRY(rewrite(file, text));
    if ((file.regular && ::fsync(file.fd.get()) != 0) || !file.fd.close()) {
        return system_failure(errno);
    }
    return {};
}

Result<void> lock_within(int fd, int operation, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        if (::flock(fd, operation | LOCK_NB) == 0) {
            return {};
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EWOULDBLOCK) {
            return system_failure(errno);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return fail("another process has held the lock for more than " + std::to_string(bound.count()) + " ms");
        }
        std::this_thread::sleep_for(kLockPollInterval);
    }
}

}  // namespace tolvex
