#include "json/checked_json.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <optional>
#include <thread>

#include "json/offset.hpp"
#include "json/scan.hpp"
#include "util/escape.hpp"
#include "util/helper_thread.hpp"
#include "util/huge_pages.hpp"
#include "util/limits.hpp"
#include "util/utf8.hpp"

namespace tolvex {
namespace {

using Span = JsonDocument::Span;
using json_offset::BatchArray;
using namespace json_scan;

// Offsets into the text are 32 bits, and a few keep their top bit for a mark (offset.hpp).
constexpr std::size_t kMaxText = std::numeric_limits<std::int32_t>::max();
static_assert(limits::kMaxAnswerBytes <= kMaxText);
static_assert(kMaxText <= json_offset::MarkedOffset::kMaxNumber);

// An array or object whose stepping over would cost at least this many bytes of scanning
// has its end noted while reading, so that listing the members of the object around it
// jumps over it. Anything smaller is scanned again, which bounds how often one byte of the
// text can be looked at, however the containers nest.
constexpr std::uint32_t kCostlySpan = 128;

// A long text is checked by two threads: the first reads it up to a comma near its middle,
// the second from that comma on, as if it were a separator (which the first then confirms,
// or it reads on alone). Looking for the comma stops this far on.
constexpr std::size_t kSplitSearch = 64 * 1024;

// The largest array is printed in batches of elements, each about this many bytes of the
// text; where they begin is noted while reading, so that the printing threads, which take
// every other batch, need not step over each other's.
constexpr std::uint32_t kBatch = 256 * 1024;

}  // namespace

// Checks the text with its own stack of open containers, so deep nesting cannot exhaust
// the call stack, and notes the costly spans. The zero bytes after the text end every walk
// that reaches them, as no JSON may hold one.
class JsonDocument::Reader {
public:
    Reader(const char* base, const char* end) : base_(base), end_(end) {}
    Reader(const char* base, const char* end, const SplitRule& rule) : base_(base), end_(end), split_rule_(rule) {}

    // True when the text is one JSON value; then the document learns where it begins and
    // what the printer needs to know about it.
    bool read(JsonDocument& document) {
        reserve_spans(base_);
        open_.reserve(64);
        const char* p = base_;
        if (std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) {
            p += 3;  // a byte-order mark, which the value reader also skips
        }
        p = skip_blanks(p);
        document.start_ = offset(p);
        if (!read_from(p)) {
            return false;
        }
        if (!in_order_) {
            sort_spans();
        }
        document.spans_ = std::move(spans_);
        document.most_members_ = most_members_;
        document.largest_array_ = largest_array_;
        for (const Batch& batch : batches_) {
            if (!batch.array.outer() && batch.array.number() == largest_array_.open) {
                document.batches_.push_back(batch.start);
            }
        }
        return true;
    }

private:
    enum class Kind : std::uint8_t { array, object };

    struct Open {
        std::uint32_t at;
        std::uint32_t saved;    // bytes a scan over this container jumps over, inside costly spans
        std::uint32_t members;  // of an object
        std::uint32_t spans;    // how many spans were noted before it opened
        std::uint32_t batch;    // of an array: where its last batch of elements began
        Kind kind;
        bool outer;  // a container the second thread's part of the text did not open
    };

    // How the second thread's part closed a container the first thread opened.
    struct Closed {
        std::uint32_t at;
        std::uint32_t saved;
        std::uint32_t members;
        Kind kind;
    };

    // An element of `array` that begins a batch at `start`.
    struct Batch {
        BatchArray array;
        std::uint32_t start;
    };

    // What the second thread found.
    struct Rest {
        bool ran = false;  // to its end, not stopped and not short of memory
        bool valid = false;
    };

    // A costly span owns kCostlySpan bytes, sharing at most one, its opening bracket, with
    // the span around it; so room for the spans of the text from `from` on is never
    // outgrown, and what is not written costs address space only. What is written is
    // backed by huge pages where it is large, as page faults are slow on virtual machines.
    void reserve_spans(const char* from) {
        spans_.reserve(static_cast<std::size_t>(end_ - from) / (kCostlySpan - 1) + 1);
        batches_.reserve(static_cast<std::size_t>(end_ - from) / kBatch + 1);
        advise_huge_pages(spans_.data(), spans_.capacity() * sizeof(Span));
        shifts_left_ = kShiftsPerSpan * spans_.capacity();
    }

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

    void sort_spans() {
        std::sort(spans_.begin(), spans_.end(), [](const Span& a, const Span& b) { return a.open < b.open; });
    }

