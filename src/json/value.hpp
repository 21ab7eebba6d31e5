#pragma once

// JSON text in and out. Values are nlohmann::json, whose objects keep their
// members in ascending byte order of the keys; the text is written by our own
// writer so that numbers and escapes come out exactly as the service expects.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/error.hpp"

namespace tolvex {

using Json = nlohmann::json;

// Compact text, as request bodies are sent: no blanks or line breaks between tokens.
std::string to_compact_json(const Json& value);

// Reads exactly one JSON value, optionally surrounded by blanks, tabs, line feeds
// and carriage returns, nested at most limits::kMaxJsonDepth levels. The error's
// message is the reader's own, with line and column.
Result<Json> parse_json(std::string_view text);

// True when `text` is one JSON value that nests deeper than limits::kMaxJsonDepth,
// which parse_json refuses.
bool json_too_deep(std::string_view text);

}  // namespace tolvex
