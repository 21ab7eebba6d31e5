#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolvex::tree {

// Jaro similarity of two texts, from 0 (nothing alike) to 1 (equal), over code points.
double jaro(std::string_view a, std::string_view b);

// The candidates that look like a misspelling of `typed`, most alike first.
std::vector<std::string> similar(std::string_view typed, const std::vector<std::string>& candidates);

}  // namespace tolvex::tree
