/*
 * Tests how a token is cut out of a pasted link, and how the device login polls until it is
 * approved, refused or out of time. Polling takes its time from a Clock, so a fake one lets the
 * tests run without waiting and compare the exact sleeps. One table of cases drives
 * poll_device_token twice: directly on the fake clock, and through a CountdownClock wrapped around
 * it, which must not change when polls happen. The remaining tests cover the countdown's display
 * and a poll that fails outright.
 */
#include "commands/sign_in.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <numeric>

#include "commands/countdown.hpp"
#include "commands/link_token.hpp"

namespace tolvex {
namespace {

// A parameter begins after the first "?" or after an "&", so the second "?" in "a=1?token=abc" is
// just part of a value. The name is matched exactly, case included. The value runs to the next "&"
// and is not decoded, "#frag" and all. "token=" yields an empty string, while "token" without "="
// yields nothing.
TEST(ExtractToken, TakesTheFirstTokenParameterVerbatim) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"https://x/verify?token=abc", "abc"},
        {"https://x/verify?a=1&token=abc&b=2", "abc"},
        {"https://x/verify?token=first&token=second", "first"},
        {"https://x/verify?token=a%20b=c#frag", "a%20b=c#frag"},
        {"https://x/verify?token=", ""},
        {"https://x/verify?TOKEN=abc", std::nullopt},
        {"https://x/verify?token&x=1", std::nullopt},
        {"https://x/verify? token=abc", std::nullopt},
        {"https://x/verify?a=1?token=abc", std::nullopt},
        {"https://x/a?b=1&&token=t", "t"},
        {"https://x/verify?x=1&token=abc?more", "abc?more"},
        {"justthetoken", std::nullopt},
        {"", std::nullopt},
        {"?token=t", "t"},
    };
    for (const auto& [line, token] : cases) {
        EXPECT_EQ(extract_token(line), token) << line;
    }
}

// A clock that moves only when slept on, recording every wait.
class FakeClock : public Clock {
public:
    std::chrono::steady_clock::time_point now() const override { return now_; }
    // Returns true for a sleep that ran to its end; no test here exercises an interrupted one.
    bool sleep(std::chrono::milliseconds duration) override {
        waits.push_back(duration.count());
        now_ += duration;
        return true;
    }
    std::vector<long long> waits;

private:
    std::chrono::steady_clock::time_point now_{};
};

using Kind = DeviceTokenOutcome::Kind;

// One scripted exchange: interval and expires_in are in seconds, waits in milliseconds. The
// answers must cover at least as many polls as the case makes, since the callbacks take the front
// of the queue without checking that it is empty.
struct PollCase {
    std::int64_t interval;
    std::int64_t expires_in;
    std::vector<Kind> answers;  // what each poll says, in order
    std::vector<long long> waits;
    std::string error;  // empty: approved
    std::size_t polls;
};

// Intervals below one second are raised to one, so 0 and -3 both wait 1000 ms. SlowDown costs one
// extra wait of the same interval: three polls, four waits of 2000. With interval 2 and lifetime
// 3, the check at 2 s still allows a wait, the poll lands at 4 s, and the next check ends the
// exchange. A lifetime of zero or less ends it before any wait or poll, and INT64_MAX must not
// overflow the deadline.
std::vector<PollCase> poll_cases() {
    return {
        {5, 900, {Kind::Pending, Kind::Pending, Kind::Approved}, {5000, 5000, 5000}, "", 3},
        {0, 900, {Kind::Pending, Kind::Approved}, {1000, 1000}, "", 2},
        {-3, 900, {Kind::Approved}, {1000}, "", 1},
        {2, 900, {Kind::SlowDown, Kind::Pending, Kind::Approved}, {2000, 2000, 2000, 2000}, "", 3},
        {1, 0, {}, {}, "device code expired before it was approved — run `tolvex auth device-login` again", 0},
        {1, -5, {}, {}, "device code expired before it was approved — run `tolvex auth device-login` again", 0},
        // The deadline is tested before each wait, so one poll can land after it.
        {2,
         3,
         {Kind::Pending, Kind::Pending, Kind::Pending},
         {2000, 2000},
         "device code expired before it was approved — run `tolvex auth device-login` again",
         2},
        {2,
         3,
         {Kind::Pending, Kind::Expired},
         {2000, 2000},
         "device code expired — run `tolvex auth device-login` again",
         2},
        {1, 60, {Kind::Denied}, {1000}, "device login was denied", 1},
        {1, 60, {Kind::Other}, {1000}, "device login failed: weird", 1},
        {1, INT64_MAX, {Kind::Pending, Kind::Approved}, {1000, 1000}, "", 2},
    };
}

TEST(DevicePolling, WaitsExactlyAsTheExchangeAsks) {
    for (const PollCase& c : poll_cases()) {
        SCOPED_TRACE(::testing::Message() << "interval " << c.interval << ", expires_in " << c.expires_in);
        FakeClock clock;
        std::deque<Kind> answers(c.answers.begin(), c.answers.end());
        std::size_t polls = 0;
        auto result = poll_device_token(c.interval, c.expires_in, clock, [&]() -> Result<DeviceTokenOutcome> {
            ++polls;
            DeviceTokenOutcome outcome;
            outcome.kind = answers.front();
            answers.pop_front();
            // Set on every outcome, but it shows up only in the message expected for Kind::Other.
            outcome.text = "weird";
            outcome.approved.credential = std::string("cred");
            return outcome;
        });
        EXPECT_EQ(clock.waits, c.waits);
        EXPECT_EQ(polls, c.polls);
        if (c.error.empty()) {
            ASSERT_TRUE(result.has_value()) << result.error().message();
            EXPECT_EQ(result->credential.raw(), "cred");
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().message(), c.error);
        }
    }
}

