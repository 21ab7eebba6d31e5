// The check of a long text by two threads. The first walks from the start, the second from
// just after a comma near the middle, as if that comma separated two elements or members;
// when the first thread meets the same comma as a separator, the guess was right, and it
// joins the second's part to its own.
//
// Who writes what: each thread has a walk of its own and writes nothing the other reads,
// but for `stop`, which the first sets when it no longer needs the second (the text is no
// JSON before the comma, or the comma was inside a string), and which the second reads at
// each outer container it closes. The second's walk is read by the first only after the
// thread is joined. If the second cannot start, or fails for want of memory, the first
// reads the whole text alone; the result is the same either way.

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

#include "json/check_walk.hpp"
#include "util/helper_thread.hpp"

namespace tolvex::json_check {

namespace {

// Looking for the comma where the second thread begins stops this far past the middle. Not a
// measured figure: it bounds the search, and in an array of objects a comma before a bracket
// is rarely more than one element away; without one, the first comma found is taken.
constexpr std::size_t kSplitSearch = 64 * 1024;

}  // namespace

// A comma just after the middle of the text, before an opening bracket if there is one near:
// such a comma mostly separates the elements of the longest array. (Or the one the rule names.)
const char* split_point(const char* base, const char* end, const CheckedJson::SplitRule& rule) {
    if (rule.comma_from) {
        const std::size_t from = std::min(*rule.comma_from, static_cast<std::size_t>(end - base));
        const char* comma = std::find(base + from, end, ',');
        return comma + 1 < end ? comma + 1 : nullptr;
    }
    const char* middle = base + (end - base) / 2;
    const char* last = std::min(end, middle + kSplitSearch);
    const char* any = nullptr;
    for (const char* p = middle; p + 1 < last; ++p) {
        if (*p == ',') {
            if (p[1] == '{' || p[1] == '[') {
                return p + 1;
            }
            if (any == nullptr) {
                any = p + 1;
            }
        }
    }
    return any;
}

template <Part P>
const char* Walk<P>::rest_from(const char* split, const std::atomic<bool>& stop) requires(P == Part::after_split) {
    part_.stop = &stop;
    // The container around the comma: an object when a key follows it.
    open_.push_back({0, 0, 0, 0, offset(split), Kind::array, true});
    const char* p = skip_blanks(split);
    if (looks_like_member(p)) {
        open_.back().kind = Kind::object;
        p = key(p);
        if (p == nullptr) {
            return nullptr;
        }
    }
    return value_and_more(p);
}

template <Part P>
bool Walk<P>::read_on_alone(const char* split) requires(P == Part::before_split) {
    part_.split = nullptr;
    const char* p = skip_blanks(split);
    if (open_.back().kind == Kind::object) {
        p = key(p);
        if (p == nullptr) {
            return false;
        }
    }
    return value_and_more(p) == end_;
}

// The last container the second part closes closes the whole value, so only blanks may
// follow it, though the second thread, not knowing that, read on as if more elements came.
template <Part P>
bool Walk<P>::join(const Walk<Part::after_split>& rest) requires(P == Part::before_split) {
    const std::vector<Closed>& closed = rest.part_.closed;
    if (closed.size() != open_.size() || open_.size() + rest.part_.deepest > limits::kMaxJsonDepth ||
        skip_blanks(base_ + closed.back().at + 1) != end_) {
        return false;
    }
    // The second thread's batches follow the first's; those of the containers the first
    // opened are told by how many the second had closed before, innermost first.
    for (Batch batch : rest.batches_) {
        if (batch.array.outer()) {
            const std::size_t closed_before = batch.array.number();
            if (closed_before >= open_.size()) {
                return false;  // after the last bracket, which nothing follows
            }
            batch.array = BatchArray(open_[open_.size() - 1 - closed_before].at, false);
        }
        batches_.push_back(batch);
    }
    for (const Closed& outer : closed) {
        Open& open = open_.back();
        if (open.kind != outer.kind) {
            return false;
        }
        open.skipped += outer.skipped;
        open.members += outer.members;
        close(base_ + outer.at);
    }
    // Every span of the second part opens after every one of the first.
    spans_.insert(spans_.end(), rest.spans_.begin(), rest.spans_.end());
    in_order_ = in_order_ && rest.in_order_;
    most_members_ = std::max(most_members_, rest.most_members_);
    if (rest.largest_array_.close - rest.largest_array_.open > largest_array_.close - largest_array_.open) {
        largest_array_ = rest.largest_array_;
    }
    return true;
}

std::optional<Index> check_split(const char* base, const char* start, const char* end, const char* split) {
    Walk<Part::before_split> first(base, end);
    first.reserve(base);
    // Room made here, so that the second thread mostly needs no heap of its own.
    Walk<Part::after_split> rest(base, end);
    rest.reserve(split);
    std::atomic<bool> stop{false};
    bool rest_ran = false;  // to its end, not stopped and not short of memory
    bool rest_valid = false;
    std::optional<std::thread> helper = start_helper_thread([&] {
        try {
            rest_valid = rest.rest_from(split, stop) == end;
            rest_ran = !stop.load(std::memory_order_relaxed);
        } catch (...) {  // out of memory: the first thread reads on alone
        }
    });
    if (!helper) {
        return check_whole(base, start, end);
    }
    // Whatever happens here, the second thread is told to stop, unless it is needed, and
    // waited for.
    struct Join {
        std::thread& thread;
        std::atomic<bool>& stop;
        void operator()(bool needed) {
            if (thread.joinable()) {
                stop.store(!needed, std::memory_order_relaxed);
                thread.join();
            }
        }
        ~Join() { (*this)(false); }
    } join{*helper, stop};
    first.stop_at(split);
    const char* const reached = first.value_and_more(start);
    join(first.stopped());
    bool valid = false;
    if (!first.stopped()) {
        valid = reached == end;  // the comma was no separator, or the text is no JSON before it
    } else if (!rest_ran) {
        valid = first.read_on_alone(split);  // the second thread failed
    } else {
        valid = rest_valid && first.join(rest);
    }
    if (!valid) {
        return std::nullopt;
    }
    return first.take_index();
}

}  // namespace tolvex::json_check
