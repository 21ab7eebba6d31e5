#pragma once

#include <optional>
#include <string>

namespace tolvex {

// The API base URL: --api-url as typed, else TOLVEX_API_URL when set to valid
// UTF-8, else the public one. Empty values are used, not skipped; nothing is
// checked here, a bad URL fails at the first request.
std::string resolve_base_url(const std::optional<std::string>& api_url, const char* environment_value);

}  // namespace tolvex
