/*
 * Carries out the API calls and turns their answers into records. A typed call goes through
 * typed_call: send_typed sends it with a bounded answer size, Client::check turns a failing status
 * into an error, and decode parses the body and fills the record through a Reader. device_token
 * skips the check because its failing answers carry the state of the login, and Client::call
 * returns loosely checked JSON instead of a record.
 */
#include "client/client.hpp"

#include <utility>

#include "client/http_status.hpp"
#include "util/utf8.hpp"

namespace tolvex {

namespace {

// The outermost message of an answer whose body is not the record expected.
constexpr const char* kDecodingFailed = "error decoding response body";

std::string describe(const Json& value) {
    std::string text = to_compact_json(value);
    // Keeps quoted values within 64 bytes: 61 of the text plus the three dots.
    return text.size() > 64 ? text.substr(0, 61) + "..." : text;
}

// Reads the members of an answer object, remembering the first problem.
class Reader {
public:
    // Keeps a reference, so `value` must outlive the reader. The getters do not stop at a problem
    // but return a placeholder and go on, so a record may be used only after done() has succeeded.
    explicit Reader(const Json& value) : value_(value) {
        if (!value.is_object()) {
            problem_ = "invalid type: expected an object, found " + describe(value);
        }
    }

    // The optional getter runs first. If it finds a wrong type it records that, and the later
    // complaint about a missing field is then ignored because a problem is already set.
    std::string string(const char* key) { return required(key, optional_string(key)); }

    std::optional<std::string> optional_string(const char* key) {
        const Json* member = find(key);
        if (member == nullptr) {
            return std::nullopt;
        }
        if (!member->is_string()) {
            return wrong(key, "a string", *member), std::nullopt;
        }
        return member->get<std::string>();
    }

    std::int64_t integer(const char* key) { return required(key, optional_integer(key)); }

    std::optional<std::int64_t> optional_integer(const char* key) {
        const Json* member = find(key);
        if (member == nullptr) {
            return std::nullopt;
        }
        // Unsigned numbers also count as integers in the JSON library, so they are left to the
        // next test, which refuses those above INT64_MAX instead of letting them wrap to negative.
        // A floating-point number passes neither test.
        if (member->is_number_integer() && !member->is_number_unsigned()) {
            return member->get<std::int64_t>();
        }
        if (member->is_number_unsigned() && member->get<std::uint64_t>() <= INT64_MAX) {
            return static_cast<std::int64_t>(member->get<std::uint64_t>());
        }
        return wrong(key, "a signed 64-bit integer", *member), std::nullopt;
    }

    bool boolean(const char* key) {
        const Json* member = find(key);
        if (member != nullptr && !member->is_boolean()) {
            return wrong(key, "a boolean", *member), false;
        }
        // A null member looks absent here, so it is reported as missing and not as a wrong type.
        return required(key, member == nullptr ? std::nullopt : std::optional<bool>(member->get<bool>()));
    }

    std::vector<ProfileResp> profiles(const char* key) {
        const Json* member = find(key);
        std::vector<ProfileResp> list;
        // The list itself is required, but an empty array is accepted and gives an empty list.
        if (member == nullptr) {
            missing(key);
            return list;
        }
        if (!member->is_array()) {
            return wrong(key, "an array", *member), list;
        }
        for (const Json& entry : *member) {
            // Each entry has its own reader, so its problem can be passed up with the list's name
            // added, as in "missing field `slug` in `profiles`".
            Reader profile(entry);
            list.push_back(
                ProfileResp{profile.string("account_id"), profile.string("slug"), profile.string("owner_key")});
            // The first bad entry decides the message. The loop still runs to the end, but done()
            // will reject the whole record.
            if (profile.problem_ && !problem_) {
                problem_ = *profile.problem_ + " in `" + key + "`";
            }
        }
        return list;
    }

    // The first problem found, as the cause of a decoding error.
    Result<void> done() const {
        if (problem_) {
            return unexpected(Error(kDecodingFailed, Error(*problem_)));
        }
        return {};
    }

private:
    // A member that is null counts as absent.
    const Json* find(const char* key) const {
        if (!value_.is_object()) {
            return nullptr;
        }
        const auto it = value_.find(key);
        return it == value_.end() || it->is_null() ? nullptr : &*it;
    }

    void missing(const char* key) {
        if (!problem_ && value_.is_object()) {
            problem_ = std::string("missing field `") + key + "`";
        }
    }

    void wrong(const char* key, const char* expected, const Json& found) {
        if (!problem_) {
            problem_ =
                std::string("invalid type for `") + key + "`: expected " + expected + ", found " + describe(found);
        }
    }

