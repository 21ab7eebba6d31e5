#pragma once

// The time left for a device code, counted down while the sign-in waits for approval.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "commands/sign_in.hpp"

namespace tolvex {

// "9:42" or "1:02:03": `left` as a person reads it, in whole seconds rounded up.
std::string time_left_text(std::chrono::nanoseconds left);

// A Clock that waits as `inner` does and exactly as long in all, but in slices that end
// where the whole seconds left until `deadline` change, telling `show` the time left at the
// start of every slice (nothing when there is no deadline), so that a countdown can follow.
class CountdownClock : public Clock {
public:
    using Show = std::function<void(std::optional<std::chrono::nanoseconds> left)>;

    CountdownClock(Clock& inner, std::optional<std::chrono::steady_clock::time_point> deadline, Show show);

    std::chrono::steady_clock::time_point now() const override;
    bool sleep(std::chrono::milliseconds duration) override;

private:
    Clock& inner_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    Show show_;
};

}  // namespace tolvex
