#pragma once

#include <cstdio>

namespace tolvex {

// Colour is for people: only when `stream` is a terminal and NO_COLOR is unset or empty.
bool colour_enabled(std::FILE* stream);

}  // namespace tolvex