    // Reads the value at `p` to the end of the text, with a second thread when it is long.
    bool read_from(const char* p) {
        const std::size_t size = static_cast<std::size_t>(end_ - base_);
        const char* split = size >= split_rule_.min_text ? split_point() : nullptr;
        if (split == nullptr) {
            return value_and_more(p) == end_;
        }
        std::atomic<bool> stop{false};
        Reader rest_reader(base_, end_);
        rest_reader.stop_ = &stop;
        // Room made here, so that the second thread mostly needs no heap of its own.
        rest_reader.reserve_spans(split);
        rest_reader.open_.reserve(64);
        rest_reader.closed_.reserve(64);
        Rest rest;
        std::optional<std::thread> helper = start_helper_thread([&] {
            try {
                rest.valid = rest_reader.rest_from(split) == rest_reader.end_;
                rest.ran = !stop.load(std::memory_order_relaxed);
            } catch (...) {  // out of memory: the first thread reads on alone
            }
        });
        if (!helper) {
            return value_and_more(p) == end_;
        }
        // Whatever happens here, the second thread is told to stop, unless it is needed,
        // and waited for.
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
        split_ = split;
        const char* const end = value_and_more(p);
        split_ = nullptr;
        join(stopped_);
        if (!stopped_) {
            return end == end_;  // the comma was no separator, or the text is no JSON before it
        }
        if (!rest.ran) {
            return after_comma(split);  // the second thread failed: read on alone
        }
        return rest.valid && join_rest(rest_reader);
    }

