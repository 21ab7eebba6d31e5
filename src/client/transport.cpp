#include "client/transport.hpp"

#include <poll.h>
#include <sys/stat.h>
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string_view>
#include <utility>

#include <curl/curl.h>

#include "client/http_status.hpp"
#include "client/request_url.hpp"
#include "json/checked_json.hpp"
#include "util/ascii.hpp"
#include "util/huge_pages.hpp"
#include "util/interrupt.hpp"

namespace tolvex {

namespace {

// Why an answer past `max_body` was given up.
std::string too_large_reason(std::uint64_t max_body) {
    return "the answer is larger than " + limits::in_mib(max_body) + ", the most the program reads";
}

// The redirects libcurl follows: a failure after one means the answer it led to never came.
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

// A request refused before anything was sent.
unexpected<Error> builder_error(std::string reason) {
    return unexpected(Error("builder error", Error(std::move(reason))));
}

// libcurl's parsed form of one request's URL, freed with the request.
struct UrlHandle {
    CURLU* url = curl_url();
    ~UrlHandle() { curl_url_cleanup(url); }
};

// The header lines of one request as libcurl takes them, freed with the request.
struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
    void add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

// What a transfer saw while it ran.
struct Transfer {
    std::string body;
    bool write = false;           // a POST, PUT or DELETE: sent again only after an answer
    int sends = 0;                // how often the request went out (a redirect sends it anew)
    bool answered = false;        // a final answer's head arrived since it last went out
    bool replay_refused = false;  // libcurl meant to send a write again that got no answer
    long head_status = 0;         // the status line of the head being read
    bool head_complete = false;   // the blank line after the last response's headers arrived
    bool error_body = false;      // the body is a failing status's: only its start is kept
    bool cut = false;             // that body went on past what was kept, and was not read
    std::uint64_t announced = 0;  // the last response's Content-Length, if it gave one
    std::uint64_t max_body = 0;   // the most the body may hold
    bool too_large = false;       // the body passed max_body and the transfer was stopped
    bool out_of_memory = false;   // the body could not be held and the transfer was stopped
    FaultAhead ahead;             // on the body's room, when its size was announced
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

// Makes room for `size` bytes of body; throws std::bad_alloc when there is none.
void reserve_body(Transfer& transfer, std::uint64_t size) {
    std::string& body = transfer.body;
    if (size + CheckedJson::kPadding <= body.capacity()) {
        return;
    }
    // The document that reads the body appends its padding in this room, without a copy.
    transfer.ahead.stop();  // the room moves
    body.reserve(static_cast<std::size_t>(size) + CheckedJson::kPadding);
    advise_huge_pages(body.data() + body.size(), body.capacity() - body.size());
}

// Returning anything but the size given stops the transfer; no exception may cross libcurl.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) noexcept {
    auto* transfer = static_cast<Transfer*>(user);
    std::size_t length = size * count;
    if (transfer->error_body && transfer->body.size() + length > limits::kMaxErrorBodyBytes) {
        // Keeps what fits and stops reading: nothing past it would be shown.
        length = static_cast<std::size_t>(limits::kMaxErrorBodyBytes - transfer->body.size());
        transfer->body.append(data, length);
        transfer->cut = true;
        return 0;
    }
    if (transfer->body.size() + length > transfer->max_body) {
        transfer->too_large = true;
        return 0;
    }
    try {
        std::string& body = transfer->body;
        if (body.size() + length > body.capacity()) {
            // Grows as std::string would, with the new room advised before it is touched.
            const std::size_t wanted = std::max(body.size() + length, 2 * body.capacity());
            reserve_body(*transfer, std::min<std::uint64_t>(wanted, transfer->max_body));
        }
        body.append(data, length);
        transfer->ahead.filled(body.data() + body.size());
    } catch (const std::bad_alloc&) {
        transfer->out_of_memory = true;
        return 0;
    }
    return length;
}

// The code of a status line such as "HTTP/1.1 307 Temporary Redirect" or "HTTP/2 200", or 0.
long status_of(std::string_view line) {
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos || line.size() < blank + 4) {
        return 0;
    }
    long code = 0;
    const char* digits = line.data() + blank + 1;
    const auto [end, error] = std::from_chars(digits, digits + 3, code);
    return error == std::errc() && end == digits + 3 ? code : 0;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) noexcept {
    auto* transfer = static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        transfer->head_complete = false;
        transfer->announced = 0;
        transfer->body.clear();
        transfer->head_status = status_of(line);
    } else if (line == "\r\n" || line == "\n") {
        transfer->head_complete = true;
        if (transfer->head_status >= 200) {
            transfer->answered = true;
            transfer->error_body = !is_success(transfer->head_status);
        }
        // A body whose announced length is past the bound is refused before it comes, unless
        // it belongs to a failing status, whose start is read; libcurl reads a redirect's body.
        if ((!transfer->error_body || is_followed_redirect(transfer->head_status)) &&
            transfer->announced > transfer->max_body) {
            transfer->too_large = true;
            return 0;
        }
        if (transfer->error_body) {
            return size * count;  // a page at most, nothing to make room for
        }
        // Room for the announced body is made before it arrives, so a large answer is not
        // copied as it grows; a false length costs address space and the little faulted in
        // ahead of what came, and none at all when there is not that much to spare.
        try {
            reserve_body(*transfer, std::min(transfer->announced, transfer->max_body));
            std::string& body = transfer->body;
            transfer->ahead.start(body.data(), body.data() + std::min(body.capacity(), transfer->announced));
        } catch (const std::bad_alloc&) {
        }
    } else if (const std::uint64_t length = content_length(line); length != 0) {
        transfer->announced = length;
    }
    return size * count;
}

