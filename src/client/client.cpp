#include "client/client.hpp"

#include <sys/stat.h>
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <utility>

#include <curl/curl.h>

#include "client/http_status.hpp"
#include "client/request_url.hpp"
#include "util/ascii.hpp"
#include "util/interrupt.hpp"
#include "util/limits.hpp"
#include "util/utf8.hpp"

namespace tolvex {

namespace {

std::string too_large_reason(std::uint64_t max_body) {
    return "the answer is larger than " + limits::in_mib(max_body) + ", the most the program reads";
}

bool is_followed_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A header value may not hold control characters: a line break would start a new header.
bool valid_header_value(std::string_view value) {
    for (char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t') || byte == 0x7F) {
            return false;
        }
    }
    return true;
}

unexpected<Error> builder_error(std::string reason) {
    return unexpected(Error("builder error", Error(std::move(reason))));
}

struct UrlHandle {
    CURLU* url = curl_url();
    ~UrlHandle() { curl_url_cleanup(url); }
};

struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
    void add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

// What a transfer saw while it ran.
struct Transfer {
    std::string body;
    bool head_complete = false;   // the blank line after the last response's headers arrived
    std::uint64_t announced = 0;  // the last response's Content-Length, if it gave one
    std::uint64_t max_body = 0;   // the most the body may hold
    bool too_large = false;       // the body passed max_body and the transfer was stopped
    bool out_of_memory = false;   // the body could not be held and the transfer was stopped
};

// The value of a "Content-Length" header line, or 0.
std::uint64_t content_length(std::string_view line) {
    constexpr std::string_view name = "content-length:";
    if (line.size() < name.size() ||
        !std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) { return a == ascii_lower(b); })) {
        return 0;
    }
    line.remove_prefix(name.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
        line.remove_prefix(1);
    }
    std::uint64_t length = 0;
    std::from_chars(line.data(), line.data() + line.size(), length);
    return length;
}

// Returning anything but the size given stops the transfer; no exception may cross libcurl.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) noexcept {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    if (transfer->body.size() + length > transfer->max_body) {
        transfer->too_large = true;
        return 0;
    }
    try {
        transfer->body.append(data, length);
    } catch (const std::bad_alloc&) {
        transfer->out_of_memory = true;
        return 0;
    }
    return length;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) noexcept {
    auto* transfer = static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        transfer->head_complete = false;
        transfer->announced = 0;
        transfer->body.clear();
    } else if (line == "\r\n" || line == "\n") {
        transfer->head_complete = true;
        // Room for the announced body is made before it arrives, so a large answer is not
        // copied as it grows; a false length costs address space only, and none at all
        // when there is not that much to spare.
        try {
            transfer->body.reserve(static_cast<std::size_t>(std::min(transfer->announced, transfer->max_body)));
        } catch (const std::bad_alloc&) {
        }
    } else if (const std::uint64_t length = content_length(line); length != 0) {
        transfer->announced = length;
    }
    return size * count;
}

// Gives up on the transfer once Ctrl+C was pressed at the interactive prompt.
int on_progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
    return interrupted() ? 1 : 0;
}

// The system's hashed certificate folder, where each CA is looked up by name when needed.
constexpr const char* kSystemCertDir = "/etc/ssl/certs";

bool is_directory(const char* path) {
    struct stat info {};
    return ::stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// Trusted CAs: SSL_CERT_FILE and SSL_CERT_DIR when set, else the system store. The store
// is read as a hashed folder rather than as the bundle file, because parsing the whole
// bundle on every new connection costs more than the rest of a request. A named file
// that is not a regular file (a FIFO would block the TLS library forever) is refused,
// whatever the scheme, since a redirect may lead to https.
Result<void> set_trust_anchors(CURL* easy) {
    const char* file = std::getenv("SSL_CERT_FILE");
    const char* dir = std::getenv("SSL_CERT_DIR");
    const bool has_file = file != nullptr && *file != '\0';
    const bool has_dir = dir != nullptr && *dir != '\0';
    if (struct stat info{}; has_file && ::stat(file, &info) == 0 && !S_ISREG(info.st_mode)) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
        return fail(std::string("SSL_CERT_FILE (") + file + ") is not a regular file");
    }
    if (has_file) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, file);
    }
    if (has_dir) {
        curl_easy_setopt(easy, CURLOPT_CAPATH, dir);
    }
    if (!has_file && (has_dir || is_directory(kSystemCertDir))) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
        if (!has_dir) {
            curl_easy_setopt(easy, CURLOPT_CAPATH, kSystemCertDir);
        }
    }
    return {};
}