    // A comma just after the middle of the text, before an opening bracket if there is one
    // near: such a comma mostly separates the elements of the longest array. (Or the one the
    // split rule names.)
    const char* split_point() const {
        if (split_rule_.comma_from) {
            const std::size_t from = std::min(*split_rule_.comma_from, static_cast<std::size_t>(end_ - base_));
            const char* comma = std::find(base_ + from, end_, ',');
            return comma + 1 < end_ ? comma + 1 : nullptr;
        }
        const char* middle = base_ + (end_ - base_) / 2;
        const char* last = std::min(end_, middle + kSplitSearch);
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

    // Reads on after a separating comma at `p`, in the innermost open container.
    bool after_comma(const char* p) {
        p = skip_blanks(p);
        if (open_.back().kind == Kind::object) {
            p = key(p);
            if (p == nullptr) {
                return false;
            }
        }
        return value_and_more(p) == end_;
    }

    // The second thread: reads from `p`, just after a comma taken for a separator, to the
    // end, closing the containers open there as it meets their brackets. Each is taken for
    // an object when a key follows the comma before it, or the bracket it closes with
    // comes next; for an array otherwise; its closing bracket must agree.
    const char* rest_from(const char* p) {
        depth_limit_ = limits::kMaxJsonDepth + 1;  // the container around the comma counts once
        open_.push_back({0, 0, 0, 0, offset(p), Kind::array, true});
        p = skip_blanks(p);
        if (looks_like_member(p)) {
            open_.back().kind = Kind::object;
            p = key(p);
            if (p == nullptr) {
                return nullptr;
            }
        } else {
            open_.back().kind = Kind::array;
        }
        return value_and_more(p);
    }

    bool looks_like_member(const char* p) const {
        if (*p != '"') {
            return false;
        }
        p = string(p);
        return p != nullptr && *skip_blanks(p) == ':';
    }

    // The first thread, back at the comma where the second began: closes what it left open
    // as the second found them closed, and takes over what the second noted. The last of
    // those closes the whole value, so only blanks may follow it, though the second thread,
    // not knowing that, read on as if more elements came.
    bool join_rest(const Reader& rest) {
        if (rest.closed_.size() != open_.size() || open_.size() + rest.deepest_ > limits::kMaxJsonDepth ||
            skip_blanks(base_ + rest.closed_.back().at + 1) != end_) {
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
        for (const Closed& closed : rest.closed_) {
            Open& open = open_.back();
            if (open.kind != closed.kind) {
                return false;
            }
            open.saved += closed.saved;
            open.members += closed.members;
            close(base_ + closed.at);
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

    // Reads the value at `p` and everything after it up to where the outermost value
    // ends; returns that end, or nullptr when the text is no JSON there. The first of two
    // threads stops at the comma where the second began, and returns what follows it.
    const char* value_and_more(const char* p) {
        for (;;) {
            const char c = *p;
            if (c == '"') {
                p = string(p);
            } else if (c == '[' || c == '{') {
                if (open_.size() == depth_limit_) {
                    return nullptr;
                }
                open_.push_back({offset(p), 0, 0, static_cast<std::uint32_t>(spans_.size()), offset(p) + 1,
                                 c == '{' ? Kind::object : Kind::array, false});
                if (stop_ != nullptr) {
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
                    if (p + 1 == split_) {
                        stopped_ = true;
                        return split_;
                    }
                    p = skip_blanks(p + 1);
                    if (open.kind == Kind::object) {
                        p = key(p);
                        if (p == nullptr) {
                            return nullptr;
                        }
                    } else if (offset(p) - open.batch >= kBatch) {
                        open.batch = offset(p);
                        batches_.push_back({open.outer ? BatchArray(static_cast<std::uint32_t>(closed_.size()), true)
                                                       : BatchArray(open.at, false),
                                            open.batch});
                    }
                    break;
                }
                if (*p != (open.kind == Kind::object ? '}' : ']')) {
                    return open.outer ? p : nullptr;  // the second thread: the end, if p is there
                }
                if (open.outer) {
                    if (!close_outer(p)) {
                        return nullptr;
                    }
                    ++p;
                    continue;
                }
                close(p++);
            }
        }
    }

    // The second thread, at the closing bracket of a container the first thread opened;
    // false when there cannot be so many, or the first has given up.
    bool close_outer(const char* p) {
        const Open open = open_.back();
        if (closed_.size() == limits::kMaxJsonDepth || stop_->load(std::memory_order_relaxed)) {
            return false;
        }
        closed_.push_back({offset(p), open.saved, open.members, open.kind});
        // The container around it: an object when a key follows the next comma.
        open_.back() = {0, 0, 0, 0, offset(p) + 1, Kind::array, true};
        const char* next = skip_blanks(p + 1);
        if (*next == ',' && looks_like_member(skip_blanks(next + 1))) {
            open_.back().kind = Kind::object;
        } else if (*next == '}') {
            open_.back().kind = Kind::object;
        }
        return true;
    }

    // The second thread: how much deeper than where it began its text goes.
    void note_depth() {
        const std::size_t depth = open_.size() - 1;
        if (depth > closed_.size() + deepest_) {
            deepest_ = depth - closed_.size();
        }
    }

    std::uint32_t offset(const char* p) const { return static_cast<std::uint32_t>(p - base_); }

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
        std::uint32_t saved = closed.saved;
        if (size - closed.saved >= kCostlySpan) {
            note_span(closed.spans, {closed.at, at});
            saved = size - 1;
        }
        if (!open_.empty()) {
            open_.back().saved += saved;
        }
    }

    static const char* skip_blanks(const char* p) {
        while (is_blank(*p)) {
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
            if (!is_digit(*q)) {
                return nullptr;
            }
            q = skip_digits(q + 1);
        }
        if (*q == '.') {
            if (!is_digit(*++q)) {
                return nullptr;
            }
            q = skip_digits(q + 1);
        }
        if ((*q | 0x20) != 'e' && q - digits <= 300) {
            return q;
        }
        const Number number = scan_number(p, end_);
        return number.end != nullptr && readable(number) ? number.end : nullptr;
    }

    // Past the string whose opening quote is at `p`, or nullptr. Most strings hold neither
    // an escape nor a multi-byte character: those are read here, the others apart.
    const char* string(const char* p) const {
        const char* stop = find_string_stop<true>(p + 1);
        return *stop == '"' ? stop + 1 : string_from(stop);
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
            p = find_string_stop<true>(p);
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
    const char* end_;  // of the text; kPadding zero bytes follow
    std::vector<Span> spans_;
    std::vector<Open> open_;
    std::vector<Batch> batches_;
    std::size_t most_members_ = 0;
    Span largest_array_{0, 0};
    std::size_t depth_limit_ = limits::kMaxJsonDepth;
    const char* split_ = nullptr;  // the first of two threads: where the second began
    SplitRule split_rule_;         // of the first thread
    bool stopped_ = false;         // there
    bool in_order_ = true;         // the spans noted, by where they open
    std::size_t shifts_left_ = 0;
    // The second thread: the containers it closed that the first opened, innermost first;
    // how much deeper than where it began its text goes; and when to give up.
    std::vector<Closed> closed_;
    std::size_t deepest_ = 0;
    const std::atomic<bool>* stop_ = nullptr;
};

JsonDocument::JsonDocument() : text_("null"), size_(text_.size()) {
    text_.append(kPadding, '\0');
}

std::optional<JsonDocument> JsonDocument::parse(std::string text) {
    return parse(std::move(text), SplitRule{});
}

std::optional<JsonDocument> JsonDocument::parse(std::string text, const SplitRule& rule) {
    if (text.size() > kMaxText) {
        return std::nullopt;
    }
    JsonDocument document;
    document.size_ = text.size();
    document.text_ = std::move(text);
    document.text_.append(kPadding, '\0');
    Reader reader(document.text_.data(), document.text_.data() + document.size_, rule);
    if (!reader.read(document)) {
        return std::nullopt;
    }
    return document;
}

}  // namespace tolvex