    template <class T>
    T required(const char* key, std::optional<T> value) {
        // The empty T only lets reading continue; the problem recorded here or earlier makes
        // done() fail.
        if (!value) {
            missing(key);
            return T{};
        }
        return std::move(*value);
    }

    const Json& value_;
    // Set once and then kept, so the message names the first problem in the order the getters were
    // called, not in the order of the body.
    std::optional<std::string> problem_;
};

// Decodes a checked answer's body into a record with `read`.
template <class Record, class Read>
Result<Record> decode(const Response& response, Read read) {
    // Bad JSON gets the same outer message as a bad field, so callers see one kind of decoding
    // error with differing causes. `value` must stay a local here because the reader refers to it.
    TRY_ASSIGN(const Json value, context(parse_json(response.body), kDecodingFailed));
    Reader reader(value);
    Record record = read(reader);
    TRY(reader.done());
    return record;
}

// Sends one typed call, whose answer is held to the typed calls' smaller bound.
Result<Response> send_typed(const Client& client, Endpoint endpoint, const std::optional<std::string>& credential,
                            const Json* body) {
    return client.send(endpoint.method, endpoint.path, credential, body, limits::kMaxTypedAnswerBytes);
}

// Sends, checks and decodes one typed call.
template <class Record, class Read>
Result<Record> typed_call(const Client& client, Endpoint endpoint, const std::optional<std::string>& credential,
                          const Json* body, Read read) {
    TRY_ASSIGN(Response response, send_typed(client, endpoint, credential, body));
    // The status comes before the body: a failing answer is reported with its own text and not as
    // a record that could not be decoded.
    TRY_ASSIGN(const Response checked, Client::check(std::move(response)));
    return decode<Record>(checked, read);
}

// `text` without a last character that a cut left unfinished.
std::string_view without_split_character(std::string_view text) {
    // Walks back over at most four bytes, the longest UTF-8 sequence, to the last byte that starts
    // a character. If that character needs more bytes than are left, it is dropped. With a
    // three-byte character cut after two, the start is found at back 2, and 3 > 2 removes both
    // bytes; a complete one has length equal to back and stays.
    for (std::size_t back = 1; back <= 4 && back <= text.size(); ++back) {
        const auto byte = static_cast<unsigned char>(text[text.size() - back]);
        if (!is_utf8_continuation(byte)) {
            const std::size_t length = utf8_sequence_length(byte);
            return length > back ? text.substr(0, text.size() - back) : text;
        }
    }
    return text;
}

// A failing answer's body as messages show it: trimmed, and when it was cut, with a note of
// how much was not shown.
std::string failure_text(const Response& response) {
    const std::string_view body = response.cut ? without_split_character(response.body) : response.body;
    const std::string decoded = decode_lossy(body);
    // The trimmed result is copied into its own string before the note is added to it.
    std::string text(trim_unicode_whitespace(decoded));
    if (response.cut) {
        // Bytes dropped with an unfinished character were not shown either, so they join the
        // count: 500 left out and 2 dropped give "502 more bytes". Without a known count the note
        // gives no number.
        const std::size_t split = response.body.size() - body.size();
        text += text.empty() ? "" : " ";
        text += response.left_out ? "(and " + std::to_string(*response.left_out + split) + " more bytes, not shown)"
                                  : "(and more, not shown)";
    }
    return text;
}

}  // namespace

Client::Client(std::string base_url) : base_url_(std::move(base_url)) {}

std::string Client::url(std::string_view path) const {
    std::string_view base = base_url_;
    // Trailing slashes are removed however many there are, since the path is expected to bring its
    // own leading slash; none is added here.
    while (!base.empty() && base.back() == '/') {
        base.remove_suffix(1);
    }
    return std::string(base) + std::string(path);
}

Result<Response> Client::check(Response response) {
    // A successful response is passed through whole, so the caller can go on to decode its body.
    if (is_success(response.status)) {
        return response;
    }
    return fail(status_text(response.status) + " " + failure_text(response));
}

Result<Response> Client::send(Method method, std::string_view path, const std::optional<std::string>& credential,
                              const Json* body, std::uint64_t max_body) const {
    // A null `body` leaves this empty, so the request states that it has no body, which differs
    // from sending an empty JSON value. The status is not judged here; that is left to check.
    std::optional<std::string> body_text;
    if (body != nullptr) {
        body_text = to_compact_json(*body);
    }
    return transport_.exchange(Request{method, url(path), credential, std::move(body_text), max_body});
}

Result<CheckedJson> Client::call(Method method, std::string_view path, const std::optional<std::string>& credential,
                                 const Json* body) const {
    TRY_ASSIGN(Response response, send(method, path, credential, body));
    TRY_ASSIGN(Response checked, check(std::move(response)));
    // Unlike the typed calls, a successful answer whose body does not parse is no error here: the
    // caller gets a default CheckedJson.
    auto value = CheckedJson::parse(std::move(checked.body));
    return value ? std::move(*value) : CheckedJson();
}

Result<RequestLinkResp> Client::request_link(const std::string& email) const {
    // The double braces make an object with one member. It lives until the call returns, so
    // passing its address is enough.
    const Json body = {{"email", email}};
    return typed_call<RequestLinkResp>(*this, endpoints::kRequestLink, std::nullopt, &body, [](Reader& r) {
        RequestLinkResp resp;
        resp.ok = r.boolean("ok");
        resp.usage_agreement = r.string("usage_agreement");
        return resp;
    });
}

Result<VerifyResp> Client::verify(const std::string& token) const {
    const Json body = {{"token", token}};
    return typed_call<VerifyResp>(*this, endpoints::kVerify, std::nullopt, &body,
                                  [](Reader& r) { return VerifyResp{r.profiles("profiles")}; });
}

// The null body means that nothing but the credential identifies the caller.
Result<WhoamiResp> Client::whoami(const std::string& credential) const {
    return typed_call<WhoamiResp>(*this, endpoints::kWhoami, credential, nullptr, [](Reader& r) {
        WhoamiResp resp;
        resp.account_id = r.string("account_id");
        resp.role = r.string("role");
        return resp;
    });
}

Result<StatsResp> Client::stats(const std::string& credential) const {
    return typed_call<StatsResp>(*this, endpoints::kStats, credential, nullptr, [](Reader& r) {
        StatsResp resp;
        resp.account_id = r.string("account_id");
        resp.kv_count = r.integer("kv_count");
        // These two may be absent or null and then stay empty, but a value of the wrong type still
        // fails the whole call. The fields above them must be present.
        resp.queue_depth = r.optional_integer("queue_depth");
        resp.credits_balance = r.optional_integer("credits_balance");
        return resp;
    });
}

Result<DeviceCodeResp> Client::device_code() const {
    // Starts the login, so there is no credential to send yet. All six fields are required.
    return typed_call<DeviceCodeResp>(*this, endpoints::kDeviceCode, std::nullopt, nullptr, [](Reader& r) {
        DeviceCodeResp resp;
        resp.device_code = r.string("device_code");
        resp.user_code = r.string("user_code");
        resp.verification_uri = r.string("verification_uri");
        resp.verification_uri_complete = r.string("verification_uri_complete");
        resp.expires_in = r.integer("expires_in");
        resp.interval = r.integer("interval");
        return resp;
    });
}

Result<DeviceTokenOutcome> Client::device_token(const std::string& device_code) const {
    using Kind = DeviceTokenOutcome::Kind;
    const Json body = {{"device_code", device_code}};
    // Sent without Client::check, which would turn "still waiting" into an error; only a failed
    // exchange returns early here.
    TRY_ASSIGN(const Response response, send_typed(*this, endpoints::kDeviceToken, std::nullopt, &body));
    DeviceTokenOutcome outcome;
    if (is_success(response.status)) {
        const auto read = [](Reader& r) {
            DeviceTokenResp resp;
            resp.credential = r.string("credential");
            resp.credential_type = r.string("credential_type");
            resp.account_id = r.string("account_id");
            resp.slug = r.string("slug");
            resp.label = r.string("label");
            return resp;
        };
        // An approved answer that does not decode is returned as an error, so Approved is set only
        // once the record is complete.
        TRY_ASSIGN(outcome.approved, decode<DeviceTokenResp>(response, read));
        outcome.kind = Kind::Approved;
        return outcome;
    }
    // Kept for each failing answer, so a caller can show the text even when it matches no code
    // below.
    outcome.text = failure_text(response);
    static const std::pair<const char*, Kind> codes[] = {
        {"authorization_pending", Kind::Pending},
        {"slow_down", Kind::SlowDown},
        {"access_denied", Kind::Denied},
        {"expired_token", Kind::Expired},
    };
    for (const auto& [code, kind] : codes) {
        // The whole trimmed body must equal the code. A cut answer ends in a note and so matches
        // none, and an unknown text leaves `kind` as a new outcome has it.
        if (outcome.text == code) {
            outcome.kind = kind;
        }
    }
    return outcome;
}

}  // namespace tolvex
