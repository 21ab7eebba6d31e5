#pragma once

// Signing in by an e-mailed link or a device code, signing out, and the
// commands that show who is signed in.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "client/client.hpp"
#include "config/config.hpp"
#include "console/console.hpp"
#include "util/error.hpp"

namespace tolvex {

// Signs in by an e-mailed link; the address, unless given, and the token are asked of `questions`.
Result<void> auth_login(const std::optional<std::string>& email, Config& config, const Client& client,
                        QuestionReader& questions);
Result<void> auth_logout(Config& config);
// Lists the saved profiles, then who the service says `credential` belongs to.
Result<void> show_profiles(const Config& config, const Client& client, const std::string& credential);

// Time as the device sign-in sees it, so that a test can check every wait.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::steady_clock::time_point now() const = 0;
    // Waits `duration`; false when Ctrl+C cut the wait short.
    virtual bool sleep(std::chrono::milliseconds duration) = 0;
};

// The monotonic clock and real sleeping.
class SystemClock : public Clock {
public:
    std::chrono::steady_clock::time_point now() const override;
    bool sleep(std::chrono::milliseconds duration) override;
};

// When a device code received at `start` with a lifetime of `expires_in` seconds expires: at
// `start` itself for a lifetime of zero or less, never (none) when that lies beyond the
// clock's range.
std::optional<std::chrono::steady_clock::time_point> device_code_deadline(std::chrono::steady_clock::time_point start,
                                                                          std::int64_t expires_in);

// Polls with `poll` until the sign-in is approved, waiting `interval` seconds (at
// least one) before each poll and one more after a slow-down answer, and giving up
// once `expires_in` seconds have passed.
Result<DeviceTokenResp> poll_device_token(std::int64_t interval, std::int64_t expires_in, Clock& clock,
                                          const std::function<Result<DeviceTokenOutcome>()>& poll);

Result<void> auth_device_login(Config& config, const Client& client, Clock& clock);

}  // namespace tolvex
