// The largest array of a long answer, printed by two threads: this one takes its even
// batches of elements, a second one the odd ones, whose text waits in a queue until this one
// has printed the batch before. The batches begin where the check noted them, about every
// 256 KiB, so neither thread steps over the other's text.
//
// Who writes what: the second thread prints into an Output of its own and hands its pieces
// to the queue, an empty piece ending each batch; this thread passes them on in order. The
// queue closes when either side stops: the receiver refusing a piece, a failure (rethrown
// here), or the end. The second thread is joined before print_split returns.

#include <exception>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <thread>

#include "json/print_walk.hpp"
#include "util/helper_thread.hpp"

namespace tolvex {
namespace {

using json_output::Output;
using json_output::PieceQueue;
using json_output::Stopped;

// The second thread's text waits in pieces of its own buffer, kHelperBuffer, at most
// kWaiting bytes of them, so that two threads add little to what printing holds.
constexpr std::size_t kHelperBuffer = 256 * 1024;
constexpr std::size_t kWaiting = 512 * 1024;

}  // namespace

// Prints the largest array, whose first element is at `inside` and whose closing bracket
// is at `close`: this thread takes its even batches of elements, a second one the odd
// ones. Returns what follows the array, or nullptr when no second thread could be
// started and nothing was printed. Whatever ends the printing early, the second thread
// stops at its next piece and is joined before this returns.
const char* json_print::Printer::print_split(const char* inside, const char* close) {
    const std::vector<std::uint32_t>& starts = checked_.batches_;
    // Batch i begins at `inside` or starts[i - 1], and ends where the next begins.
    const auto batch = [&](std::size_t i) { return i == 0 ? inside : base_ + starts[i - 1]; };
    const auto batch_end = [&](std::size_t i) { return i == starts.size() ? close : base_ + starts[i]; };
    const std::size_t depth = depth_ + open_.size() + 1;
    PieceQueue queue(kWaiting);
    std::exception_ptr failure;
    std::optional<std::thread> started = start_helper_thread([&] {
        try {
            const std::function<bool(std::string_view)> pass = [&](std::string_view piece) {
                return queue.push(std::string(piece));
            };
            Output out(pass, kHelperBuffer);
            Printer printer(checked_, out, depth, false);
            for (std::size_t i = 1; i <= starts.size(); i += 2) {
                printer.print_batch(batch(i), batch_end(i), inside);
                out.flush();
                if (!queue.push({})) {
                    return;
                }
            }
        } catch (const Stopped&) {
        } catch (...) {
            failure = std::current_exception();
            queue.close();
        }
    });
    if (!started) {
        return nullptr;
    }
    std::thread& helper = *started;
    struct Join {
        std::thread& thread;
        PieceQueue& queue;
        ~Join() {
            queue.close();
            thread.join();
        }
    } join{helper, queue};

    out_.put('[');
    Printer printer(checked_, out_, depth, false);
    for (std::size_t i = 0; i <= starts.size(); i += 2) {
        printer.print_batch(batch(i), batch_end(i), inside);
        if (i == starts.size()) {
            break;
        }
        for (;;) {  // the second thread's text of the next batch
            std::optional<std::string> piece = queue.pop();
            if (!piece) {
                std::rethrow_exception(failure ? failure : std::make_exception_ptr(std::bad_alloc()));
            }
            if (piece->empty()) {
                break;
            }
            out_.pass_on(*piece);
        }
    }
    line_break(open_.size());
    out_.put(']');
    return close + 1;
}

// Prints the elements from `p` up to `end`, each after its comma and line break, of
// the array whose first element is at `first`.
void json_print::Printer::print_batch(const char* p, const char* end, const char* first) {
    for (;;) {
        if (p != first) {
            out_.put(',');
        }
        line_break(0);
        p = skip_blanks(print(p));
        out_.check();
        if (*p == ']') {
            return;
        }
        p = skip_blanks(p + 1);
        if (p >= end) {
            return;
        }
    }
}

}  // namespace tolvex
