#pragma once

#include <string_view>

namespace tolvex {

// Writes all of `text` to the descriptor, resuming after short writes and signals;
// false with errno set when the system refuses.
bool write_all(int fd, std::string_view text);

}  // namespace tolvex
