#pragma once

#include <string>

namespace tolvex {

// The system's message for an errno value with its number, as in
// "Permission denied (os error 13)".
std::string os_error(int errno_value);

}  // namespace tolvex