std::string describe(const Json& value) {
    std::string text = to_compact_json(value);
    return text.size() > 64 ? text.substr(0, 61) + "..." : text;
}

// Reads the members of an answer object, remembering the first problem.
class Reader {
public:
    explicit Reader(const Json& value) : value_(value) {
        if (!value.is_object()) {
            problem_ = "invalid type: expected an object, found " + describe(value);
        }
    }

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
        return required(key, member == nullptr ? std::nullopt : std::optional<bool>(member->get<bool>()));
    }

    std::vector<ProfileResp> profiles(const char* key) {
        const Json* member = find(key);
        std::vector<ProfileResp> list;
        if (member == nullptr) {
            missing(key);
            return list;
        }
        if (!member->is_array()) {
            return wrong(key, "an array", *member), list;
        }
        for (const Json& entry : *member) {
            Reader profile(entry);
            list.push_back(
                ProfileResp{profile.string("account_id"), profile.string("slug"), profile.string("owner_key")});
            if (profile.problem_ && !problem_) {
                problem_ = *profile.problem_ + " in `" + key + "`";
            }
        }
        return list;
    }

    // The first problem found, as the cause of a decoding error.
    Result<void> done() const {
        if (problem_) {
            return unexpected(Error("error decoding response body", Error(*problem_)));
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
        if (!value) {
            missing(key);
            return T{};
        }
        return std::move(*value);
    }

    const Json& value_;
    std::optional<std::string> problem_;
};

// Decodes a checked answer's body into a record with `read`.
template <class Record, class Read>
Result<Record> decode(const Response& response, Read read) {
    auto value = parse_json(response.body);
    if (!value) {
        return unexpected(Error("error decoding response body", std::move(value.error())));
    }
    Reader reader(*value);
    Record record = read(reader);
    TRY(reader.done());
    return record;
}

// Sends, checks and decodes one typed call.
template <class Record, class Read>
Result<Record> typed_call(const Client& client, Endpoint endpoint, const std::optional<std::string>& credential,
                          const Json* body, Read read) {
    auto response = client.send(endpoint.method, endpoint.path, credential, body, limits::kMaxTypedAnswerBytes);
    if (!response) {
        return unexpected(std::move(response.error()));
    }
    auto checked = Client::check(std::move(*response));
    if (!checked) {
        return unexpected(std::move(checked.error()));
    }
    return decode<Record>(*checked, read);
}

}  // namespace

struct Client::Handle {
    CURL* easy = curl_easy_init();
    ~Handle() {
        if (easy != nullptr) {
            curl_easy_cleanup(easy);
        }
    }
};

Client::Client(std::string base_url) : base_url_(std::move(base_url)), handle_(std::make_unique<Handle>()) {}

Client::~Client() = default;

std::string Client::url(std::string_view path) const {
    std::string_view base = base_url_;
    while (!base.empty() && base.back() == '/') {
        base.remove_suffix(1);
    }
    return std::string(base) + std::string(path);
}

Result<Response> Client::check(Response response) {
    if (is_success(response.status)) {
        return response;
    }
    const std::string text = decode_lossy(response.body);
    return fail(status_text(response.status) + " " + std::string(trim_unicode_whitespace(text)));
}

