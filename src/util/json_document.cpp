#include "util/json_document.hpp"

#include <locale.h>
#include <signal.h>
#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <clocale>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "util/escape.hpp"
#include "util/huge_pages.hpp"
#include "util/json_write.hpp"
#include "util/limits.hpp"
#include "util/utf8.hpp"

namespace tolvex {
namespace {

using Span = JsonDocument::Span;

// Offsets into the text are 32 bits, and a key's length keeps one bit for a flag.
constexpr std::size_t kMaxText = std::numeric_limits<std::int32_t>::max();
static_assert(limits::kMaxAnswerBytes <= kMaxText);

// An array or object whose stepping over would cost at least this many bytes of scanning
// has its end noted while reading, so that listing the members of the object around it
// jumps over it. Anything smaller is scanned again, which bounds how often one byte of the
// text can be looked at, however the containers nest.
constexpr std::uint32_t kCostlySpan = 128;

// The printed text is gathered in a buffer and goes out a little less than that at a
// time: an eighth of the answer's size, at least kSmallestBuffer and at most kBuffer (one
// huge page), so that a small answer, printed many times at the prompt, costs little.
constexpr std::size_t kBuffer = 2 * 1024 * 1024;
constexpr std::size_t kSmallestBuffer = 64 * 1024;

// The largest array of an answer at least this long is printed by two threads, each taking
// every other batch of its elements, a batch being about kBatch bytes of the text. The
// second thread's text waits in pieces of its own buffer, kHelperBuffer, at most kWaiting
// bytes of them, so that two threads add little to what printing holds.
constexpr std::size_t kSplitArray = 4 * 1024 * 1024;
constexpr std::size_t kBatch = 256 * 1024;
constexpr std::size_t kHelperBuffer = 256 * 1024;
constexpr std::size_t kWaiting = 1024 * 1024;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Every blank is at most a space; nearly all bytes are above it.
bool is_blank(char c) {
    return static_cast<unsigned char>(c) <= ' ' && (c == ' ' || c == '\n' || c == '\r' || c == '\t');
}

// The first byte from `p` on that is a quote or a backslash, or, with `kControlOrHigh`,
// a control character or part of a multi-byte character; `end` when there is none.
// Sixteen bytes at a time where the processor has SSE2, as every x86-64 has.
template <bool kControlOrHigh>
const char* find_string_stop(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i blank = _mm_set1_epi8(0x20);
    while (end - p >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i stops = _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash));
        if constexpr (kControlOrHigh) {
            // A signed comparison: bytes from 0x80 up are negative, so they count as below a blank.
            stops = _mm_or_si128(stops, _mm_cmplt_epi8(bytes, blank));
        }
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stops));
        if (mask != 0) {
            return p + std::countr_zero(mask);
        }
        p += 16;
    }
#endif
    for (; p != end; ++p) {
        const auto byte = static_cast<unsigned char>(*p);
        if (byte == '"' || byte == '\\' || (kControlOrHigh && (byte < 0x20 || byte >= 0x80))) {
            return p;
        }
    }
    return end;
}

// The first quote or bracket from `p` on, or `end`.
const char* find_structural(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    // '[' is 0x5B and '{' 0x7B, ']' 0x5D and '}' 0x7D: with 0x20 set, the four are two.
    const __m128i case_bit = _mm_set1_epi8(0x20);
    const __m128i open = _mm_set1_epi8('{');
    const __m128i close = _mm_set1_epi8('}');
    while (end - p >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i folded = _mm_or_si128(bytes, case_bit);
        const __m128i stops = _mm_or_si128(_mm_cmpeq_epi8(bytes, quote),
                                           _mm_or_si128(_mm_cmpeq_epi8(folded, open), _mm_cmpeq_epi8(folded, close)));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stops));
        if (mask != 0) {
            return p + std::countr_zero(mask);
        }
        p += 16;
    }
#endif
    for (; p != end; ++p) {
        const char c = *p;
        if (c == '"' || c == '[' || c == ']' || c == '{' || c == '}') {
            return p;
        }
    }
    return end;
}

// A decimal number too large or too small for from_chars, read as the C library reads it
// (whatever the process's locale): infinite when too large, a signed zero when too small.
double read_out_of_range(const char* first, const char* last) {
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (c_locale == static_cast<locale_t>(nullptr)) {
        return HUGE_VAL;  // cannot tell; refused like a number too large
    }
    const std::string copy(first, last);
    return strtod_l(copy.c_str(), nullptr, c_locale);
}

// The parts of a number's text.
struct Number {
    const char* begin = nullptr;
    const char* end = nullptr;  // after the number; nullptr when the text is no JSON number
    bool negative = false;
    bool integral = true;         // neither a fraction nor an exponent
    const char* whole = nullptr;  // the digits before the point
    const char* whole_end = nullptr;
    const char* fraction = nullptr;  // the digits after it, if any
    const char* fraction_end = nullptr;
    std::int64_t exponent = 0;  // held within a billion either way
};

