#pragma once

// HTTP status codes as messages name them.

#include <string>

namespace tolvex {

// Whether `status` is a success: 200 to 299.
bool is_success(long status);

// The text that goes with a status code, such as "404 Not Found", or
// "499 <unknown status code>" for a code without a standard reason phrase.
std::string status_text(long status);

}  // namespace tolvex
