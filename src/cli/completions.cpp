/*
 * Refuses every request for a completion script with a fixed error, writing nothing.
 */
#include "cli/completions.hpp"

namespace tolvex {

Result<void> write_completions(Shell, std::FILE*) {
    return fail("shell completion scripts are not available yet in this build of tolvex");
}

}  // namespace tolvex