const char* skip_digits(const char* p, const char* end) {
    while (p != end && is_digit(*p)) {
        ++p;
    }
    return p;
}

Number scan_number(const char* p, const char* end) {
    Number number;
    number.begin = p;
    if (p != end && *p == '-') {
        number.negative = true;
        ++p;
    }
    number.whole = p;
    if (p != end && *p == '0') {
        ++p;
    } else {
        p = skip_digits(p, end);
        if (p == number.whole) {
            return number;
        }
    }
    number.whole_end = p;
    number.fraction = number.fraction_end = p;
    if (p != end && *p == '.') {
        number.integral = false;
        number.fraction = ++p;
        p = skip_digits(p, end);
        if (p == number.fraction) {
            return number;
        }
        number.fraction_end = p;
    }
    if (p != end && (*p == 'e' || *p == 'E')) {
        number.integral = false;
        ++p;
        bool negative_exponent = false;
        if (p != end && (*p == '+' || *p == '-')) {
            negative_exponent = *p == '-';
            ++p;
        }
        const char* digits = p;
        std::int64_t exponent = 0;
        for (; p != end && is_digit(*p); ++p) {
            if (exponent < 1'000'000'000) {
                exponent = exponent * 10 + (*p - '0');
            }
        }
        if (p == digits) {
            return number;
        }
        number.exponent = negative_exponent ? -exponent : exponent;
    }
    number.end = p;
    return number;
}

// An integer that fits 64 bits, signed when negative, keeps its text; any other number is a double.
bool fits_64_bits(const Number& number) {
    if (!number.integral) {
        return false;
    }
    if (number.whole_end - number.whole <= 18) {
        return true;
    }
    std::int64_t signed_value = 0;
    std::uint64_t unsigned_value = 0;
    return number.negative ? std::from_chars(number.begin, number.end, signed_value).ec == std::errc()
                           : std::from_chars(number.begin, number.end, unsigned_value).ec == std::errc();
}

// The number as a double, as the value reader reads it; not finite when it is too large.
double to_double(const Number& number) {
    double value = 0;
    const auto [end, problem] = std::from_chars(number.begin, number.end, value);
    if (problem == std::errc::result_out_of_range) {
        return read_out_of_range(number.begin, number.end);
    }
    return problem == std::errc() && end == number.end ? value : HUGE_VAL;
}

// Whether the value reader takes the number: a double must be finite. Most numbers are
// known to be without converting them.
bool readable(const Number& number) {
    if (fits_64_bits(number)) {
        return true;
    }
    // The value is below ten to the power `magnitude`.
    const std::int64_t magnitude =
        (*number.whole == '0' ? 0 : static_cast<std::int64_t>(number.whole_end - number.whole)) + number.exponent;
    return magnitude <= 300 || std::isfinite(to_double(number));
}

// Spells a number as the value writer writes what the value reader made of it, at `to`
// (at most json_write::kMaxNumberText bytes). A double of at most 15 significant digits in
// the range of normal doubles is spelled from its own digits: those are then exactly the
// shortest that read back to it.
char* spell_number(char* to, const Number& number) {
    if (fits_64_bits(number)) {
        const bool negative_zero = number.negative && number.end - number.begin == 2 && number.whole[0] == '0';
        const char* from = negative_zero ? number.whole : number.begin;
        const auto size = static_cast<std::size_t>(number.end - from);
        std::memcpy(to, from, size);
        return to + size;
    }
    constexpr std::size_t kMostDigits = 15;
    char digits[kMostDigits];
    std::size_t length = 0;
    std::size_t zeros = 0;  // zeros after the last nonzero digit, not yet known to be inner ones
    std::int64_t point = (number.whole_end - number.whole) + number.exponent;
    bool short_enough = true;
    const auto take = [&](const char* from, const char* to_digit) {
        for (const char* p = from; p != to_digit && short_enough; ++p) {
            if (*p == '0') {
                if (length == 0) {
                    --point;
                } else {
                    ++zeros;
                }
                continue;
            }
            if (length + zeros + 1 > kMostDigits) {
                short_enough = false;
                break;
            }
            std::memset(digits + length, '0', zeros);
            length += zeros;
            zeros = 0;
            digits[length++] = *p;
        }
    };
    take(number.whole, number.whole_end);
    take(number.fraction, number.fraction_end);
    if (short_enough && length == 0) {
        return json_write::spell_decimal(to, number.negative, "0", 1);
    }
    if (short_enough && point >= -290 && point <= 290) {
        return json_write::spell_decimal(to, number.negative, std::string_view(digits, length),
                                         static_cast<int>(point));
    }
    return json_write::spell_float(to, to_double(number));
}

