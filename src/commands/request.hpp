#pragma once

// The request of a command whose row describes it: the path filled from the arguments and
// the saved slug, the JSON body bound to the arguments, and the service's answer.

#include <string>
#include <string_view>

#include "cli/cli.hpp"
#include "client/client.hpp"
#include "json/checked_json.hpp"
#include "json/value.hpp"
#include "util/error.hpp"

namespace tolvex {

// A command-line value as JSON: the value it spells when it is one JSON document
// (42, true, {"a":1}, "quoted"), otherwise the text itself as a string; an error when
// it is JSON nested deeper than the program reads.
Result<Json> parse_value_arg(std::string_view text);

// Sends the request of `command` (a row with the Request handler) with `credential` as the
// bearer and `slug` in the path's {slug}, and yields the answer as a JSON document.
Result<CheckedJson> send_request(const Client& client, const Command& command, const std::string& credential,
                                 const std::string& slug);

}  // namespace tolvex
