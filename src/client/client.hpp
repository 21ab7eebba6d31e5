#pragma once

// The one service client of the process: URL joining, bearer authentication,
// JSON bodies, the status check and the decoding of answers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/transport.hpp"
#include "json/checked_json.hpp"
#include "json/value.hpp"
#include "service/service.hpp"
#include "util/error.hpp"
#include "util/limits.hpp"
#include "util/service_text.hpp"

namespace tolvex {

// The answer to a sign-in link request: whether a link went out, and the usage agreement to show.
struct RequestLinkResp {
    bool ok = false;
    ServiceText usage_agreement;
};

// One account profile as a verify answer lists it.
struct ProfileResp {
    std::string account_id;
    std::string slug;
    std::string owner_key;
};

// The answer to a sign-in link's token: the profiles it opens.
struct VerifyResp {
    std::vector<ProfileResp> profiles;
};

// Who a credential belongs to.
struct WhoamiResp {
    ServiceText account_id;
    ServiceText role;
};

// An account's usage figures; the queue depth and the credit balance may be absent.
struct StatsResp {
    ServiceText account_id;
    std::int64_t kv_count = 0;
    std::optional<std::int64_t> queue_depth;
    std::optional<std::int64_t> credits_balance;
};

// The start of a device sign-in: the codes to show, where to enter them, and how long and how often to poll.
struct DeviceCodeResp {
    ServiceText device_code;
    ServiceText user_code;
    ServiceText verification_uri;
    ServiceText verification_uri_complete;
    std::int64_t expires_in = 0;
    std::int64_t interval = 0;
};

// The credential an approved device sign-in hands over, with the profile it belongs to.
struct DeviceTokenResp {
    ServiceText credential;
    ServiceText credential_type;
    ServiceText account_id;
    ServiceText slug;
    ServiceText label;
};

// How a device sign-in stands after one poll.
struct DeviceTokenOutcome {
    enum class Kind { Approved, Pending, SlowDown, Denied, Expired, Other };
    Kind kind = Kind::Other;
    DeviceTokenResp approved;  // for Approved
    std::string text;          // the trimmed body text of any other answer
};

// The service as the program calls it, over one transport kept for the whole process.
class Client {
public:
    // Nothing about `base_url` is checked here; a bad one fails at the first request.
    explicit Client(std::string base_url);
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // The base URL without its trailing "/" characters, followed by `path`.
    std::string url(std::string_view path) const;

    // Passes an answer with a 2xx status; any other fails with the status text and the trimmed body.
    static Result<Response> check(Response response);

    // Sends one request and waits for the whole answer. No credential means no
    // authorization header; an empty one still sends "Bearer ".
    // An answer longer than `max_body` ends the transfer with an error.
    Result<Response> send(Method method, std::string_view path, const std::optional<std::string>& credential,
                          const Json* body, std::uint64_t max_body = limits::kMaxAnswerBytes) const;

    // A generic call: the checked answer decoded as any JSON value, or null when it is not JSON.
    Result<CheckedJson> call(Method method, std::string_view path, const std::optional<std::string>& credential,
                             const Json* body) const;

    // Asks for a sign-in link to be mailed to `email`.
    Result<RequestLinkResp> request_link(const std::string& email) const;
    // Exchanges the token of a sign-in link for the profiles it opens.
    Result<VerifyResp> verify(const std::string& token) const;
    // Asks whom `credential` belongs to.
    Result<WhoamiResp> whoami(const std::string& credential) const;
    // Reads the usage figures of the account `credential` belongs to.
    Result<StatsResp> stats(const std::string& credential) const;
    // Starts a device sign-in.
    Result<DeviceCodeResp> device_code() const;
    // One poll of a device sign-in. A non-2xx answer is not an error here: its body
    // text says how the exchange stands.
    Result<DeviceTokenOutcome> device_token(const std::string& device_code) const;

private:
    std::string base_url_;
    Transport transport_;
};

}  // namespace tolvex
