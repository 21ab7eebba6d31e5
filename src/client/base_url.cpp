/*
 * Chooses the API base URL by returning at the first source that qualifies; an environment value
 * that is not UTF-8 falls through silently.
 */
#include "client/base_url.hpp"

#include "service/service.hpp"
#include "util/utf8.hpp"

namespace tolvex {

std::string resolve_base_url(const std::optional<std::string>& api_url, const char* environment_value) {
    if (api_url) {
        return *api_url;
    }
    if (environment_value != nullptr && is_valid_utf8(environment_value)) {
        return environment_value;
    }
    return kPublicBaseUrl;
}

}  // namespace tolvex