Result<Response> Client::send(Method method, std::string_view path, const std::optional<std::string>& credential,
                              const Json* body, std::uint64_t max_body) const {
    UrlHandle parsed;
    // libcurl gets the WHATWG serialisation of the joined URL, never the text as typed.
    const auto loaded = load_request_url(parsed.url, url(path));
    if (!loaded) {
        return builder_error(loaded.error());
    }
    const std::string& full = loaded->shown;
    if (credential && !valid_header_value(*credential)) {
        return builder_error("failed to parse header value");
    }
    CURL* easy = handle_->easy;
    if (easy == nullptr) {
        return unexpected(Error("builder error", Error("the HTTP client could not be created")));
    }

    // A reset keeps the open connections, so requests of one session share them.
    curl_easy_reset(easy);
    if (auto trusted = set_trust_anchors(easy); !trusted) {
        return unexpected(Error("error sending request for url (" + full + ")", std::move(trusted.error())));
    }
    HeaderList headers;
    if (credential) {
        headers.add("authorization: Bearer " + *credential);
    }
    const std::string body_text = body != nullptr ? to_compact_json(*body) : std::string();
    if (body != nullptr) {
        headers.add("content-type: application/json");
    } else if (method != Method::Get) {
        headers.add("Content-Type:");  // a bodiless request must not gain a form content type
    }
    headers.add("Expect:");

    Transfer transfer;
    transfer.max_body = max_body;
    char reason[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(easy, CURLOPT_CURLU, parsed.url);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // A service that stops answering, or trickles, must not hang a script forever.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, limits::kStallSeconds);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, limits::kLowSpeedBytes);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, limits::kStallSeconds);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, limits::kRequestSeconds);
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_body));
    // A proxy's answer to CONNECT is not the service's head.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // libcurl sends a request again when a kept-alive connection turns out to be closed.
    // That is harmless for a read, but a write may have been done already: it goes out
    // on a new connection, which is never silently replayed.
    if (method != Method::Get) {
        curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    }
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, reason);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
    switch (method) {
        case Method::Get:
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
            break;
        case Method::Post:
        case Method::Put:
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body_text.data());
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_text.size()));
            if (method == Method::Put) {
                curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "PUT");
            }
            break;
        case Method::Delete:
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "DELETE");
            if (body != nullptr) {
                curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body_text.data());
                curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_text.size()));
            }
            break;
    }

    const CURLcode code = curl_easy_perform(easy);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(easy, CURLOPT_CURLU, nullptr);
    std::string cause = *reason != '\0' ? reason : curl_easy_strerror(code);
    if (code == CURLE_OK && !transfer.head_complete) {
        cause = "the connection closed before the answer's head was complete";
    }
    if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) {
        return unexpected(Error("error reading a body from connection", Error(too_large_reason(max_body))));
    }
    if (transfer.out_of_memory) {
        return unexpected(Error("error reading a body from connection", Error("out of memory")));
    }
    if (code == CURLE_ABORTED_BY_CALLBACK) {
        return fail("interrupted");
    }
    // Without a whole head (the connection closed inside it, say) there is no answer at all.
    if (!transfer.head_complete || status == 0 || (code != CURLE_OK && is_followed_redirect(status))) {
        return unexpected(Error("error sending request for url (" + full + ")", Error(cause)));
    }
    if (code == CURLE_OK) {
        return Response{status, std::move(transfer.body)};
    }
    // The head arrived and the body broke off: a failing status is still reported as
    // such (with no body text), a success with a broken body is no success.
    if (!is_success(status)) {
        return Response{status, std::string()};
    }
    return unexpected(Error("error reading a body from connection", Error(cause)));
}

Result<JsonDocument> Client::call(Method method, std::string_view path, const std::optional<std::string>& credential,
                                  const Json* body) const {
    auto response = send(method, path, credential, body);
    if (!response) {
        return unexpected(std::move(response.error()));
    }
    auto checked = check(std::move(*response));
    if (!checked) {
        return unexpected(std::move(checked.error()));
    }
    auto value = JsonDocument::parse(std::move(checked->body));
    return value ? std::move(*value) : JsonDocument();
}

Result<RequestLinkResp> Client::request_link(const std::string& email) const {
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
        resp.queue_depth = r.optional_integer("queue_depth");
        resp.credits_balance = r.optional_integer("credits_balance");
        return resp;
    });
}

Result<DeviceCodeResp> Client::device_code() const {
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
    auto response = send(endpoints::kDeviceToken.method, endpoints::kDeviceToken.path, std::nullopt, &body,
                         limits::kMaxTypedAnswerBytes);
    if (!response) {
        return unexpected(std::move(response.error()));
    }
    DeviceTokenOutcome outcome;
    if (is_success(response->status)) {
        auto approved = decode<DeviceTokenResp>(*response, [](Reader& r) {
            DeviceTokenResp resp;
            resp.credential = r.string("credential");
            resp.credential_type = r.string("credential_type");
            resp.account_id = r.string("account_id");
            resp.slug = r.string("slug");
            resp.label = r.string("label");
            return resp;
        });
        if (!approved) {
            return unexpected(std::move(approved.error()));
        }
        outcome.kind = Kind::Approved;
        outcome.approved = std::move(*approved);
        return outcome;
    }
    outcome.text = std::string(trim_unicode_whitespace(decode_lossy(response->body)));
    static const std::pair<const char*, Kind> codes[] = {
        {"authorization_pending", Kind::Pending},
        {"slow_down", Kind::SlowDown},
        {"access_denied", Kind::Denied},
        {"expired_token", Kind::Expired},
    };
    for (const auto& [code, kind] : codes) {
        if (outcome.text == code) {
            outcome.kind = kind;
        }
    }
    return outcome;
}

}  // namespace tolvex