// The bytes one escape stands for, at `p` (a backslash) of checked text; moves `p` past it.
std::size_t unescape(const char*& p, char* to) {
    const char kind = p[1];
    p += 2;
    switch (kind) {
        case 'b':
            *to = '\b';
            return 1;
        case 'f':
            *to = '\f';
            return 1;
        case 'n':
            *to = '\n';
            return 1;
        case 'r':
            *to = '\r';
            return 1;
        case 't':
            *to = '\t';
            return 1;
        case 'u':
            break;
        default:
            *to = kind;  // '"', '\\' or '/'
            return 1;
    }
    const auto hex4 = [](const char* digits) {
        std::uint32_t code = 0;
        for (int i = 0; i < 4; ++i) {
            code = code * 16 + *hex_value(digits[i]);
        }
        return code;
    };
    std::uint32_t code = hex4(p);
    p += 4;
    if (code >= 0xD800 && code <= 0xDBFF) {
        code = 0x10000 + ((code - 0xD800) << 10) + (hex4(p + 2) - 0xDC00);
        p += 6;
    }
    return encode_utf8(code, to);
}

}  // namespace

// Checks the text with its own stack of open containers, so deep nesting cannot exhaust
// the call stack, and notes the costly spans.
class JsonDocument::Reader {
public:
    explicit Reader(JsonDocument& document)
        : base_(document.text_.data()), end_(base_ + document.text_.size()), spans_(document.spans_) {}

    // True when the text is one JSON value; `start` is then where it begins.
    bool read(std::size_t& start, std::size_t& most_members, Span& largest_array) {
        p_ = base_;
        if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) {
            p_ += 3;  // a byte-order mark, which the value reader also skips
        }
        skip_blanks();
        start = static_cast<std::size_t>(p_ - base_);
        if (!value_and_more()) {
            return false;
        }
        std::sort(spans_.begin(), spans_.end(), [](const Span& a, const Span& b) { return a.open < b.open; });
        most_members = most_members_;
        largest_array = largest_array_;
        return true;
    }

private:
    struct Open {
        std::uint32_t at;
        std::uint32_t saved;    // bytes a scan over this container jumps over, inside costly spans
        std::uint32_t members;  // of an object
        bool object;
    };

    bool value_and_more() {
        for (;;) {
            skip_blanks();
            if (p_ == end_) {
                return false;
            }
            const char c = *p_;
            if (c == '[' || c == '{') {
                if (open_.size() == limits::kMaxJsonDepth) {
                    return false;
                }
                open_.push_back({offset(p_), 0, 0, c == '{'});
                ++p_;
                skip_blanks();
                if (p_ != end_ && *p_ == (c == '[' ? ']' : '}')) {
                    close();
                } else {
                    if (c == '{' && !key()) {
                        return false;
                    }
                    continue;  // the first member's value
                }
            } else if (!scalar(c)) {
                return false;
            }
            // After a value: close containers until one goes on with another member.
            for (;;) {
                skip_blanks();
                if (open_.empty()) {
                    return p_ == end_;
                }
                if (p_ == end_) {
                    return false;
                }
                const bool object = open_.back().object;
                if (*p_ == ',') {
                    ++p_;
                    if (object && !key()) {
                        return false;
                    }
                    break;
                }
                if (*p_ != (object ? '}' : ']')) {
                    return false;
                }
                close();
            }
        }
    }

    std::uint32_t offset(const char* p) const { return static_cast<std::uint32_t>(p - base_); }

    // At the closing bracket; moves past it.
    void close() {
        const Open closed = open_.back();
        open_.pop_back();
        const std::uint32_t at = offset(p_++);
        const std::uint32_t size = at - closed.at + 1;
        most_members_ = std::max<std::size_t>(most_members_, closed.members);
        if (!closed.object && size > largest_array_.close - largest_array_.open + 1) {
            largest_array_ = {closed.at, at};
        }
        std::uint32_t saved = closed.saved;
        if (size - closed.saved >= kCostlySpan) {
            spans_.push_back({closed.at, at});
            saved = size - 1;
        }
        if (!open_.empty()) {
            open_.back().saved += saved;
        }
    }

    void skip_blanks() {
        while (p_ != end_ && is_blank(*p_)) {
            ++p_;
        }
    }

    bool key() {
        skip_blanks();
        if (p_ == end_ || *p_ != '"' || !string()) {
            return false;
        }
        ++open_.back().members;
        skip_blanks();
        if (p_ == end_ || *p_ != ':') {
            return false;
        }
        ++p_;
        return true;
    }

    bool scalar(char c) {
        switch (c) {
            case '"':
                return string();
            case 't':
                return literal("true");
            case 'f':
                return literal("false");
            case 'n':
                return literal("null");
            default: {
                const Number number = scan_number(p_, end_);
                if (number.end == nullptr || !readable(number)) {
                    return false;
                }
                p_ = number.end;
                return true;
            }
        }
    }

    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) {
            return false;
        }
        p_ += word.size();
        return true;
    }

    // At the opening quote.
    bool string() {
        const char* p = p_ + 1;
        for (;;) {
            p = find_string_stop<true>(p, end_);
            if (p == end_) {
                return false;
            }
            const auto byte = static_cast<unsigned char>(*p);
            if (byte == '"') {
                p_ = p + 1;
                return true;
            }
            if (byte == '\\') {
                if (!escape(p)) {
                    return false;
                }
                continue;
            }
            if (byte < 0x20) {
                return false;
            }
            // A run of multi-byte characters.
            while (p != end_ && static_cast<unsigned char>(*p) >= 0x80) {
                const Utf8Char c = decode_one(std::string_view(p, static_cast<std::size_t>(end_ - p)));
                if (!c.valid) {
                    return false;
                }
                p += c.length;
            }
        }
    }

    // At a backslash; moves past the escape.
    bool escape(const char*& p) const {
        if (end_ - p < 2) {
            return false;
        }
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
            if (end_ - p < 2 || p[0] != '\\' || p[1] != 'u' || !hex4(p + 2, low) || low < 0xDC00 || low > 0xDFFF) {
                return false;
            }
            p += 6;
        }
        return true;
    }

    bool hex4(const char* from, std::uint32_t& code) const {
        if (end_ - from < 4) {
            return false;
        }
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
    const char* end_;
    const char* p_ = nullptr;
    std::vector<Span>& spans_;
    std::vector<Open> open_;
    std::size_t most_members_ = 0;
    Span largest_array_{0, 0};
};

