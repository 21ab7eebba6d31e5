#include "repl/history.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "util/file_io.hpp"
#include "util/system_error.hpp"
#include "util/utf8.hpp"

namespace tolvex {

namespace {

// An open file descriptor, closed when it goes out of scope (which also drops a flock).
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

    // Closes now, so that a failing close can be reported.
    bool close() {
        const int fd = std::exchange(fd_, -1);
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

unexpected<Error> system_failure(const std::string& what, const std::filesystem::path& path) {
    return unexpected(Error(what + " " + path.string(), Error(os_error(errno))));
}

}  // namespace

bool History::add(std::string entry) {
    if (!entries_.empty() && entries_.back() == entry) {
        return false;
    }
    entries_.push_back(std::move(entry));
    while (entries_.size() > kMaxEntries) {
        entries_.pop_front();
    }
    return true;
}

std::string escape_history_entry(std::string_view entry) {
    std::string out;
    out.reserve(entry.size());
    for (const char c : entry) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

std::string unescape_history_entry(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size() && (line[i + 1] == '\\' || line[i + 1] == 'n')) {
            out += line[i + 1] == 'n' ? '\n' : '\\';
            ++i;
        } else {
            out += line[i];
        }
    }
    return out;
}

void read_history_text(std::string_view text, History& history) {
    bool escaped = false;
    bool first = true;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (first) {
            first = false;
            if (line == kHistoryHeader) {
                escaped = true;
                continue;
            }
        }
        if (line.empty()) {
            continue;
        }
        // The editor only shows text, so bytes that are not UTF-8 are made visible as U+FFFD.
        const std::string entry = decode_lossy(line);
        history.add(escaped ? unescape_history_entry(entry) : entry);
    }
}

std::string history_text(const History& history) {
    std::string text(kHistoryHeader);
    text += '\n';
    for (const std::string& entry : history.entries()) {
        text += escape_history_entry(entry);
        text += '\n';
    }
    return text;
}

std::optional<std::filesystem::path> history_path_beside(const std::filesystem::path& config_file) {
    if (!config_file.has_parent_path()) {
        return std::nullopt;
    }
    return config_file.parent_path() / "history";
}

Result<void> load_history(const std::filesystem::path& path, History& history) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        return system_failure("opening", path);
    }
    // Waits while a session that is ending rewrites the file; without the lock, reading goes on anyway.
    while (::flock(fd.get(), LOCK_SH) != 0 && errno == EINTR) {
    }
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return system_failure("reading", path);
        }
        if (got == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    read_history_text(text, history);
    return {};
}

Result<void> save_history(const std::filesystem::path& path, const History& history) {
    // Not truncated on open: another session may hold the lock and be writing.
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    if (!fd.valid()) {
        return system_failure("creating", path);
    }
    while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            return system_failure("locking", path);
        }
    }
    if (::fchmod(fd.get(), 0600) != 0 || ::ftruncate(fd.get(), 0) != 0 || !write_all(fd.get(), history_text(history))) {
        return system_failure("writing", path);
    }
    if (!fd.close()) {
        return system_failure("writing", path);
    }
    return {};
}

}  // namespace tolvex
