#pragma once

// The walk that checks a text: it accepts exactly one JSON value, with its own stack of open
// containers so that deep nesting cannot exhaust the call stack, and on its way it notes the
// index the printer uses. The zero bytes after the text end every walk that reaches them, as
// no JSON may hold one.
//
// A text is checked whole by one walk, or, when it is long, in two parts by two threads (see
// split_check.cpp). The grammar is the same for every part; what differs is said by the walk's
// Part, a template argument, in a few `if constexpr` places, so the one-thread walk carries
// nothing of the other two:
//   - before_split stops at the comma where the second thread began and says so;
//   - after_split begins inside containers it has not seen open ("outer" ones, whose kind it
//     infers), records how it closes them, and returns at the first bracket that closes none
//     of them.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>
#include <vector>

#include "json/checked_json.hpp"
#include "json/offset.hpp"
#include "json/scan.hpp"
#include "util/escape.hpp"
#include "util/huge_pages.hpp"
#include "util/limits.hpp"
#include "util/utf8.hpp"

namespace tolvex::json_check {

using Span = CheckedJson::Span;
using json_offset::BatchArray;

// An array or object whose stepping over would cost at least this many bytes of scanning
// has its end noted while reading, so that listing the members of the object around it
// jumps over it. Anything smaller is scanned again, which bounds how often one byte of the
// text can be looked at, however the containers nest.
inline constexpr std::uint32_t kLongSpan = 128;

// The largest array is printed in batches of elements, each about this many bytes of the
// text; where they begin is noted while reading, so that the printing threads, which take
// every other batch, need not step over each other's.
inline constexpr std::uint32_t kBatch = 256 * 1024;

// Which part of a text a walk checks.
enum class Part {
    whole,         // all of it, alone
    before_split,  // from its start to the comma where a second thread began
    after_split,   // the second thread's: from just after that comma to the end
};

enum class Kind : std::uint8_t { array, object };

// A container the walk is inside.
struct Open {
    std::uint32_t at;
    std::uint32_t skipped;  // bytes a scan over this container jumps over, inside long spans
    std::uint32_t members;  // of an object
    std::uint32_t spans;    // how many spans were noted before it opened
    std::uint32_t batch;    // of an array: where its last batch of elements began
    Kind kind;
    bool outer;  // after_split: a container opened before the split, its kind inferred
};

// after_split: how it closed a container opened before the split.
struct Closed {
    std::uint32_t at;
    std::uint32_t skipped;
    std::uint32_t members;
    Kind kind;
};

// An element of `array` that begins a batch at `start`.
struct Batch {
    BatchArray array;
    std::uint32_t start;
};

// What each part keeps besides the grammar's own state.
struct NoSplit {};
struct BeforeSplit {
    const char* split = nullptr;  // just after the comma where the second thread began
    bool stopped = false;         // the walk stopped there: the comma separated two values
};
struct AfterSplit {
    std::vector<Closed> closed;       // the outer containers closed, innermost first
    std::size_t deepest = 0;          // how much deeper than where it began the text goes
    const std::atomic<bool>* stop{};  // set when the first thread no longer needs this part
};
template <Part P>
using PartState = std::conditional_t<P == Part::before_split, BeforeSplit,
                                     std::conditional_t<P == Part::after_split, AfterSplit, NoSplit>>;

// What a check hands the checked text (see CheckedJson's accessors).
struct Index {
    std::vector<Span> spans;
    std::size_t most_members = 0;
    Span largest_array{0, 0};
    std::vector<std::uint32_t> batch_starts;
};

template <Part P>
class Walk {
    template <Part>
    friend class Walk;

public:
    Walk(const char* base, const char* end) : base_(base), end_(end) {}

    // Room for the index of the text from `from` on. A long span owns kLongSpan bytes,
    // sharing at most one, its opening bracket, with the span around it; so this room is
    // never outgrown, and what is not written costs address space only. What is written is
    // backed by huge pages where it is large, as page faults are slow on virtual machines.
    void reserve(const char* from) {
        spans_.reserve(static_cast<std::size_t>(end_ - from) / (kLongSpan - 1) + 1);
        batches_.reserve(static_cast<std::size_t>(end_ - from) / kBatch + 1);
        advise_huge_pages(spans_.data(), spans_.capacity() * sizeof(Span));
        shifts_left_ = kShiftsPerSpan * spans_.capacity();
        open_.reserve(64);
        if constexpr (P == Part::after_split) {
            part_.closed.reserve(64);
        }
    }

