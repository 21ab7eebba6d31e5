#pragma once

// Every bound the program puts on what comes from outside, in one place; ARCHITECTURE.md
// lists them with their reasons.

#include <cstddef>
#include <cstdint>

namespace tolvex::limits {

// The largest answer body read from the service, error bodies included. Far above any
// real answer (a key/value store answers with values, not bulk data), low enough that
// holding it and its parsed form fits a small machine.
inline constexpr std::uint64_t kMaxAnswerBytes = 256ULL * 1024 * 1024;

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
// sign-in's e-mail and token). As much as the kernel lets one command-line argument be
// (128 KiB) and more, so whatever works as an argument works typed; a runaway input (a
// binary file, /dev/zero) ends in an error instead of filling memory.
inline constexpr std::size_t kMaxLineBytes = 1024 * 1024;

}  // namespace tolvex::limits
