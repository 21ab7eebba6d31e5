/*
 * Builds indented JSON in memory by two routes: a recursion over a parsed value that appends to
 * one shared string, and a callback that gathers the pieces a checked text hands out.
 */
#include "json_test_helpers.hpp"

#include <cstddef>
#include <string_view>

#include "json/write.hpp"

namespace tolvex {
namespace {

// Recursive: the values the tests build or read nest at most limits::kMaxJsonDepth levels.
void write_pretty(std::string& out, const Json& value, std::size_t depth) {
    // Empty containers stay on one line as [] or {}, so the loop below has at least one member.
    if (!value.is_structured() || value.empty()) {
        out += to_compact_json(value);
        return;
    }
    out += value.is_object() ? '{' : '[';
    for (auto member = value.cbegin(); member != value.cend(); ++member) {
        if (member != value.cbegin()) {
            out += ',';
        }
        json_write::write_line_break(out, depth + 1);
        if (value.is_object()) {
            json_write::write_string(out, member.key());
            out += ": ";
        }
        write_pretty(out, *member, depth + 1);
    }
    // Back at the container's own depth: [1] at depth 0 breaks at depth 1 before the 1, then at 0
    // before the bracket.
    json_write::write_line_break(out, depth);
    out += value.is_object() ? '}' : ']';
}

}  // namespace

std::string to_pretty_json(const Json& value) {
    std::string out;
    write_pretty(out, value, 0);
    return out;
}

std::string to_pretty(const CheckedJson& checked) {
    std::string text;
    checked.write_pretty([&](std::string_view piece) {
        text += piece;
        // False would stop the printing and leave the text cut short.
        return true;
    });
    return text;
}

}  // namespace tolvex