    // Reads the value at `p` and everything after it up to where the outermost value ends;
    // returns that end, or nullptr when the text is no JSON there. before_split returns the
    // split instead when it reaches it as a separator.
    const char* value_and_more(const char* p) {
        for (;;) {
            const char c = *p;
            if (c == '"') {
                p = string(p);
            } else if (c == '[' || c == '{') {
                if (open_.size() == kDepthLimit) {
                    return nullptr;
                }
                open_.push_back({offset(p), 0, 0, static_cast<std::uint32_t>(spans_.size()), offset(p) + 1,
                                 c == '{' ? Kind::object : Kind::array, false});
                if constexpr (P == Part::after_split) {
                    note_depth();
                }
                p = skip_blanks(p + 1);
                if (*p == c + 2) {  // ']' and '}' follow their opening brackets but one
                    close(p++);
                } else {
                    if (c == '{') {
                        p = key(p);
                        if (p == nullptr) {
                            return nullptr;
                        }
                    }
                    continue;  // the first member's value
                }
            } else {
                p = scalar(p);
            }
            if (p == nullptr) {
                return nullptr;
            }
            // After a value: close containers until one goes on with another member.
            for (;;) {
                p = skip_blanks(p);
                if (open_.empty()) {
                    return p;
                }
                Open& open = open_.back();
                if (*p == ',') {
                    if constexpr (P == Part::before_split) {
                        if (p + 1 == part_.split) {
                            part_.stopped = true;
                            return part_.split;
                        }
                    }
                    p = skip_blanks(p + 1);
                    if (open.kind == Kind::object) {
                        p = key(p);
                        if (p == nullptr) {
                            return nullptr;
                        }
                    } else if (offset(p) - open.batch >= kBatch) {
                        open.batch = offset(p);
                        batches_.push_back({batch_array(open), open.batch});
                    }
                    break;
                }
                if (*p != (open.kind == Kind::object ? '}' : ']')) {
                    if constexpr (P == Part::after_split) {
                        if (open.outer) {
                            return p;  // the end, if p is there
                        }
                    }
                    return nullptr;
                }
                if constexpr (P == Part::after_split) {
                    if (open.outer) {
                        if (!close_outer(p)) {
                            return nullptr;
                        }
                        ++p;
                        continue;
                    }
                }
                close(p++);
            }
        }
    }

    // Hands over the index noted: the spans by where they open, the batches of the largest
    // array alone.
    Index take_index() {
        if (!in_order_) {
            std::sort(spans_.begin(), spans_.end(), [](const Span& a, const Span& b) { return a.open < b.open; });
        }
        Index index{std::move(spans_), most_members_, largest_array_, {}};
        for (const Batch& batch : batches_) {
            if (!batch.array.outer() && batch.array.number() == largest_array_.open) {
                index.batch_starts.push_back(batch.start);
            }
        }
        return index;
    }

    // The two-thread check's steps, defined in split_check.cpp.
    // before_split: stops at `split` (just after a comma) when it meets it as a separator.
    void stop_at(const char* split) requires(P == Part::before_split) { part_.split = split; }
    bool stopped() const requires(P == Part::before_split) { return part_.stopped; }
    // before_split, stopped: reads on alone from `split` to the end.
    bool read_on_alone(const char* split) requires(P == Part::before_split);
    // before_split, stopped: closes what it left open as `rest` found them closed, and takes
    // over what `rest` noted.
    bool join(const Walk<Part::after_split>& rest) requires(P == Part::before_split);
    // after_split: reads from `split`, just after a comma taken for a separator, to the end,
    // unless `stop` is set; returns where it ended, or nullptr.
    const char* rest_from(const char* split, const std::atomic<bool>& stop) requires(P == Part::after_split);

    static const char* skip_blanks(const char* p) {
        while (json_scan::is_blank(*p)) {
            ++p;
        }
        return p;
    }