// A line feed and the indentation of the deepest level.
constexpr auto kLineBreaks = [] {
    std::array<char, 1 + 2 * limits::kMaxJsonDepth> text{};
    text.fill(' ');
    text[0] = '\n';
    return text;
}();

// The printed text, gathered in one buffer and handed on a piece at a time. Between two
// calls of `check` the printer writes at most a line break, a key and a scalar; longer runs
// of the text go through `put_run`, which makes room or hands them on whole.
class Output {
public:
    // A buffer of `capacity` bytes, aligned to a huge page when it is one.
    Output(const std::function<void(std::string_view)>& emit, std::size_t capacity)
        : buffer_(static_cast<char*>(::operator new[](capacity, alignment(capacity))), Release{capacity}),
          at_(buffer_.get()),
          piece_(capacity - kSlack),
          emit_(emit) {
        advise_huge_pages(buffer_.get(), capacity);
    }

    // Hands on `text` after what the buffer holds.
    void pass_on(std::string_view text) {
        flush();
        emit_(text);
    }

    void check() {
        if (used() >= piece_) {
            flush();
        }
    }

    void flush() {
        if (used() != 0) {
            emit_(std::string_view(buffer_.get(), used()));
            at_ = buffer_.get();
        }
    }

    void put(char c) { *at_++ = c; }

    void put(std::string_view text) { put_small(text.data(), text.size()); }

    // At most kSmall bytes, copied without a call to the C library.
    void put_small(const char* from, std::size_t size) {
        if (size >= 16) {
            if (size > 32) {
                std::memcpy(at_, from, size);
            } else {
                copy_block<16>(from, at_);
                copy_block<16>(from + size - 16, at_ + size - 16);
            }
        } else if (size >= 8) {
            copy_block<8>(from, at_);
            copy_block<8>(from + size - 8, at_ + size - 8);
        } else if (size >= 4) {
            copy_block<4>(from, at_);
            copy_block<4>(from + size - 4, at_ + size - 4);
        } else if (size > 0) {
            at_[0] = from[0];
            at_[size / 2] = from[size / 2];
            at_[size - 1] = from[size - 1];
        }
        at_ += size;
    }

    // Bytes of the text as they are, however many.
    void put_run(const char* from, std::size_t size) {
        if (size <= kSmall) {
            put_small(from, size);
            return;
        }
        if (size >= piece_ / 4) {
            pass_on(std::string_view(from, size));
            return;
        }
        if (used() + size > piece_) {
            flush();
        }
        std::memcpy(at_, from, size);
        at_ += size;
    }

    // Room for `size` more bytes, at most kSmall, at `at()`; `advance` moves past what was written.
    char* at() { return at_; }
    void advance_to(char* end) { at_ = end; }

private:
    static constexpr std::size_t kSmall = 2 * limits::kMaxJsonDepth + 64;

public:
    static constexpr std::size_t kSlack = 4 * kSmall;

private:
    static std::align_val_t alignment(std::size_t capacity) {
        return std::align_val_t{capacity >= kBuffer ? kBuffer : alignof(std::max_align_t)};
    }

