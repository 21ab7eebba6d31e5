#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolvex::tree {

// Jaro similarity of two texts, from 0 (nothing alike) to 1 (equal), over code points.
double jaro(std::string_view a, std::string_view b);

// Edits (insert, delete, replace, swap two neighbours) that turn `a` into `b`, over code points.
std::size_t edit_distance(std::string_view a, std::string_view b);

// The candidates that look like a misspelling of `typed`: those one edit away (which
// catches slips in short names such as "gte") or close by Jaro similarity, keeping only
// the ones with the fewest edits.
std::vector<std::string> similar(std::string_view typed, const std::vector<std::string>& candidates);

}  // namespace tolvex::tree
