#pragma once

// A JSON answer that is read only to be printed. Reading builds one flat array of
// nodes whose strings and numbers point into the answer's own text (escaped strings
// are decoded in place, never longer than their escaped form), so a 20 MB answer
// costs no allocation per value and is freed at once. It accepts exactly the texts
// parse_json accepts, and prints them indented: two blanks per level, one element or
// member per line, "[]" and "{}" for empty containers, every scalar as to_compact_json
// writes it, and members in ascending byte order of their keys, the last of repeated
// keys kept.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvex {

class JsonDocument {
public:
    // The document `null`.
    JsonDocument();

    // Reads `text`, which the document keeps; nullopt when it is not exactly one JSON value.
    static std::optional<JsonDocument> parse(std::string text);

    // The indented text, handed to `emit` in pieces of about 64 KiB, so that a large
    // answer is never held twice in memory; no final line feed.
    void write_pretty(const std::function<void(std::string_view)>& emit) const;

private:
    enum class Kind : std::uint8_t { Null, True, False, Integer, Float, String, Array, Object };

    // One value or object key. Strings and integers are the bytes text_[at, at + size);
    // a float keeps its bits in `at`; a container keeps in `at` the index of the first
    // node after its last member, whose nodes follow it (an object's as key, value).
    struct Node {
        std::uint64_t at;
        std::uint64_t size;
        Kind kind;
    };

    class Reader;

    std::size_t after(std::size_t index) const;
    std::string_view text_of(const Node& node) const;

    std::string text_;
    std::vector<Node> nodes_;
};

}  // namespace tolvex
