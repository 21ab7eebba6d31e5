#include "repl/repl.hpp"

namespace tolvex {

Result<void> run(Config&, const Client&) {
    return fail("the interactive prompt is not available yet in this build of tolvex");
}

}  // namespace tolvex
