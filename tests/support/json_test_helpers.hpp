#pragma once

// Printing that only the tests and fuzz targets need: an indented writer for values, written
// apart from the checked text's walk so that each checks the other, and a checked text whole.

#include <string>

#include "json/checked_json.hpp"
#include "json/value.hpp"

namespace tolvex {

// Indented text of `value`, as CheckedJson::write_pretty prints the same JSON; no final line feed.
std::string to_pretty_json(const Json& value);

// All the pieces that `checked.write_pretty` hands out, joined.
std::string to_pretty(const CheckedJson& checked);

}  // namespace tolvex
