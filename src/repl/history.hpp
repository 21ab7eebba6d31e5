#pragma once

// The prompt's history: the typed lines kept in memory under a size and a
// duplicate rule, and the history file beside the configuration file.

#include <cstddef>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/limits.hpp"

namespace tolvex {

// The first line of a history file in the escaped format; a file without it holds one
// entry per line, taken verbatim.
inline constexpr std::string_view kHistoryHeader = "#V2";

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
std::string history_text(const History& history, std::size_t max_size = limits::kMaxHistoryBytes);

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