    struct Release {
        std::size_t capacity;
        void operator()(char* buffer) const { ::operator delete[](buffer, alignment(capacity)); }
    };

    template <std::size_t kSize>
    static void copy_block(const char* from, char* to) {
        char block[kSize];
        std::memcpy(block, from, kSize);
        std::memcpy(to, block, kSize);
    }

    std::size_t used() const { return static_cast<std::size_t>(at_ - buffer_.get()); }

    std::unique_ptr<char[], Release> buffer_;
    char* at_;
    std::size_t piece_;
    const std::function<void(std::string_view)>& emit_;
};

// Pieces of printed text from one thread to another, at most about `most` bytes waiting;
// an empty piece ends a batch.
class PieceQueue {
public:
    explicit PieceQueue(std::size_t most) : most_(most) {}

    // False once the queue is closed.
    bool push(std::string piece) {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return closed_ || pieces_.empty() || bytes_ + piece.size() <= most_; });
        if (closed_) {
            return false;
        }
        bytes_ += piece.size();
        pieces_.push_back(std::move(piece));
        ready_.notify_one();
        return true;
    }

    // Nothing once the queue is closed and empty.
    std::optional<std::string> pop() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return closed_ || !pieces_.empty(); });
        if (pieces_.empty()) {
            return std::nullopt;
        }
        std::string piece = std::move(pieces_.front());
        pieces_.pop_front();
        bytes_ -= piece.size();
        room_.notify_one();
        return piece;
    }

    void close() {
        const std::lock_guard lock(mutex_);
        closed_ = true;
        room_.notify_all();
        ready_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable room_;
    std::condition_variable ready_;
    std::deque<std::string> pieces_;
    std::size_t bytes_ = 0;
    std::size_t most_;
    bool closed_ = false;
};

// Walks the checked text a second time, writing it indented; an object's members are
// listed and sorted as it opens.
class JsonDocument::Printer {
public:
    // Prints into `out`, `depth` levels in; only a printer that `may_split` prints the
    // largest array with a second thread.
    Printer(const JsonDocument& document, Output& out, std::size_t depth, bool may_split)
        : document_(document),
          base_(document.text_.data()),
          end_(base_ + document.text_.size()),
          spans_(document.spans_),
          out_(out),
          depth_(depth),
          may_split_(may_split) {
        members_.reserve(document.most_members_ + 64);
    }

    // Prints the whole value at `p`; returns what follows it.
    const char* print(const char* p) {
        for (;;) {
            const char* done = value(p);  // nullptr after an opening bracket
            out_.check();
            if (!next(done, p)) {
                return done;
            }
        }
    }

private:
    // A key is the text's own bytes, between its quotes, unless it holds an escape: then it
    // is decoded into keys_ and `size` has kDecoded set.
    // Its value's end is noted while listing; kVerbatim marks a value printed as its text
    // stands (a string without escapes, a literal, an integer as the value writer spells it).
    struct Member {
        std::uint32_t key;
        std::uint32_t size;
        std::uint32_t value;
        std::uint32_t value_end;
    };
    static constexpr std::uint32_t kDecoded = 0x80000000U;
    static constexpr std::uint32_t kVerbatim = 0x80000000U;

    struct Level {
        bool object;
        std::uint32_t begin;  // of an object: its members in members_
        std::uint32_t next;   // of an object: the next member; of an array: its first element
        std::uint32_t end;
        const char* close;  // of an object: its closing brace
        std::size_t keys;   // of an object: the size of keys_ before it opened
    };

    // Prints the value at `p`, or opens it; returns what follows it, or nullptr when it opened.
    const char* value(const char* p) {
        switch (*p) {
            case '"':
                return string(p);
            case 't':
                out_.put("true");
                return p + 4;
            case 'f':
                out_.put("false");
                return p + 5;
            case 'n':
                out_.put("null");
                return p + 4;
            case '[':
            case '{':
                return open(p);
            default: {
                bool verbatim = false;
                const char* end = skip_number(p, verbatim);
                if (verbatim) {
                    out_.put_small(p, static_cast<std::size_t>(end - p));
                } else {
                    out_.advance_to(spell_number(out_.at(), scan_number(p, end)));
                }
                return end;
            }
        }
    }

