#pragma once

// How deep a TOML text nests, found without parsing it: the TOML library recurses once per
// level (a part of a dotted key or table header, an array, an inline table), so a text nested
// deep enough overflows the stack inside it, and must be refused before it gets there.

#include <cstddef>
#include <optional>
#include <string_view>

namespace tolvex {

// A place in a text, both counted from 1; the column counts characters, not bytes.
struct TextPosition {
    std::size_t line = 1;
    std::size_t column = 1;
    bool operator==(const TextPosition&) const = default;
};

// Where `text` first nests deeper than `max_depth` levels, counting the parts of table headers
// and dotted keys, arrays and inline tables, and never anything inside a string or comment; an
// overestimate (the dot of a float counts too) but never an underestimate for valid TOML.
std::optional<TextPosition> find_deep_toml_nesting(std::string_view text, std::size_t max_depth);

}  // namespace tolvex
