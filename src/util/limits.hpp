#pragma once

// Every bound the program puts on what comes from outside, in one place; ARCHITECTURE.md
// lists them with their reasons.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tolvex::limits {

// A size bound as messages name it: "8 MiB".
inline std::string in_mib(std::uint64_t bytes) {
    return std::to_string(bytes >> 20) + " MiB";
}

// The largest answer body read from the service for a generic call, error bodies included.
// Far above any real answer (a key/value store answers with values, not bulk data); an
// answer is held whole and printed from its own text, so this much takes about its size
// again in memory, while an endless one stops here.
inline constexpr std::uint64_t kMaxAnswerBytes = 256ULL * 1024 * 1024;

// The largest answer read for a typed call (sign-in, stats, the device flow), whose records
// are small: the largest, the list of profiles, must fit a config.toml of kMaxConfigBytes.
// Its value tree takes about twenty times the text, so it is held to less.
inline constexpr std::uint64_t kMaxTypedAnswerBytes = 16ULL * 1024 * 1024;

// The most of a failing answer's body that is read and shown in its error: the status says
// what went wrong, and a page of text says why; a service that sends megabytes with a 500
// must not fill the report (or the memory) with them.
inline constexpr std::uint64_t kMaxErrorBodyBytes = 64 * 1024;

// The deepest nesting of arrays and objects read from an answer or a typed value. Real
// documents stay within a few hundred levels; past this, printing with indentation would
// grow with the square of the depth (20,000 levels of 40 KB print 800 MB).
inline constexpr std::size_t kMaxJsonDepth = 1000;

// Seconds without a connection, or with less than kLowSpeedBytes a second moving, after
// which a request fails: a service that stalls or trickles must not hold a script forever.
inline constexpr long kStallSeconds = 30;

// The slowest transfer that still counts as alive (bytes a second, averaged over
// kStallSeconds). Any real link is far faster; a trickle of a few bytes a second is not.
inline constexpr long kLowSpeedBytes = 1024;

// The longest one request may take in all, however fast its bytes move: ten minutes is
// ample for the largest answer over a slow link and ends a service that drips forever.
inline constexpr long kRequestSeconds = 600;

// The longest line read from standard input when it is not a terminal (prompt lines, the
// sign-in's e-mail and token), and in characters the longest the line editor takes on one.
// As much as the kernel lets one command-line argument be (128 KiB) and more, so whatever
// works as an argument works typed; a runaway input (a binary file, /dev/zero, a paste that
// never ends) ends in an error instead of filling memory.
inline constexpr std::size_t kMaxLineBytes = 1024 * 1024;

// The largest config.toml read or written. Far more than any configuration holds (a sign-in's
// profiles take a few hundred bytes each); a stop for a runaway file or a link to /dev/zero,
// and a save refuses a record past it, which could never be read back.
inline constexpr std::size_t kMaxConfigBytes = 8 * 1024 * 1024;

// How deeply config.toml may nest: tables made by header and dotted-key parts, arrays and
// inline tables together. Far beyond any hand-written file, far below the depth (about
// 130,000) at which the TOML library's recursion overflows an 8 MiB stack.
inline constexpr std::size_t kMaxTomlDepth = 128;

// The largest history file read or written: room for a hundred long pasted lines, and a stop
// for a runaway file or a link to /dev/zero; a save drops the oldest entries past it.
inline constexpr std::size_t kMaxHistoryBytes = 8 * 1024 * 1024;

// How long the prompt's start waits for another session to finish rewriting the history
// (a matter of milliseconds); a holder past this is stuck, and the file is read without it.
inline constexpr std::chrono::milliseconds kHistoryReadLockWait{500};

// How long the end of a session waits for another process to release the history; past this
// the session's history is given up rather than hang the exit.
inline constexpr std::chrono::milliseconds kHistoryWriteLockWait{2000};

// Symbolic links followed to find the file a save writes: the kernel's own limit for one
// path lookup (MAXSYMLINKS), so a loop ends as it would for any other program.
inline constexpr int kMaxLinkHops = 40;

// Names tried for a save's temporary file: random names collide only when another process
// keeps creating them in the same folder, and then the save gives up.
inline constexpr int kTemporaryNameAttempts = 100;

}  // namespace tolvex::limits