    // At a key, after blanks; returns where its value begins, after blanks.
    const char* key(const char* p) {
        if (*p != '"') {
            return nullptr;
        }
        p = string(p);
        if (p == nullptr) {
            return nullptr;
        }
        ++open_.back().members;
        p = skip_blanks(p);
        return *p == ':' ? skip_blanks(p + 1) : nullptr;
    }

    // Past the string whose opening quote is at `p`, or nullptr. Most strings hold neither
    // an escape nor a multi-byte character: those are read here, the others apart.
    const char* string(const char* p) const {
        const char* stop = json_scan::find_string_stop<true>(p + 1);
        return *stop == '"' ? stop + 1 : string_from(stop);
    }

    std::uint32_t offset(const char* p) const { return static_cast<std::uint32_t>(p - base_); }

protected:
    // after_split counts the container around the split comma once more, as it begins inside
    // it without having seen it open.
    static constexpr std::size_t kDepthLimit = limits::kMaxJsonDepth + (P == Part::after_split ? 1 : 0);

    // The printer looks the spans up by where they open, but they are noted as their
    // containers close: after the spans inside them. So a span goes in before those, which
    // are moved up by one, as long as the spans moved so stay within a few times as many as
    // there may be; past that (only very deep nesting of large containers gets there), they
    // are sorted once read.
    static constexpr std::size_t kShiftsPerSpan = 8;

    void note_span(std::uint32_t before, Span span) {
        const std::size_t inside = spans_.size() - before;
        spans_.push_back(span);
        if (inside == 0 || !in_order_) {
            return;
        }
        if (inside > shifts_left_) {
            in_order_ = false;
            return;
        }
        shifts_left_ -= inside;
        std::memmove(spans_.data() + before + 1, spans_.data() + before, inside * sizeof(Span));
        spans_[before] = span;
    }

    // Which array a batch beginning in `open` belongs to: where it opens or, for an outer
    // one, how many outer containers were closed before.
    BatchArray batch_array(const Open& open) const {
        if constexpr (P == Part::after_split) {
            if (open.outer) {
                return BatchArray(static_cast<std::uint32_t>(part_.closed.size()), true);
            }
        }
        return BatchArray(open.at, false);
    }

    // At the closing bracket `p`.
    void close(const char* p) {
        const Open closed = open_.back();
        open_.pop_back();
        const std::uint32_t at = offset(p);
        const std::uint32_t size = at - closed.at + 1;
        if (closed.kind == Kind::object) {
            most_members_ = std::max<std::size_t>(most_members_, closed.members);
        } else if (size > largest_array_.close - largest_array_.open + 1) {
            largest_array_ = {closed.at, at};
        }
        std::uint32_t skipped = closed.skipped;
        if (size - closed.skipped >= kLongSpan) {
            note_span(closed.spans, {closed.at, at});
            skipped = size - 1;
        }
        if (!open_.empty()) {
            open_.back().skipped += skipped;
        }
    }

    // after_split: at the closing bracket of an outer container; false when there cannot be
    // so many, or the first thread has given up. The outer container around it is taken for
    // an object when a key follows the next comma, or the next byte closes an object.
    bool close_outer(const char* p) requires(P == Part::after_split) {
        const Open open = open_.back();
        if (part_.closed.size() == limits::kMaxJsonDepth || part_.stop->load(std::memory_order_relaxed)) {
            return false;
        }
        part_.closed.push_back({offset(p), open.skipped, open.members, open.kind});
        const char* next = skip_blanks(p + 1);
        const bool object = (*next == ',' && looks_like_member(skip_blanks(next + 1))) || *next == '}';
        open_.back() = {0, 0, 0, 0, offset(p) + 1, object ? Kind::object : Kind::array, true};
        return true;
    }

    bool looks_like_member(const char* p) const {
        if (*p != '"') {
            return false;
        }
        p = string(p);
        return p != nullptr && *skip_blanks(p) == ':';
    }

    // after_split: how much deeper than where it began its text goes.
    void note_depth() requires(P == Part::after_split) {
        const std::size_t depth = open_.size() - 1;
        if (depth > part_.closed.size() + part_.deepest) {
            part_.deepest = depth - part_.closed.size();
        }
    }