// Called each time libcurl is about to send the request, on a new or a reused connection.
// libcurl sends a request again on a fresh connection when the connection it reused closes
// before any answer. For a write that is a replay that may do it twice: the service may
// have carried it out and lost only its answer. So a write goes out again only after an
// answer came to its last sending (a redirect). Reads go out as often as libcurl likes.
int on_send(void* user, char*, char*, int, int) noexcept {
    auto* transfer = static_cast<Transfer*>(user);
    if (transfer->write && transfer->sends > 0 && !transfer->answered) {
        transfer->replay_refused = true;
        return CURL_PREREQFUNC_ABORT;
    }
    ++transfer->sends;
    transfer->answered = false;
    return CURL_PREREQFUNC_OK;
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

// Trusted CAs: SSL_CERT_DIR in place of the system store when set, and SSL_CERT_FILE beside
// whichever folder is trusted (libcurl keeps its built-in folder, the system store, unless
// SSL_CERT_DIR names another). Without either, the system store is read as a hashed folder
// rather than as the bundle file, because parsing the whole bundle on every new connection
// costs more than the rest of a request. A named file that is not a regular file (a FIFO
// would block the TLS library forever) is refused, whatever the scheme, since a redirect
// may lead to https.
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

// The message of a request that got no answer, naming its URL as messages show it.
std::string sending_failed(const std::string& shown_url) {
    return "error sending request for url (" + shown_url + ")";
}

// Why a write that lost its connection before any answer is not sent again.
constexpr const char* kUnansweredWrite =
    "the connection closed before an answer came; the request may or may not have been carried out, so it was not "
    "sent again";

// The failure of a transfer whose body broke off or could not be kept.
unexpected<Error> reading_error(std::string reason) {
    return unexpected(Error("error reading a body from connection", Error(std::move(reason))));
}

// Sets everything about one transfer on a freshly reset handle. `url`, `headers`, `transfer`
// and `reason` must outlive the transfer.
void set_transfer_options(CURL* easy, const Request& request, CURLU* url, curl_slist* headers, Transfer& transfer,
                          char* reason) {
    curl_easy_setopt(easy, CURLOPT_CURLU, url);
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
    // A proxy's answer to CONNECT is not the service's head.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, on_send);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, reason);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
    // A POST or PUT without a body sends an empty one.
    const std::string_view body = request.body ? std::string_view(*request.body) : std::string_view("");
    switch (request.method) {
        case Method::Get:
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
            break;
        case Method::Post:
        case Method::Put:
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
            if (request.method == Method::Put) {
                curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "PUT");
            }
            break;
        case Method::Delete:
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "DELETE");
            if (request.body) {
                curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
                curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
            }
            break;
    }
}

