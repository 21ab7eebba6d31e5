/*
 * Answers `exit` with the leave flag true and refuses every other command with an error.
 */
#include "commands.hpp"

#include <variant>

namespace tolvex {

Result<bool> dispatch(const Command& command) {
    if (std::holds_alternative<Command::Exit>(command.value)) {
        return true;
    }
    return fail("this command is not available yet in this build of tolvex");
}

}  // namespace tolvex
