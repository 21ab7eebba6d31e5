#pragma once

// Tab completion of command words at the prompt: which words fit the text before
// the cursor, and how repeated Tab presses cycle through them.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvex {

// The words that fit at one cursor position and where the word being completed starts.
struct Completion {
    std::size_t start = 0;  // byte offset into the line
    std::vector<std::string> candidates;
    bool operator==(const Completion&) const = default;
};

// The line editor's helper: the command words, collected once per session so that
// completion can never disagree with the commands the prompt accepts.
struct ReplHelper {
    std::vector<std::string> words;

    // The candidates for the word that ends at byte offset `cursor` of `line`: every word,
    // in order and duplicates kept, that begins with the text after the last white space.
    Completion complete(std::string_view line, std::size_t cursor) const;
};

// One change to the line: the bytes from `start` to `end` become `text`.
struct LineEdit {
    std::size_t start = 0;
    std::size_t end = 0;
    std::string text;
    bool operator==(const LineEdit&) const = default;
};

// Repeated Tab presses: each replaces the word with the next candidate, and after
// the last one the text as typed comes back before the cycle starts again.
class CompletionCycle {
public:
    explicit CompletionCycle(const ReplHelper& helper) : helper_(helper) {}

    // What a Tab press does to the line whose text before the cursor is `before_cursor`;
    // nothing when no word fits. A press on a line other than the one the previous press
    // left starts a new cycle.
    std::optional<LineEdit> next(std::string_view before_cursor);

    // Forgets the cycle, as at the start of a new line.
    void reset();

private:
    const ReplHelper& helper_;
    bool active_ = false;
    std::string left_;  // the text before the cursor after the previous press
    std::size_t start_ = 0;
    std::string typed_;
    std::vector<std::string> candidates_;
    std::size_t index_ = 0;  // the candidate shown; candidates_.size() means the typed text
};

}  // namespace tolvex