    // Finds the next value to print after one that ended at `done`, writing what comes
    // between; false at the end of the value printed, which `done` then follows.
    bool next(const char*& done, const char*& p) {
        while (!open_.empty()) {
            out_.check();  // closing many levels at once writes a line for each
            Level& level = open_.back();
            if (level.object) {
                if (level.next == level.end) {
                    done = level.close + 1;
                    members_.resize(level.begin);
                    keys_.resize(level.keys);
                    close_level('}');
                    continue;
                }
                if (level.next != level.begin) {
                    out_.put(',');
                }
                line_break(open_.size());
                const Member& member = members_[level.next++];
                write_key(member);
                out_.put(": ");
                p = base_ + member.value;
                if ((member.value_end & kVerbatim) == 0) {
                    return true;
                }
                out_.put_run(p, (member.value_end & ~kVerbatim) - member.value);
                continue;
            }
            if (done == nullptr) {  // the array just opened: its first element
                line_break(open_.size());
                p = base_ + level.next;
                return true;
            }
            const char* after = skip_blanks(done);
            if (*after == ',') {
                out_.put(',');
                line_break(open_.size());
                p = skip_blanks(after + 1);
                return true;
            }
            done = after + 1;
            close_level(']');
        }
        return false;
    }

    void close_level(char bracket) {
        open_.pop_back();
        line_break(open_.size());
        out_.put(bracket);
    }

    const char* open(const char* p) {
        const char* inside = skip_blanks(p + 1);
        if (*inside == ']' || *inside == '}') {
            out_.put(*p);
            out_.put(*inside);
            return inside + 1;
        }
        if (*p == '[') {
            const Span& largest = document_.largest_array_;
            if (may_split_ && offset(p) == largest.open && largest.close - largest.open >= kSplitArray) {
                if (const char* after = print_split(inside, base_ + largest.close)) {
                    return after;
                }
            }
            out_.put('[');
            open_.push_back({false, 0, offset(inside), 0, nullptr, 0});
            return nullptr;
        }
        const std::size_t keys = keys_.size();
        const auto begin = static_cast<std::uint32_t>(members_.size());
        const char* close = list_members(inside);
        sort_members(begin);
        out_.put('{');
        open_.push_back({true, begin, begin, static_cast<std::uint32_t>(members_.size()), close, keys});
        return nullptr;
    }

    // Lists the members of the object whose first key is at `p`; returns its closing brace.
    const char* list_members(const char* p) {
        cursor_ = first_span_from(offset(p));
        for (;;) {
            const char* key = p + 1;
            const char* key_end = find_string_stop<false>(key, end_);
            Member member{offset(key), static_cast<std::uint32_t>(key_end - key), 0, 0};
            if (*key_end == '\\') {
                key_end = string_end(key_end);
                member.key = static_cast<std::uint32_t>(keys_.size());
                for (const char* q = key; q != key_end;) {
                    const char* stop = std::find(q, key_end, '\\');
                    keys_.append(q, stop);
                    if (stop != key_end) {
                        char bytes[4];
                        keys_.append(bytes, unescape(stop, bytes));
                    }
                    q = stop;
                }
                member.size = static_cast<std::uint32_t>(keys_.size() - member.key) | kDecoded;
            }
            const char* value = skip_blanks(skip_blanks(key_end + 1) + 1);  // past the colon
            member.value = offset(value);
            bool verbatim = false;
            const char* value_end = skip_value(value, verbatim);
            member.value_end = offset(value_end) | (verbatim ? kVerbatim : 0);
            members_.push_back(member);
            p = skip_blanks(value_end);
            if (*p == '}') {
                return p;
            }
            p = skip_blanks(p + 1);
        }
    }

    std::string_view key_of(const Member& member) const {
        if ((member.size & kDecoded) != 0) {
            return std::string_view(keys_).substr(member.key, member.size & ~kDecoded);
        }
        return std::string_view(base_ + member.key, member.size);
    }

    // In byte order of the keys; of repeated keys only the last one given counts.
    void sort_members(std::uint32_t begin) {
        const auto first = members_.begin() + begin;
        const auto before = [this](const Member& a, const Member& b) {
            const std::string_view x = key_of(a);
            const std::string_view y = key_of(b);
            if (!x.empty() && !y.empty() && x[0] != y[0]) {  // most keys differ in their first byte
                return static_cast<unsigned char>(x[0]) < static_cast<unsigned char>(y[0]);
            }
            const int order = x.compare(y);
            return order < 0 || (order == 0 && a.value < b.value);
        };
        if (members_.end() - first <= 16) {
            for (auto i = first + 1; i < members_.end(); ++i) {
                const Member member = *i;
                auto j = i;
                for (; j != first && before(member, *(j - 1)); --j) {
                    *j = *(j - 1);
                }
                *j = member;
            }
        } else {
            std::sort(first, members_.end(), before);
        }
        std::size_t kept = begin;
        for (std::size_t i = begin; i < members_.size(); ++i) {
            if (i + 1 == members_.size() || key_of(members_[i]) != key_of(members_[i + 1])) {
                members_[kept++] = members_[i];
            }
        }
        members_.resize(kept);
    }

