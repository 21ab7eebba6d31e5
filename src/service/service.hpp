#pragma once

// What the tolvex service is and speaks: its public address, its methods and the endpoints
// that the program names in its own code.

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

// The endpoints of the typed calls, and those called from more than one place, each defined
// once.
namespace endpoints {
inline constexpr Endpoint kRequestLink{Method::Post, "/auth/request-link"};
inline constexpr Endpoint kVerify{Method::Post, "/auth/verify"};
inline constexpr Endpoint kWhoami{Method::Get, "/auth/whoami"};
inline constexpr Endpoint kStats{Method::Get, "/stats"};
inline constexpr Endpoint kDeviceCode{Method::Post, "/auth/device/code"};
inline constexpr Endpoint kDeviceToken{Method::Post, "/auth/device/token"};
}  // namespace endpoints

}  // namespace tolvex
