#include "commands/countdown.hpp"

#include <algorithm>
#include <cstdio>

namespace tolvex {

std::string time_left_text(std::chrono::nanoseconds left) {
    using namespace std::chrono;
    const long long total = std::max<long long>(ceil<seconds>(left).count(), 0);
    const long long hours = total / 3600;
    const long long minutes = total / 60 % 60;
    const long long secs = total % 60;
    char text[48];
    if (hours > 0) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", hours, minutes, secs);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", minutes, secs);
    }
    return text;
}

CountdownClock::CountdownClock(Clock& inner, std::optional<std::chrono::steady_clock::time_point> deadline, Show show)
    : inner_(inner), deadline_(deadline), show_(std::move(show)) {}

std::chrono::steady_clock::time_point CountdownClock::now() const {
    return inner_.now();
}

bool CountdownClock::sleep(std::chrono::milliseconds duration) {
    using namespace std::chrono;
    // Slices are measured from one end fixed now, so showing the time costs the wait nothing.
    const auto end = inner_.now() + duration;
    for (;;) {
        const auto now = inner_.now();
        std::optional<nanoseconds> left;
        if (deadline_) {
            left = std::max<nanoseconds>(*deadline_ - now, nanoseconds(0));
        }
        show_(left);
        if (now >= end) {
            return true;
        }
        nanoseconds slice = end - now;
        if (left && left->count() > 0) {
            // The whole seconds shown, rounded up, drop by one when `left` reaches the next lower second.
            const nanoseconds into_second = *left % seconds(1);
            slice = std::min(slice, into_second.count() == 0 ? nanoseconds(seconds(1)) : into_second);
        }
        if (!inner_.sleep(ceil<milliseconds>(slice))) {
            return false;
        }
    }
}

}  // namespace tolvex
