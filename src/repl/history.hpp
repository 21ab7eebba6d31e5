#pragma once

// The prompt's history: the typed lines kept in memory under a size and a
// duplicate rule, and the history file beside the configuration file.

#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace tolvex {

// The first line of a history file in the escaped format; a file without it holds one
// entry per line, taken verbatim.
inline constexpr std::string_view kHistoryHeader = "#V2";

// The largest history file read or written: room for a hundred long pasted lines, and a stop
// for a runaway file or a link to /dev/zero.
inline constexpr std::size_t kMaxHistoryFileSize = 8 * 1024 * 1024;

// How long the prompt's start waits for a session that is ending to finish rewriting the file
// (milliseconds, normally); past that the holder is stuck, and the file is read without the lock.
inline constexpr std::chrono::milliseconds kHistoryReadLockWait{500};

// How long the end of a session waits for another process to release the file; past that the
// session's history is given up rather than hang the exit.
inline constexpr std::chrono::milliseconds kHistoryWriteLockWait{2000};

// The lines of the prompt's history, oldest first.
class History {
public:
    // Enough to find recent commands again without the file growing forever.
    static constexpr std::size_t kMaxEntries = 100;

    // Keeps `entry` unless it repeats the most recent one, dropping the oldest past the
    // limit; true when it was kept.
    bool add(std::string entry);

    // The entries, oldest first, as the file stores them.
    const std::deque<std::string>& entries() const { return entries_; }

private:
    std::deque<std::string> entries_;
};

// An entry as one line of the file: a backslash doubled, a line feed as backslash and "n".
std::string escape_history_entry(std::string_view entry);

// The entry that one line of the file stands for; other backslashes stay as they are.
std::string unescape_history_entry(std::string_view line);

// Adds the entries of a history file's text to `history`, skipping empty lines.
void read_history_text(std::string_view text, History& history);

// The whole file text for `history`, header first, without the oldest entries that would make
// it longer than `max_size`, so that it can always be read back.
std::string history_text(const History& history, std::size_t max_size = kMaxHistoryFileSize);

// The history file that belongs to the configuration file `config_file`: "history" in
// the same directory, or nothing when that directory is unknown.
std::optional<std::filesystem::path> history_path_beside(const std::filesystem::path& config_file);

// Adds the entries of the file at `path`; a FIFO, a file past the size cap or one another
// process keeps locked never holds the prompt up, and any failure leaves what was read so far.
Result<void> load_history(const std::filesystem::path& path, History& history);

// Rewrites the file at `path` in place, owner-only and under an exclusive advisory lock, so that
// two sessions ending together do not interleave their lines.
Result<void> save_history(const std::filesystem::path& path, const History& history);

}  // namespace tolvex
