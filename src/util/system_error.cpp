/*
 * Joins the C library's text for an error number with the number.
 */
#include "util/system_error.hpp"

#include <cstring>

namespace tolvex {

std::string os_error(int errno_value) {
    return std::string(std::strerror(errno_value)) + " (os error " + std::to_string(errno_value) + ")";
}

}  // namespace tolvex
