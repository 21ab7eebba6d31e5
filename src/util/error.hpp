#pragma once

#include <string>
#include <utility>
#include <vector>

#include "util/expected.hpp"

namespace tolvex {

// A failure as a chain of messages: what failed at the outermost layer first,
// then each underlying cause down to the system's own reason.
class Error {
public:
    explicit Error(std::string message) : chain_{std::move(message)} {}

    // An error whose outermost message is `message`, caused by `cause`.
    Error(std::string message, Error cause);

    const std::string& message() const { return chain_.front(); }

    // The messages under the outermost one, outermost first.
    std::vector<std::string> causes() const { return {chain_.begin() + 1, chain_.end()}; }

    // Puts `message` in front, so the current outermost message becomes the first cause.
    Error context(std::string message) &&;

    bool operator==(const Error&) const = default;

private:
    std::vector<std::string> chain_;
};

template <class T>
using Result = expected<T, Error>;

// Shorthand for returning a new error from a function yielding Result<T>.
inline unexpected<Error> fail(std::string message) {
    return unexpected<Error>(Error(std::move(message)));
}

// Adds a context message in front of a failed result; passes a success through.
template <class T>
Result<T> context(Result<T> result, std::string message) {
    if (!result) {
        return unexpected<Error>(std::move(result.error()).context(std::move(message)));
    }
    return result;
}

// Passes the failure of `expr` (any Result) up from a function that yields a Result, as in
// `TRY(config.save());`. A successful value is dropped.
#define TRY(expr)                                                                                \
    do {                                                                                         \
        if (auto tolvex_try_result_ = (expr); !tolvex_try_result_) {                             \
            return ::tolvex::unexpected<::tolvex::Error>(std::move(tolvex_try_result_.error())); \
        }                                                                                        \
    } while (false)

// Declares `decl` with the value of `expr` (a Result), or passes its failure up, as in
// `TRY_ASSIGN(const StatsResp stats, client.stats(credential));`.
#define TRY_ASSIGN(decl, expr) TOLVEX_TRY_ASSIGN_(decl, expr, TOLVEX_TRY_NAME_(__LINE__))
#define TOLVEX_TRY_NAME_(line) TOLVEX_TRY_NAME2_(line)
#define TOLVEX_TRY_NAME2_(line) tolvex_try_result_##line
#define TOLVEX_TRY_ASSIGN_(decl, expr, result)                                   \
    auto result = (expr);                                                        \
    if (!result) {                                                               \
        return ::tolvex::unexpected<::tolvex::Error>(std::move(result.error())); \
    }                                                                            \
    decl = std::move(*result)

// The one-shot report (text from outside made terminal-safe): "Error: " and the outermost message, then the causes
// under "Caused by:", one indented line each, numbered when there are several.
std::string render_report(const Error& error);

}  // namespace tolvex