// Runs one case of the table on `clock` and gives the clock's reading at each poll, in
// milliseconds, and the error message (empty when approved).
std::pair<std::vector<long long>, std::string> poll_instants(const PollCase& c, Clock& clock) {
    const auto start = clock.now();
    std::deque<Kind> answers(c.answers.begin(), c.answers.end());
    std::vector<long long> instants;
    auto result = poll_device_token(c.interval, c.expires_in, clock, [&]() -> Result<DeviceTokenOutcome> {
        // Measured from the start of the exchange, so readings from two different clocks can be
        // compared.
        instants.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count());
        DeviceTokenOutcome outcome;
        outcome.kind = answers.front();
        answers.pop_front();
        outcome.text = "weird";
        return outcome;
    });
    return {instants, result ? std::string() : result.error().message()};
}

TEST(DeviceCountdown, PollsWhenAndAsThePlainClockDoes) {
    for (const PollCase& c : poll_cases()) {
        SCOPED_TRACE(::testing::Message() << "interval " << c.interval << ", expires_in " << c.expires_in);
        FakeClock plain;
        FakeClock inner;
        std::size_t shown = 0;
        // The deadline is computed from the inner clock, the same one the countdown sleeps on, so
        // both share one time origin.
        CountdownClock countdown(inner, device_code_deadline(inner.now(), c.expires_in),
                                 [&](std::optional<std::chrono::nanoseconds>) { ++shown; });
        EXPECT_EQ(poll_instants(c, countdown), poll_instants(c, plain));
        // The countdown may cut a wait into shorter sleeps, so only the totals have to agree, not
        // the single entries.
        EXPECT_EQ(std::accumulate(inner.waits.begin(), inner.waits.end(), 0LL),
                  std::accumulate(c.waits.begin(), c.waits.end(), 0LL));
        // A case that expires before its first wait must display nothing.
        EXPECT_EQ(shown > 0, !c.waits.empty());
    }
}

// The code lives 3000 ms and the sleep starts at 500, so 2500 ms are left, shown rounded up as
// 0:03. A first slice of 500 reaches a whole second, two of 1000 reach zero, and the last 1500 run
// past the deadline in one piece. The display is called once at the start and once after each
// slice, five times in all.
TEST(DeviceCountdown, ShowsEveryWholeSecondAsItChanges) {
    FakeClock inner;
    std::vector<std::string> shown;
    const auto deadline = device_code_deadline(inner.now(), 3);
    inner.sleep(std::chrono::milliseconds(500));  // half a second into the code's life
    // Drops the setup sleep so that only the countdown's own slices are compared.
    inner.waits.clear();
    CountdownClock countdown(inner, deadline, [&](std::optional<std::chrono::nanoseconds> left) {
        shown.push_back(left ? time_left_text(*left) : "none");
    });
    ASSERT_TRUE(countdown.sleep(std::chrono::milliseconds(4000)));
    EXPECT_EQ(inner.waits, (std::vector<long long>{500, 1000, 1000, 1500}));
    EXPECT_EQ(shown, (std::vector<std::string>{"0:03", "0:02", "0:01", "0:00", "0:00"}));

    shown.clear();
    // Without a deadline there are no seconds to follow, so the callback gets nullopt twice for
    // the whole 2500 ms.
    CountdownClock endless(inner, std::nullopt, [&](std::optional<std::chrono::nanoseconds> left) {
        shown.push_back(left ? time_left_text(*left) : "none");
    });
    ASSERT_TRUE(endless.sleep(std::chrono::milliseconds(2500)));
    EXPECT_EQ(shown, (std::vector<std::string>{"none", "none"}));
}

// Part seconds round up: 599001 ms reads 10:00 and 599000 reads 9:59, so 0:00 appears only once no
// time is left. Negative values show as zero. From 3600000 ms on there is an hours field, which is
// not split into days.
TEST(DeviceCountdown, TimeLeftReadsAsMinutesOrHours) {
    using std::chrono::milliseconds;
    const std::vector<std::pair<long long, std::string>> cases = {
        {600000, "10:00"},
        {599001, "10:00"},
        {599000, "9:59"},
        {59000, "0:59"},
        {1, "0:01"},
        {0, "0:00"},
        {-5000, "0:00"},
        {3599000, "59:59"},
        {3600000, "1:00:00"},
        {3723000, "1:02:03"},
        {3153600000000LL, "876000:00:00"},
    };
    for (const auto& [left, text] : cases) {
        EXPECT_EQ(time_left_text(milliseconds(left)), text) << left;
    }
}

// An error from the callback is passed on with its own message and is not retried, hence the
// single wait of 1000 ms.
TEST(DevicePolling, AFailedPollEndsTheExchange) {
    FakeClock clock;
    auto result = poll_device_token(1, 60, clock, []() -> Result<DeviceTokenOutcome> {
        return unexpected(Error("error decoding response body", Error("missing field `label`")));
    });
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), "error decoding response body");
    EXPECT_EQ(clock.waits, std::vector<long long>{1000});
}

}  // namespace
}  // namespace tolvex
