#pragma once

// Reading and saving the program's own files (config.toml, the history) on a machine that
// may put anything under those names: a FIFO, a device, a link, a hard link, a bind mount,
// a file another process keeps locked, a full disk.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/fd.hpp"

namespace tolvex {

// Opens `path` for reading without ever waiting (a FIFO without a writer or a terminal would
// block a plain open or read); a regular file or a character device (a link to /dev/null is a
// common way to keep a file empty) is accepted, anything else refused with what it is.
Result<Fd> open_for_reading(const std::filesystem::path& path);

// The rest of the file open as `fd`, refused with the message `too_large` as soon as it holds
// more than `max_size` bytes, so that a runaway file or a link to /dev/zero cannot exhaust memory.
Result<std::string> read_capped(int fd, std::size_t max_size, std::string_view too_large);

// open_for_reading and read_capped in one.
Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_size, std::string_view too_large);

// The file a save writes to, once the symbolic links of the path's last part are followed: an
// open folder and a name in it, so that the length of the whole path never matters.
struct SaveTarget {
    Fd folder;
    std::string name;
};

// Follows the links that `path` ends in; a missing file is a target too, to be created.
Result<SaveTarget> resolve_save_target(const std::filesystem::path& path);

// A file opened to be written in place; only a regular file is truncated or has its mode set.
struct InPlaceFile {
    Fd fd;
    bool regular = false;
};

// Opens the target for writing as it is, creating a missing one owner-only; a regular file is
// set to mode 0600, a character device is left as it is, anything else is refused.
Result<InPlaceFile> open_in_place(const SaveTarget& target);

// Makes `text` the whole contents of the file; a regular file's room is reserved before the
// first byte changes, so that a full disk leaves the old contents whole where it can.
Result<void> rewrite(const InPlaceFile& file, std::string_view text);

// Saves `text` as the file at `path`, owner-only: a regular file with one name, which the
// process may write and whose owner and group the new file can keep, is replaced through a
// temporary file and a rename (a failure part-way leaves it whole), and anything else (a device,
// a second hard link, a folder the process may not write, a bind mount, a file of an owner it
// cannot give the new file to) is written in place, so that nothing but a regular file is ever
// replaced or has its mode changed.
Result<void> save_file(const std::filesystem::path& path, std::string_view text);

// Takes the advisory lock `operation` (LOCK_SH or LOCK_EX) on `fd`, giving up once another
// process has held it for `bound`.
Result<void> lock_within(int fd, int operation, std::chrono::milliseconds bound);

}  // namespace tolvex
