#pragma once

// What the tolvex service is and speaks: its public address, its methods and the endpoints
// that are called from more than one place.

#include <string_view>

namespace tolvex {

// The service's public base URL, used when neither --api-url nor TOLVEX_API_URL is given.
inline constexpr const char* kPublicBaseUrl = "https://api.tolvex.dev";

enum class Method { Get, Post, Put, Delete };

// One endpoint: its method and its path, each "{name}" a slot for one path segment.
struct Endpoint {
    Method method;
    std::string_view path;
};

// The endpoints that more than one part of the program calls, defined once.
namespace endpoints {
inline constexpr Endpoint kWhoami{Method::Get, "/auth/whoami"};
}  // namespace endpoints

}  // namespace tolvex
