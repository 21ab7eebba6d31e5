/*
 * Completes the word before the cursor and rotates through the matches. CompletionCycle::next asks
 * ReplHelper::complete for candidates on a fresh press, then remembers the text its edit leaves
 * behind; a later press that finds this same text moves on instead of searching again. The caller
 * therefore has to apply the returned edit for the cycle to continue.
 */
#include "repl/tab_completion.hpp"

#include <algorithm>

#include "util/utf8.hpp"

namespace tolvex {

namespace {

// The byte offset just after the last white-space character of `text`, or 0.
std::size_t word_start(std::string_view text) {
    std::size_t start = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const Utf8Char c = decode_one(text.substr(pos));
        pos += c.length;
        if (is_unicode_whitespace(c.code_point)) {
            start = pos;
        }
    }
    return start;
}

}  // namespace

Completion ReplHelper::complete(std::string_view line, std::size_t cursor) const {
    const std::string_view before = line.substr(0, std::min(cursor, line.size()));
    Completion completion;
    completion.start = word_start(before);
    const std::string_view prefix = before.substr(completion.start);
    for (const std::string& word : words) {
        if (word.starts_with(prefix)) {
            completion.candidates.push_back(word);
        }
    }
    return completion;
}

std::optional<LineEdit> CompletionCycle::next(std::string_view before_cursor) {
    if (!active_ || before_cursor != left_) {
        Completion completion = helper_.complete(before_cursor, before_cursor.size());
        if (completion.candidates.empty()) {
            reset();
            return std::nullopt;
        }
        active_ = true;
        start_ = completion.start;
        typed_ = std::string(before_cursor.substr(start_));
        candidates_ = std::move(completion.candidates);
        index_ = 0;
    } else {
        // One extra position stands for the typed text: with two candidates the index runs 0, 1, 2
        // (typed text), then 0 again.
        index_ = (index_ + 1) % (candidates_.size() + 1);
    }
    LineEdit edit{start_, before_cursor.size(), index_ < candidates_.size() ? candidates_[index_] : typed_};
    left_ = std::string(before_cursor.substr(0, start_)) + edit.text;
    return edit;
}

// start_ may stay stale, since clearing active_ makes the next press recompute it.
void CompletionCycle::reset() {
    active_ = false;
    left_.clear();
    typed_.clear();
    candidates_.clear();
    index_ = 0;
}

}  // namespace tolvex
