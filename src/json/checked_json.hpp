#pragma once

// A JSON answer that is read only to be printed: its text, checked once, and an index of it.
// Checking keeps the text and notes where its longer arrays and objects end (the index);
// printing walks the text again, holding only the member lists of the objects that are open.
// So an answer costs about its own size in memory, and a text that is not one JSON value is
// known before anything of it is printed. It is no tree of values: nothing is parsed into
// one. It accepts exactly the texts parse_json accepts, and prints them indented: two blanks
// per level, one element or member per line, "[]" and "{}" for empty containers, every
// scalar as to_compact_json writes it, and members in ascending byte order of their keys, the
// last of repeated keys kept. src/json/README.md describes how.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvex {

namespace json_print {
class Printer;
}

class CheckedJson {
public:
    // The text `null`.
    CheckedJson();

    // Checks `text`, which it keeps; nullopt when it is not exactly one JSON value (or is
    // 2 GiB or more, far beyond any answer the client reads). It appends
    // kPadding zero bytes to the text, which costs no copy when its room allows for them.
    static std::optional<CheckedJson> parse(std::string text);

    // Zero bytes after the text let both walks read a few bytes ahead, and stop at the
    // end, without checking for it: a zero byte is not JSON anywhere. How far each of their
    // kernels reads is a constant beside it, and print.cpp asserts that this covers them all.
    static constexpr std::size_t kPadding = 64;

    // A text at least this long is checked by two threads. A second thread costs about
    // 150 KiB (its stack and the code that starts it) and saves well under a millisecond
    // per megabyte, so a shorter answer is checked by one.
    static constexpr std::size_t kSplitText = 4 * 1024 * 1024;

    // When the check takes a second thread, and where that thread begins. parse(text) uses
    // the defaults; the unit tests and the fuzzer set their own, so that short texts go
    // through the two-thread check and every comma of a text can be tried.
    struct SplitRule {
        std::size_t min_text = kSplitText;  // shorter texts are checked by one thread
        // The second thread begins after the first comma at or past this offset; by default
        // after a comma just past the middle, one before an opening bracket if one is near.
        std::optional<std::size_t> comma_from;
    };
    static std::optional<CheckedJson> parse(std::string text, const SplitRule& rule);

    // The indented text, handed to `emit` in pieces of at most about 512 KiB (a long string
    // may come whole), so that a large answer is never held twice in memory; no final line
    // feed. When `emit` returns false, printing stops at once, a second printing thread
    // with it, and write_pretty returns false.
    bool write_pretty(const std::function<bool(std::string_view)>& emit) const;

    // Where an array or object that is long to step over ends: `open` and `close` are the
    // offsets of its brackets in the text.
    struct Span {
        std::uint32_t open;
        std::uint32_t close;
    };

    // Those noted while reading, in the order they open, as the printer looks them up.
    const std::vector<Span>& long_spans() const { return spans_; }

    // The offsets of the elements of the largest array at which a new batch of them
    // begins, in order: the printer's threads take every other batch of an array that large.
    const std::vector<std::uint32_t>& batch_starts() const { return batches_; }

private:
    friend class json_print::Printer;

    std::string text_;                    // followed by kPadding zero bytes
    std::size_t size_ = 0;                // of the text without them
    std::size_t start_ = 0;               // where the value begins, after a byte-order mark and blanks
    std::vector<Span> spans_;             // in the order of `open`
    std::size_t most_members_ = 0;        // of any one object
    Span largest_array_{0, 0};            // printed by two threads when it is large
    std::vector<std::uint32_t> batches_;  // of the largest array
};

}  // namespace tolvex
