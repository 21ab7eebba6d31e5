#pragma once

// One HTTP exchange at a time over a kept handle: the request as bytes out, the answer as
// bytes in, every answer capped in size and time, and every failure named as the program
// reports it ("builder error", "error sending request for url (...)", "error reading a body
// from connection", "interrupted").

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "service/service.hpp"
#include "util/error.hpp"
#include "util/limits.hpp"

namespace tolvex {

// An answer as received: the status code and the whole body, or for a failing status
// at most its first limits::kMaxErrorBodyBytes.
struct Response {
    long status = 0;
    std::string body;
    bool cut = false;                       // the body went on past what was read
    std::optional<std::uint64_t> left_out;  // how much, when the answer said its length
};

// One request as it goes out.
struct Request {
    Method method = Method::Get;
    std::string url;                        // the whole URL, base and path joined
    std::optional<std::string> credential;  // sent as a bearer authorization; none, no header
    std::optional<std::string> body;        // JSON text; none, no body and no content type
    std::uint64_t max_body = limits::kMaxAnswerBytes;
};

// The header lines `request` carries, in order, or a builder error when its credential
// holds a control character, which would end the header line early.
Result<std::vector<std::string>> request_headers(const Request& request);

// The connection to the service: one handle for the life of the process, so that requests
// share its open connections.
class Transport {
public:
    Transport();
    ~Transport();
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // Sends `request` and waits for the whole answer, on a kept connection when there is
    // one. A write (POST, PUT, DELETE) whose connection closes before any answer is not
    // sent again, since the service may have carried it out. An answer longer than
    // `request.max_body` ends the transfer with an error; Ctrl+C at the prompt ends it as
    // "interrupted". A failing status whose body broke off comes back with an empty body.
    Result<Response> exchange(const Request& request) const;

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
};

}  // namespace tolvex
