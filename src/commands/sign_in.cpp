/*
 * Carries out the commands that sign in, sign out and show profiles, using Client to ask the
 * service and Config to keep the answer. Both sign-ins take the same path: obtain a credential,
 * put it into the configuration in memory with one of the adopt functions, then save the file and
 * print a confirmation. The device sign-in waits in between, in a loop that knows time and the
 * service just through a Clock and a poll function, so it runs the same with or without a
 * countdown on screen. A step that fails returns its error at once, and the steps after it do not
 * run.
 */
#include "commands/sign_in.hpp"

#include <algorithm>
#include <thread>

#include "commands/countdown.hpp"
#include "commands/link_token.hpp"
#include "console/console.hpp"
#include "console/status_line.hpp"
#include "util/interrupt.hpp"
#include "util/terminal.hpp"
#include "util/utf8.hpp"

namespace tolvex {

namespace {

// A century is past any real exchange; capping there keeps the arithmetic in range.
constexpr std::int64_t kLongestWait = 100LL * 365 * 24 * 3600;

// The config file's path, which HOME or XDG_CONFIG_HOME may fill with anything, as a line shows it.
std::string shown_path() {
    // Without a path the text is empty, but the confirmations print it after a successful save,
    // which needs that same path.
    auto path = Config::path();
    return path ? terminal_safe_line(path->native()) : std::string();
}

// Saves the configuration and prints the lines that confirm the sign-in.
Result<void> save_and_report(const Config& config, const std::string& first_line) {
    // Saving comes first, so that no confirmation appears for a file that was not written.
    TRY(config.save());
    TRY(write_out(first_line + shown_path() + "\n"));
    // Both fields are optional and are dereferenced below, so the line is left out unless both are
    // set.
    if (config.account_id && config.slug) {
        return write_out("Active profile: account_id=" + terminal_safe_line(*config.account_id) +
                         " slug=" + terminal_safe_line(*config.slug) + "\n");
    }
    return {};
}

// No time left to show means that the deadline lies beyond the clock's range. The second, shorter
// text is what the status line falls back to on a narrow terminal.
void show_time_left(StatusLine& status, std::optional<std::chrono::nanoseconds> left) {
    if (!left) {
        status.show("Waiting for approval…", "Waiting…");
        return;
    }
    const std::string time = time_left_text(*left) + " left";
    status.show("Waiting for approval… " + time, time);
}

// Polls until the code is approved. On a terminal a status line on standard error counts down
// the time left meanwhile, and is gone again when the wait ends, whichever way it ends.
Result<DeviceTokenResp> wait_for_approval(const DeviceCodeResp& code, const Client& client, Clock& clock) {
    const auto poll = [&] { return client.device_token(code.device_code.raw()); };
    StatusLine status;
    // Without a terminal to draw on, the caller's clock is used directly and nothing counts down.
    if (!status.drawn()) {
        return poll_device_token(code.interval, code.expires_in, clock, poll);
    }
    // The callback refers to `status`, so `status` has to be declared first: it is then destroyed
    // after the countdown that uses it.
    CountdownClock countdown(clock, device_code_deadline(clock.now(), code.expires_in),
                             [&](std::optional<std::chrono::nanoseconds> left) { show_time_left(status, left); });
    return poll_device_token(code.interval, code.expires_in, countdown, poll);
}

}  // namespace

// The configuration stays untouched until the service has verified the token and returned at least
// one profile; an error before that leaves the earlier sign-in as it was.
Result<void> auth_login(const std::optional<std::string>& email, Config& config, const Client& client,
                        QuestionReader& questions) {
    std::string address;
    if (email) {
        address = *email;
    } else {
        TRY_ASSIGN(address, questions.ask("Email: "));
    }
    TRY_ASSIGN(const RequestLinkResp link, client.request_link(address));
    TRY(write_out(link.usage_agreement.multi_line() + "\n\n" +
                  "Check your email for a sign-in link, then paste either the full link or just the token below.\n"));
    TRY_ASSIGN(const std::string line, questions.ask("Token (or link): "));
    // A line in which no token is found is sent as it was typed, and the service decides. An empty
    // answer, as at end of input, is refused below without a request.
    const std::string token = extract_token(line).value_or(line);
    if (token.empty()) {
        return fail("no token provided");
    }
    TRY_ASSIGN(VerifyResp verified, client.verify(token));
    // With an empty list adopt_profiles would clear the recorded profiles yet keep the old active
    // credential, so the sign-in stops here.
    if (verified.profiles.empty()) {
        return fail("server returned zero profiles for this login — nothing to save");
    }
    const std::size_t count = verified.profiles.size();
    std::vector<Profile> profiles;
    for (ProfileResp& entry : verified.profiles) {
        profiles.push_back(Profile{std::move(entry.account_id), std::move(entry.slug), std::move(entry.owner_key)});
    }
    // The first profile becomes the active one, so the order of the service's answer decides
    // which.
    config.adopt_profiles(std::move(profiles));
    return save_and_report(
        config, "Logged in — " + std::to_string(count) + " profile" + (count == 1 ? "" : "s") + " saved to ");
}

// Signing out keeps the file and saves the empty configuration, whose text is empty, over it.
Result<void> auth_logout(Config& config) {
    config = Config{};
    TRY(config.save());
    return write_out("Logged out — cleared " + shown_path() + "\n");
}

// The saved profiles are printed before the service is asked, so they appear even when it cannot
// be reached.
Result<void> show_profiles(const Config& config, const Client& client, const std::string& credential) {
    std::string text;
    if (config.profiles.empty()) {
        text = "(no locally-recorded profile list — showing the active session)\n";
    }
    for (const Profile& profile : config.profiles) {
        // The star goes by account_id alone; with no active account no row gets one.
        const bool active = config.account_id && *config.account_id == profile.account_id;
        text += std::string(active ? "*" : " ") + " account_id=" + terminal_safe_line(profile.account_id) +
                " slug=" + terminal_safe_line(profile.slug) + "\n";
    }
    TRY(write_out(text));
    // A failed check is printed as part of the answer and does not make the command fail.
    auto session = client.whoami(credential);
    if (session) {
        return write_out("\nserver session: account_id=" + session->account_id.one_line() +
                         " role=" + session->role.one_line() + "\n");
    }
    return write_out("\n(could not confirm session with server: " + terminal_safe(session.error().message()) + ")\n");
}

std::chrono::steady_clock::time_point SystemClock::now() const {
    return std::chrono::steady_clock::now();
}

bool SystemClock::sleep(std::chrono::milliseconds duration) {
    // Short slices, so that Ctrl+C at the interactive prompt ends the wait promptly.
    const auto end = now() + duration;
    while (!interrupted()) {
        // The rest is cut to whole milliseconds, so less than one counts as none. A wait of 120 ms
        // sleeps about 50, 50 and 20 ms, checking for Ctrl+C before each slice.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now());
        if (left.count() <= 0) {
            return true;
        }
        std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(50)));
    }
    return false;
}