    // Past the literal or number at `p`, or nullptr.
    const char* scalar(const char* p) const {
        switch (*p) {
            case 't':
                return std::memcmp(p, "true", 4) == 0 ? p + 4 : nullptr;
            case 'f':
                return std::memcmp(p, "false", 5) == 0 ? p + 5 : nullptr;
            case 'n':
                return std::memcmp(p, "null", 4) == 0 ? p + 4 : nullptr;
            default:
                return number(p);
        }
    }

    // Most numbers are known to be readable by their shape alone: without an exponent, one
    // of at most 300 digits is a finite double. The others are read as the value reader would.
    const char* number(const char* p) const {
        const char* q = p + (*p == '-' ? 1 : 0);
        const char* const digits = q;
        if (*q == '0') {
            ++q;
        } else {
            if (!json_scan::is_digit(*q)) {
                return nullptr;
            }
            q = json_scan::skip_digits(q + 1);
        }
        if (*q == '.') {
            if (!json_scan::is_digit(*++q)) {
                return nullptr;
            }
            q = json_scan::skip_digits(q + 1);
        }
        if ((*q | 0x20) != 'e' && q - digits <= 300) {
            return q;
        }
        const json_scan::Number number = json_scan::scan_number(p, end_);
        return number.end != nullptr && json_scan::readable(number) ? number.end : nullptr;
    }

    // The rest of a string from `p`, where the first byte is not plain.
    [[gnu::noinline]] const char* string_from(const char* p) const {
        for (;;) {
            const auto byte = static_cast<unsigned char>(*p);
            if (byte == '"') {
                return p + 1;
            }
            if (byte == '\\') {
                if (!escape(p)) {
                    return nullptr;
                }
            } else if (byte < 0x20) {
                return nullptr;  // a control character, or the end of the text
            } else {
                // A run of multi-byte characters.
                while (static_cast<unsigned char>(*p) >= 0x80) {
                    const Utf8Char c = decode_one(std::string_view(p, static_cast<std::size_t>(end_ - p)));
                    if (!c.valid) {
                        return nullptr;
                    }
                    p += c.length;
                }
            }
            p = json_scan::find_string_stop<true>(p);
        }
    }

    // At a backslash; moves past the escape.
    static bool escape(const char*& p) {
        switch (p[1]) {
            case '"':
            case '\\':
            case '/':
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't':
                p += 2;
                return true;
            case 'u':
                break;
            default:
                return false;
        }
        std::uint32_t code = 0;
        if (!hex4(p + 2, code)) {
            return false;
        }
        p += 6;
        if (code >= 0xDC00 && code <= 0xDFFF) {
            return false;  // a low surrogate with no high one before it
        }
        if (code >= 0xD800 && code <= 0xDBFF) {
            std::uint32_t low = 0;
            if (p[0] != '\\' || p[1] != 'u' || !hex4(p + 2, low) || low < 0xDC00 || low > 0xDFFF) {
                return false;
            }
            p += 6;
        }
        return true;
    }

    // Stops at the first byte that is no hex digit, the text's end among them.
    static bool hex4(const char* from, std::uint32_t& code) {
        code = 0;
        for (int i = 0; i < 4; ++i) {
            const auto digit = hex_value(from[i]);
            if (!digit) {
                return false;
            }
            code = code * 16 + *digit;
        }
        return true;
    }

    const char* base_;
    const char* end_;  // of the text; CheckedJson::kPadding zero bytes follow
    std::vector<Open> open_;
    // The index.
    std::vector<Span> spans_;
    std::vector<Batch> batches_;
    std::size_t most_members_ = 0;
    Span largest_array_{0, 0};
    bool in_order_ = true;  // the spans noted, by where they open
    std::size_t shifts_left_ = 0;
    [[no_unique_address]] PartState<P> part_;
};

// Each checks the text from `base` to `end` (kPadding zero bytes follow it), whose value
// begins at `start`, after a byte-order mark and blanks; nullopt when it is not one JSON value.
// check_whole walks it alone (check.cpp); check_split with a second thread that begins at
// `split`, just after a comma (split_check.cpp).
std::optional<Index> check_whole(const char* base, const char* start, const char* end);
std::optional<Index> check_split(const char* base, const char* start, const char* end, const char* split);

// Where a second thread may begin checking a text of `end - base` bytes under `rule`: just
// after a comma; nullptr for none.
const char* split_point(const char* base, const char* end, const CheckedJson::SplitRule& rule);

}  // namespace tolvex::json_check
