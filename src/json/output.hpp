#pragma once

// Where CheckedJson's printer writes: one buffer handed on a piece at a time, and the
// queue that carries a second printing thread's pieces to the first.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "util/limits.hpp"

namespace tolvex::json_output {

// Thrown through the printing once the receiver of its pieces wants no more of them.
struct Stopped {};

// The printed text, gathered in one buffer and handed on a piece at a time. Between two
// calls of `check` the printer writes at most a line break, a key and a scalar; longer runs
// of the text go through `put_run`, which makes room or hands them on whole. Handing on
// throws Stopped when `emit` returns false.
class Output {
public:
    // A buffer of `capacity` bytes, at least 64 KiB.
    Output(const std::function<bool(std::string_view)>& emit, std::size_t capacity)
        : buffer_(new char[capacity]), at_(buffer_.get()), piece_(capacity - kSlack), emit_(emit) {}

    // Hands on `text` after what the buffer holds.
    void pass_on(std::string_view text) {
        flush();
        hand_on(text);
    }

    void check() {
        if (used() >= piece_) {
            flush();
        }
    }

    void flush() {
        if (used() != 0) {
            hand_on(std::string_view(buffer_.get(), used()));
            at_ = buffer_.get();
        }
    }

    void put(char c) { *at_++ = c; }

    void put(std::string_view text) { put_small(text.data(), text.size()); }

    // At most kSmall bytes, copied without a call to the C library.
    void put_small(const char* from, std::size_t size) {
        if (size >= 16) {
            if (size > 32) {
                std::memcpy(at_, from, size);
            } else {
                copy_block<16>(from, at_);
                copy_block<16>(from + size - 16, at_ + size - 16);
            }
        } else if (size >= 8) {
            copy_block<8>(from, at_);
            copy_block<8>(from + size - 8, at_ + size - 8);
        } else if (size >= 4) {
            copy_block<4>(from, at_);
            copy_block<4>(from + size - 4, at_ + size - 4);
        } else if (size > 0) {
            at_[0] = from[0];
            at_[size / 2] = from[size / 2];
            at_[size - 1] = from[size - 1];
        }
        at_ += size;
    }

    // How many bytes put_text and put_short read from `from` for a run of at most as many.
    static constexpr std::size_t kShortRead = 32;

    // Bytes of text that may be read kShortRead bytes on from `from`, however many: a short
    // run is copied as kShortRead bytes, which is cheaper than choosing how to copy exactly
    // its size.
    void put_text(const char* from, std::size_t size) {
        if (size > kShortRead) {
            put_run(from, size);
            return;
        }
        at_ = put_short(at_, from, size);
    }

    // What put_text does with a run of at most kShortRead bytes, at `to`, a pointer the
    // caller holds while it writes several: returns the end.
    static char* put_short(char* to, const char* from, std::size_t size) {
        copy_block<kShortRead>(from, to);
        return to + size;
    }

    // Bytes of the text as they are, however many.
    void put_run(const char* from, std::size_t size) {
        if (size <= kSmall) {
            put_small(from, size);
            return;
        }
        if (size >= piece_ / 4) {
            pass_on(std::string_view(from, size));
            return;
        }
        if (used() + size > piece_) {
            flush();
        }
        std::memcpy(at_, from, size);
        at_ += size;
    }

    // Room for `size` more bytes, at most kSmall, at `at()`; `advance` moves past what was written.
    char* at() { return at_; }
    void advance_to(char* end) { at_ = end; }

private:
    // The most put_small copies, and the room kept beyond a piece for the small writes
    // between two checks.
    static constexpr std::size_t kSmall = 2 * limits::kMaxJsonDepth + 64;
    static constexpr std::size_t kSlack = 4 * kSmall;

    template <std::size_t kSize>
    static void copy_block(const char* from, char* to) {
        char block[kSize];
        std::memcpy(block, from, kSize);
        std::memcpy(to, block, kSize);
    }

    std::size_t used() const { return static_cast<std::size_t>(at_ - buffer_.get()); }

    void hand_on(std::string_view text) {
        if (!emit_(text)) {
            throw Stopped{};
        }
    }

    std::unique_ptr<char[]> buffer_;
    char* at_;
    std::size_t piece_;
    const std::function<bool(std::string_view)>& emit_;
};

// Pieces of printed text from one thread to another, at most about `most` bytes waiting;
// an empty piece ends a batch.
class PieceQueue {
public:
    explicit PieceQueue(std::size_t most) : most_(most) {}

    // False once the queue is closed.
    bool push(std::string piece) {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return closed_ || pieces_.empty() || bytes_ + piece.size() <= most_; });
        if (closed_) {
            return false;
        }
        bytes_ += piece.size();
        pieces_.push_back(std::move(piece));
        ready_.notify_one();
        return true;
    }

    // Nothing once the queue is closed and empty.
    std::optional<std::string> pop() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return closed_ || !pieces_.empty(); });
        if (pieces_.empty()) {
            return std::nullopt;
        }
        std::string piece = std::move(pieces_.front());
        pieces_.pop_front();
        bytes_ -= piece.size();
        room_.notify_one();
        return piece;
    }

    void close() {
        const std::lock_guard lock(mutex_);
        closed_ = true;
        room_.notify_all();
        ready_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable room_;
    std::condition_variable ready_;
    std::deque<std::string> pieces_;
    std::size_t bytes_ = 0;
    std::size_t most_;
    bool closed_ = false;
};

}  // namespace tolvex::json_output