    void write_key(const Member& member) {
        if ((member.size & kDecoded) == 0) {
            out_.put_run(base_ + member.key - 1, member.size + 2);
            return;
        }
        // Written again with only the escapes JSON requires.
        const std::string_view key = key_of(member);
        out_.put('"');
        std::size_t run = 0;
        for (std::size_t i = 0; i < key.size(); ++i) {
            const char c = key[i];
            if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\') {
                out_.put_run(key.data() + run, i - run);
                out_.advance_to(json_write::spell_escape(out_.at(), c));
                out_.check();
                run = i + 1;
            }
        }
        out_.put_run(key.data() + run, key.size() - run);
        out_.put('"');
    }

    // At the opening quote; returns what follows the closing one.
    const char* string(const char* p) {
        const char* stop = find_string_stop<false>(p + 1, end_);
        out_.put_run(p, static_cast<std::size_t>(stop - p));
        // Escapes are decoded and written again with only the ones JSON requires.
        while (*stop == '\\') {
            char bytes[4];
            const std::size_t size = unescape(stop, bytes);
            if (size == 1 && (static_cast<unsigned char>(bytes[0]) < 0x20 || bytes[0] == '"' || bytes[0] == '\\')) {
                out_.advance_to(json_write::spell_escape(out_.at(), bytes[0]));
            } else {
                for (std::size_t i = 0; i < size; ++i) {
                    out_.put(bytes[i]);
                }
            }
            out_.check();
            const char* run = stop;
            stop = find_string_stop<false>(run, end_);
            out_.put_run(run, static_cast<std::size_t>(stop - run));
        }
        out_.put('"');
        return stop + 1;
    }

    // The closing quote of the string whose content starts at `p` or before.
    const char* string_end(const char* p) const {
        for (;;) {
            p = find_string_stop<false>(p, end_);
            if (*p == '"') {
                return p;
            }
            p += 2;  // an escape; "\uXXXX" goes on with plain bytes
        }
    }

    // Past the value at `p`; `verbatim` tells whether it prints as its text stands.
    const char* skip_value(const char* p, bool& verbatim) {
        switch (*p) {
            case '"': {
                const char* stop = find_string_stop<false>(p + 1, end_);
                verbatim = *stop == '"';
                return (verbatim ? stop : string_end(stop)) + 1;
            }
            case '[':
            case '{':
                return skip_container(p);
            case 't':
            case 'n':
                verbatim = true;
                return p + 4;
            case 'f':
                verbatim = true;
                return p + 5;
            default:  // a number
                return skip_number(p, verbatim);
        }
    }

    // Past the number at `p`; `verbatim` tells whether the value writer spells it as it
    // stands: an integer of up to 18 digits, but not "-0", which becomes 0.
    static const char* skip_number(const char* p, bool& verbatim) {
        const char* digits = *p == '-' ? p + 1 : p;
        const char* q = digits;
        while (is_digit(*q)) {
            ++q;
        }
        verbatim = q - digits <= 18 && !(digits != p && q - digits == 1 && *digits == '0');
        while (is_digit(*q) || *q == '-' || *q == '.' || *q == 'e' || *q == 'E' || *q == '+') {
            verbatim = false;
            ++q;
        }
        return q;
    }

    const char* skip_container(const char* p) {
        int depth = 0;
        for (;;) {
            p = find_structural(p, end_);
            switch (*p) {
                case '"':
                    p = string_end(p + 1) + 1;
                    break;
                case '[':
                case '{':
                    if (const Span* span = span_at(offset(p))) {
                        p = base_ + span->close + 1;
                        if (depth == 0) {
                            return p;
                        }
                    } else {
                        ++depth;
                        ++p;
                    }
                    break;
                default:  // a closing bracket
                    ++p;
                    if (--depth == 0) {
                        return p;
                    }
                    break;
            }
        }
    }

    // The costly span that opens at `at`, if there is one. Within one object's listing the
    // lookups only move forward, mostly by a step or two.
    const Span* span_at(std::uint32_t at) {
        const std::size_t count = spans_.size();
        for (int step = 0; step < 8 && cursor_ < count && spans_[cursor_].open < at; ++step) {
            ++cursor_;
        }
        if (cursor_ < count && spans_[cursor_].open < at) {
            cursor_ = static_cast<std::size_t>(
                std::lower_bound(spans_.begin() + static_cast<std::ptrdiff_t>(cursor_), spans_.end(), at,
                                 [](const Span& span, std::uint32_t offset) { return span.open < offset; }) -
                spans_.begin());
        }
        return cursor_ < count && spans_[cursor_].open == at ? &spans_[cursor_] : nullptr;
    }

    static const char* skip_blanks(const char* p) {
        while (is_blank(*p)) {
            ++p;
        }
        return p;
    }

    void line_break(std::size_t depth) { out_.put_small(kLineBreaks.data(), 1 + 2 * (depth_ + depth)); }

    // Prints an array whose first element is at `inside` and whose closing bracket is at
    // `close`: this thread takes its even batches of elements, a second one the odd ones.
    // Each finds where the other's batches end by stepping over their elements, so the
    // two agree on every batch without waiting for each other. Returns what follows the
    // array, or nullptr when no second thread could be started and nothing was printed.
    const char* print_split(const char* inside, const char* close) {
        const std::size_t depth = depth_ + open_.size() + 1;
        PieceQueue queue(kWaiting);
        std::exception_ptr failure;
        std::optional<std::thread> started = start_helper([&] {
            try {
                const std::function<void(std::string_view)> pass = [&](std::string_view piece) {
                    if (!queue.push(std::string(piece))) {
                        throw Stopped{};
                    }
                };
                Output out(pass, kHelperBuffer);
                Printer printer(document_, out, depth, false);
                for (const char* batch = inside; *batch != ']';) {
                    batch = printer.skip_batch(batch);
                    if (*batch == ']') {
                        break;
                    }
                    batch = printer.print_batch(batch, inside);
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
        Printer printer(document_, out_, depth, false);
        for (const char* batch = inside; *batch != ']';) {
            batch = printer.print_batch(batch, inside);
            if (*batch == ']') {
                break;
            }
            batch = printer.skip_batch(batch);
            for (;;) {  // the second thread's text of the batch just stepped over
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

    // After the element at `p` and what follows it, the next element or the closing bracket;
    // true when that starts a new batch.
    bool after_element(const char*& p, const char* done, const char* batch) const {
        p = skip_blanks(done);
        if (*p == ']') {
            return true;
        }
        p = skip_blanks(p + 1);
        return static_cast<std::size_t>(p - batch) >= kBatch;
    }

    // Steps over the batch of elements that starts at `batch`; returns where the next begins.
    const char* skip_batch(const char* batch) {
        cursor_ = first_span_from(offset(batch));
        const char* p = batch;
        bool verbatim = false;
        while (!after_element(p, skip_value(p, verbatim), batch)) {
        }
        return p;
    }

    // Prints the batch of elements that starts at `batch`, each after its comma and line
    // break, of the array whose first element is at `first`; returns where the next begins.
    const char* print_batch(const char* batch, const char* first) {
        const char* p = batch;
        for (;;) {
            if (p != first) {
                out_.put(',');
            }
            line_break(0);
            const char* done = print(p);
            out_.check();
            if (after_element(p, done, batch)) {
                return p;
            }
        }
    }

    // Thrown through the second thread's printing when the first gave up on its text.
    struct Stopped {};

    // Starts `job` on a thread that takes no signal: they stay with the main thread. Nothing
    // when the system has no thread to spare (a limit on processes or address space).
    template <class Job>
    static std::optional<std::thread> start_helper(Job job) {
        sigset_t all;
        sigset_t before;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &before);
        std::optional<std::thread> thread;
        try {
            thread.emplace(std::move(job));
        } catch (const std::system_error&) {
        }
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        return thread;
    }

    std::size_t first_span_from(std::uint32_t at) const {
        return static_cast<std::size_t>(
            std::lower_bound(spans_.begin(), spans_.end(), at,
                             [](const Span& span, std::uint32_t offset) { return span.open < offset; }) -
            spans_.begin());
    }

    std::uint32_t offset(const char* p) const { return static_cast<std::uint32_t>(p - base_); }

    const JsonDocument& document_;
    const char* base_;
    const char* end_;
    const std::vector<Span>& spans_;
    Output& out_;
    std::size_t depth_;  // of the value printed
    bool may_split_;
    std::vector<Member> members_;  // the sorted members of every open object, innermost last
    std::string keys_;             // the decoded keys among them
    std::vector<Level> open_;
    std::size_t cursor_ = 0;  // into spans_
};

JsonDocument::JsonDocument() : text_("null") {}

std::optional<JsonDocument> JsonDocument::parse(std::string text) {
    if (text.size() > kMaxText) {
        return std::nullopt;
    }
    JsonDocument document;
    document.text_ = std::move(text);
    Reader reader(document);
    if (!reader.read(document.start_, document.most_members_, document.largest_array_)) {
        return std::nullopt;
    }
    return document;
}

void JsonDocument::write_pretty(const std::function<void(std::string_view)>& emit) const {
    Output out(emit, std::clamp(text_.size() / 8, kSmallestBuffer, kBuffer));
    Printer printer(*this, out, 0, true);
    printer.print(text_.data() + start_);
    out.flush();
}

}  // namespace tolvex