std::optional<std::chrono::steady_clock::time_point> device_code_deadline(std::chrono::steady_clock::time_point start,
                                                                          std::int64_t expires_in) {
    using std::chrono::seconds;
    // A lifetime too long for the clock's range is a deadline never reached.
    const std::int64_t lifetime = std::max<std::int64_t>(expires_in, 0);
    // The cap is tested first because the second comparison may convert to nanoseconds:
    // 3,153,600,000 seconds still fit in 64 bits that way, while a huge lifetime would overflow. A
    // lifetime of 600 gives `start` plus ten minutes.
    if (lifetime <= kLongestWait && seconds(lifetime) < std::chrono::steady_clock::time_point::max() - start) {
        return start + seconds(lifetime);
    }
    return std::nullopt;
}

Result<DeviceTokenResp> poll_device_token(std::int64_t interval, std::int64_t expires_in, Clock& clock,
                                          const std::function<Result<DeviceTokenOutcome>()>& poll) {
    using Kind = DeviceTokenOutcome::Kind;
    // An interval of zero or less becomes one second, so the loop cannot poll without pause; the
    // upper bound keeps the conversion to milliseconds in range.
    const std::chrono::milliseconds wait = std::chrono::seconds(std::clamp<std::int64_t>(interval, 1, kLongestWait));
    const auto deadline = device_code_deadline(clock.now(), expires_in);
    for (;;) {
        // The deadline is checked before the wait, not after it. With an interval of 5 and a
        // lifetime of 12, ignoring request time, polls come at 5, 10 and 15 seconds and the check
        // at 15 gives up. A lifetime of zero fails without a poll.
        if (deadline && clock.now() >= *deadline) {
            return fail("device code expired before it was approved — run `tolvex auth device-login` again");
        }
        if (!clock.sleep(wait)) {
            return fail("interrupted");
        }
        // An error from the poll itself ends the sign-in; it is not retried.
        TRY_ASSIGN(DeviceTokenOutcome outcome, poll());
        switch (outcome.kind) {
            case Kind::Approved:
                return std::move(outcome.approved);
            case Kind::Pending:
                break;
            // This wait adds to the one at the top of the loop: with an interval of 5 the next
            // poll comes 10 seconds later. The break leaves the switch, not the loop.
            case Kind::SlowDown:
                if (!clock.sleep(wait)) {
                    return fail("interrupted");
                }
                break;
            case Kind::Denied:
                return fail("device login was denied");
            case Kind::Expired:
                return fail("device code expired — run `tolvex auth device-login` again");
            case Kind::Other:
                return fail("device login failed: " + outcome.text);
        }
    }
}

Result<void> auth_device_login(Config& config, const Client& client, Clock& clock) {
    TRY_ASSIGN(const DeviceCodeResp code, client.device_code());
    const std::string instructions = "To sign in, visit:\n\n    " + code.verification_uri.one_line() + "\n\n" +
                                     "And enter this code:  " + code.user_code.one_line() + "\n\n" +
                                     "Or open this link directly (one click, no code to type):\n\n    " +
                                     code.verification_uri_complete.one_line() + "\n\n" +
                                     "Waiting for approval (checking every " + std::to_string(code.interval) +
                                     "s, expires in " + std::to_string(code.expires_in) + "s)...\n";
    TRY(write_out(instructions));
    TRY_ASSIGN(const DeviceTokenResp approved, wait_for_approval(code, client, clock));
    // The raw values are stored, since they go back to the service later; the one_line forms are
    // for the screen.
    config.adopt_device_credential(approved.account_id.raw(), approved.slug.raw(), approved.credential.raw());
    TRY(save_and_report(config, "Logged in — " + approved.credential_type.one_line() + " (" +
                                    approved.label.one_line() + ") saved to "));
    if (approved.credential_type.raw() == "access_key") {
        return write_out(
            "Note: this is a scoped access_key, not a full owner_key — it can only do what the roles it was granted "
            "allow.\n");
    }
    return {};
}

}  // namespace tolvex