// What a finished transfer comes to: the answer, or why there is none. `cause` is libcurl's
// reason for `code`.
Result<Response> outcome(CURLcode code, long status, std::string cause, Transfer& transfer, std::uint64_t max_body,
                         const std::string& shown_url) {
    if (transfer.replay_refused) {
        return unexpected(Error(sending_failed(shown_url), Error(kUnansweredWrite)));
    }
    if (code == CURLE_OK && !transfer.head_complete) {
        cause = "the connection closed before the answer's head was complete";
    }
    // A failing status is the answer, however long its body: the start of it is enough.
    if (transfer.cut) {
        Response response{status, std::move(transfer.body), true, std::nullopt};
        if (const std::uint64_t announced = transfer.announced; announced > response.body.size()) {
            response.left_out = announced - response.body.size();
        }
        return response;
    }
    if (transfer.too_large) {
        return reading_error(too_large_reason(max_body));
    }
    if (transfer.out_of_memory) {
        return reading_error("out of memory");
    }
    if (code == CURLE_ABORTED_BY_CALLBACK) {
        return fail("interrupted");
    }
    // Without a whole head (the connection closed inside it, say) there is no answer at all.
    if (!transfer.head_complete || status == 0 || (code != CURLE_OK && is_followed_redirect(status))) {
        return unexpected(Error(sending_failed(shown_url), Error(std::move(cause))));
    }
    if (code == CURLE_OK) {
        return Response{status, std::move(transfer.body), false, std::nullopt};
    }
    // The head arrived and the body broke off: a failing status is still reported as
    // such (with no body text), a success with a broken body is no success.
    if (!is_success(status)) {
        return Response{status, std::string(), false, std::nullopt};
    }
    return reading_error(std::move(cause));
}

}  // namespace

Result<std::vector<std::string>> request_headers(const Request& request) {
    if (request.credential && !valid_header_value(*request.credential)) {
        return builder_error("failed to parse header value");
    }
    std::vector<std::string> lines;
    if (request.credential) {
        lines.push_back("authorization: Bearer " + *request.credential);
    }
    if (request.body) {
        lines.emplace_back("content-type: application/json");
    } else if (request.method != Method::Get) {
        lines.emplace_back("Content-Type:");  // a bodiless request must not gain a form content type
    }
    lines.emplace_back("Expect:");
    return lines;
}

// Whether the kept connection that `socket` is has anything to read while no request is
// out on it: the service's close, or a TLS close_notify that comes before it. libcurl
// takes a connection for dead only once the close itself has arrived, and reuses one
// whose close_notify waits unread; a write sent on it would be lost with the connection.
bool closing_while_idle(curl_socket_t socket) {
    pollfd watch{.fd = socket, .events = POLLIN, .revents = 0};
    return ::poll(&watch, 1, 0) != 0;
}

struct Transport::Handle {
    CURL* easy = curl_easy_init();
    // The HTTP/1 connection the last transfer left open, if any. Only HTTP/1: over HTTP/2
    // the service may send frames at any time, and libcurl reads them before reusing one.
    curl_socket_t idle_http1 = CURL_SOCKET_BAD;
    ~Handle() {
        if (easy != nullptr) {
            curl_easy_cleanup(easy);
        }
    }
};

Transport::Transport() : handle_(std::make_unique<Handle>()) {}

Transport::~Transport() = default;

Result<Response> Transport::exchange(const Request& request) const {
    UrlHandle parsed;
    // libcurl gets the WHATWG serialisation of the joined URL, never the text as typed.
    const auto loaded = load_request_url(parsed.url, request.url);
    if (!loaded) {
        return builder_error(loaded.error());
    }
    const std::string& shown_url = loaded->shown;
    TRY_ASSIGN(const std::vector<std::string> lines, request_headers(request));
    CURL* easy = handle_->easy;
    if (easy == nullptr) {
        return builder_error("the HTTP client could not be created");
    }

    // A reset keeps the open connections, so the requests of one run (the lines at the prompt) share them.
    curl_easy_reset(easy);
    TRY(context(set_trust_anchors(easy), sending_failed(shown_url)));
    HeaderList headers;
    for (const std::string& line : lines) {
        headers.add(line);
    }
    Transfer transfer;
    transfer.write = request.method != Method::Get;
    transfer.max_body = request.max_body;
    char reason[CURL_ERROR_SIZE] = "";
    set_transfer_options(easy, request, parsed.url, headers.list, transfer, reason);
    // A write on a kept connection that is closing would be refused once it found the
    // connection gone: it goes out on a new one instead.
    if (transfer.write && handle_->idle_http1 != CURL_SOCKET_BAD && closing_while_idle(handle_->idle_http1)) {
        curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    }

    const CURLcode code = curl_easy_perform(easy);
    transfer.ahead.stop();
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    long version = CURL_HTTP_VERSION_NONE;
    curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version);
    curl_socket_t kept = CURL_SOCKET_BAD;
    curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &kept);
    handle_->idle_http1 = version == CURL_HTTP_VERSION_1_0 || version == CURL_HTTP_VERSION_1_1 ? kept : CURL_SOCKET_BAD;
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(easy, CURLOPT_CURLU, nullptr);
    // libcurl's messages may quote a proxy URL, password and all.
    std::string cause = hide_passwords(*reason != '\0' ? reason : curl_easy_strerror(code), proxy_variables());
    return outcome(code, status, std::move(cause), transfer, request.max_body, shown_url);
}

}  // namespace tolvex
