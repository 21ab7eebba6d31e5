#include "commands/sign_in.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace tolvex {
namespace {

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

struct PollCase {
    std::int64_t interval;
    std::int64_t expires_in;
    std::vector<Kind> answers;  // what each poll says, in order
    std::vector<long long> waits;
    std::string error;  // empty: approved
    std::size_t polls;
};

TEST(DevicePolling, WaitsExactlyAsTheExchangeAsks) {
    const std::vector<PollCase> cases = {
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
    for (const PollCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "interval " << c.interval << ", expires_in " << c.expires_in);
        FakeClock clock;
        std::deque<Kind> answers(c.answers.begin(), c.answers.end());
        std::size_t polls = 0;
        auto result = poll_device_token(c.interval, c.expires_in, clock, [&]() -> Result<DeviceTokenOutcome> {
            ++polls;
            DeviceTokenOutcome outcome;
            outcome.kind = answers.front();
            answers.pop_front();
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
