#pragma once

// The sections of tolvex(1) that the command tree cannot give.

#include <vector>

#include "man_page.hpp"
#include "util/error.hpp"

namespace tolvex {

// Values, signing in, the prompt, exit status, environment, files and examples, in the order
// the page shows them. What the command table knows (which commands take a JSON value, which
// need a sign-in) comes from the table; every example command line is parsed as the program
// would parse it, and one that the program would refuse is an error naming the line.
Result<std::vector<tree::ManSection>> man_sections();

}  // namespace tolvex
