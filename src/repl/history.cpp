/*
 * Keeps the prompt's entries in memory and carries them to and from a text file, one escaped entry
 * per line below a header. Loading reads the whole file, splits and unescapes it, and passes each
 * entry through History::add, so the duplicate rule and the limit hold for stored entries too.
 * Saving builds the text from memory alone and rewrites the file under a lock.
 */
#include "repl/history.hpp"

#include <sys/file.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "util/file.hpp"
#include "util/system_error.hpp"
#include "util/utf8.hpp"

namespace tolvex {

bool History::add(std::string entry) {
    // Only the latest entry is compared: a, b, a keeps all three.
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
        // Pairs are taken from left to right, and the extra step below skips the second character:
        // two backslashes and an "n" give one backslash and "n", not a line feed. A lone backslash
        // at the end stays.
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
        // A last line without a line feed still counts as a line.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (first) {
            first = false;
            // Only the first line can be the header; the same text further down is an ordinary
            // entry.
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

std::string history_text(const History& history, std::size_t max_size) {
    std::vector<std::string> lines;
    std::size_t size = kHistoryHeader.size() + 1;
    // Goes from newest to oldest and stops at the first entry that does not fit, so what is kept
    // has no gaps. With `max_size` 10 the header takes 4 bytes; "bbb" brings that to 8, and an
    // older "aa" would make 11 and is left out.
    for (auto entry = history.entries().rbegin(); entry != history.entries().rend(); ++entry) {
        std::string line = escape_history_entry(*entry) + '\n';
        if (size + line.size() > max_size) {
            break;
        }
        size += line.size();
        lines.push_back(std::move(line));
    }
    std::string text(kHistoryHeader);
    text.reserve(size);
    text += '\n';
    // The lines were collected newest first, and the file holds them oldest first.
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        text += *line;
    }
    return text;
}

std::optional<std::filesystem::path> history_path_beside(const std::filesystem::path& config_file) {
    // A bare file name has no directory part.
    if (!config_file.has_parent_path()) {
        return std::nullopt;
    }
    return config_file.parent_path() / "history";
}

Result<void> load_history(const std::filesystem::path& path, History& history) {
    TRY_ASSIGN(const Fd fd, context(open_for_reading(path), "opening " + path.string()));
    // Waits a moment for a session that is ending to finish its rewrite; a holder that takes
    // longer is stuck, and the file is read without the lock.
    (void)lock_within(fd.get(), LOCK_SH, limits::kHistoryReadLockWait);
    TRY_ASSIGN(const std::string text,
               context(read_capped(fd.get(), limits::kMaxHistoryBytes, "the file is larger than the history may be"),
                       "reading " + path.string()));
    // Reached only once the whole text is in, so a failed open or read leaves `history` as it was.
    read_history_text(text, history);
    return {};
}

Result<void> save_history(const std::filesystem::path& path, const History& history) {
    TRY_ASSIGN(const SaveTarget target, context(resolve_save_target(path), "creating " + path.string()));
    // Written in place, not replaced: the lock lives on the file itself.
    TRY_ASSIGN(InPlaceFile file, context(open_in_place(target), "creating " + path.string()));
    // Unlike loading, saving gives up when the lock cannot be had, before anything is rewritten.
    TRY(context(lock_within(file.fd.get(), LOCK_EX, limits::kHistoryWriteLockWait), "locking " + path.string()));
    TRY(context(rewrite(file, history_text(history)), "writing " + path.string()));
    // Closed by hand because some file systems report a failed write only at this point.
    if (!file.fd.close()) {
        return unexpected(Error("writing " + path.string(), Error(os_error(errno))));
    }
    return {};
}

}  // namespace tolvex
