#pragma once

// What the reader and the printer of CheckedJson share: finding where runs of plain string
// bytes end, sixteen bytes at a time, and the quotes, backslashes and brackets of sixty-four,
// and reading and spelling numbers as the value reader and writer do.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tolvex::json_scan {

inline bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// How many bytes from where it stands each kernel below may read at once. A text they run
// over is followed by CheckedJson::kPadding zero bytes, which must hold each of these reads
// from the text's end; print.cpp asserts that they do.
inline constexpr std::size_t kDigitsRead = 8;       // skip_digits
inline constexpr std::size_t kStringStopRead = 16;  // find_string_stop
inline constexpr std::size_t kBlockRead = 64;       // classify

// Past the decimal digits from `p` on, read kDigitsRead bytes at a time: the bytes after the
// last digit must be readable too (a checked text's padding sees to that).
inline const char* skip_digits(const char* p) {
    if constexpr (std::endian::native != std::endian::little) {
        while (is_digit(*p)) {
            ++p;
        }
        return p;
    }
    constexpr std::uint64_t kHigh = 0xF0F0F0F0F0F0F0F0U;
    constexpr std::uint64_t kLow = 0x0F0F0F0F0F0F0F0FU;
    for (;;) {
        std::uint64_t word;
        static_assert(sizeof word == kDigitsRead);
        std::memcpy(&word, p, sizeof word);
        // A digit's high half is 3, and its low half stays below 16 when 6 is added to it.
        const std::uint64_t other =
            ((word & kHigh) ^ 0x3030303030303030U) | (((word & kLow) + 0x0606060606060606U) & kHigh);
        if (other != 0) {
            return p + std::countr_zero(other) / 8;
        }
        p += 8;
    }
}

// Every blank is at most a space; nearly all bytes are above it.
inline bool is_blank(char c) {
    return static_cast<unsigned char>(c) <= ' ' && (c == ' ' || c == '\n' || c == '\r' || c == '\t');
}

// The first byte from `p` on that is a quote or a backslash, or, with `kControlOrHigh`,
// a control character or part of a multi-byte character. kStringStopRead bytes at a time
// where the processor has SSE2, as every x86-64 has: so the text must go on for 15 bytes past
// the stop, and hold one. A checked text's padding sees to both: it holds zero bytes, which
// are control characters, and a checked string ends in a quote.
template <bool kControlOrHigh>
inline const char* find_string_stop(const char* p) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i blank = _mm_set1_epi8(0x20);
    static_assert(sizeof(__m128i) == kStringStopRead);
    for (;; p += kStringStopRead) {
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
    }
#else
    for (;; ++p) {
        const auto byte = static_cast<unsigned char>(*p);
        if (byte == '"' || byte == '\\' || (kControlOrHigh && (byte < 0x20 || byte >= 0x80))) {
            return p;
        }
    }
#endif
}

// kBlockRead bytes of text from `p` as masks, bit i for byte i: its quotes, backslashes,
// opening brackets and closing brackets. The text must go on for 63 bytes past `p`, as a
// checked text's padding does from anywhere in its text up to its end.
struct Block {
    static_assert(kBlockRead == 64, "one bit of a mask for each byte read");
    std::uint64_t quotes;
    std::uint64_t backslashes;
    std::uint64_t opening;
    std::uint64_t closing;
};

inline Block classify(const char* p) {
    Block block{};
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    // '[' is 0x5B and '{' 0x7B, ']' 0x5D and '}' 0x7D: with 0x20 set, the four are two.
    const __m128i case_bit = _mm_set1_epi8(0x20);
    const __m128i open = _mm_set1_epi8('{');
    const __m128i close = _mm_set1_epi8('}');
    for (int i = 0; i < 4; ++i) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        const __m128i folded = _mm_or_si128(bytes, case_bit);
        const auto mask = [](__m128i equal) {
            return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(equal)));
        };
        block.quotes |= mask(_mm_cmpeq_epi8(bytes, quote)) << (16 * i);
        block.backslashes |= mask(_mm_cmpeq_epi8(bytes, backslash)) << (16 * i);
        block.opening |= mask(_mm_cmpeq_epi8(folded, open)) << (16 * i);
        block.closing |= mask(_mm_cmpeq_epi8(folded, close)) << (16 * i);
    }
#else
    for (int i = 0; i < 64; ++i) {
        const std::uint64_t bit = std::uint64_t{1} << i;
        const char c = p[i];
        block.quotes |= c == '"' ? bit : 0;
        block.backslashes |= c == '\\' ? bit : 0;
        block.opening |= c == '[' || c == '{' ? bit : 0;
        block.closing |= c == ']' || c == '}' ? bit : 0;
    }
#endif
    return block;
}

// The bytes of a block that a backslash escapes: the one after each backslash that is not
// itself escaped. `carry` is 1 when the block before ended in such a backslash, and is set
// for the next block. Backslashes are rare: one step for each escape.
inline std::uint64_t escaped(std::uint64_t backslashes, std::uint64_t& carry) {
    std::uint64_t escaped = carry;
    backslashes &= ~carry;
    carry = 0;
    while (backslashes != 0) {
        const int at = std::countr_zero(backslashes);
        if (at == 63) {
            carry = 1;
            break;
        }
        escaped |= std::uint64_t{2} << at;
        backslashes &= ~(std::uint64_t{3} << at);
    }
    return escaped;
}

// Bit i is set when byte i is inside a string, its opening quote counted, given the
// block's unescaped quotes and whether a string goes on from the block before (all ones
// then). The parity of the quotes up to each byte, by a carry-less prefix sum.
inline std::uint64_t in_strings(std::uint64_t quotes, std::uint64_t inside) {
    quotes ^= quotes << 1;
    quotes ^= quotes << 2;
    quotes ^= quotes << 4;
    quotes ^= quotes << 8;
    quotes ^= quotes << 16;
    quotes ^= quotes << 32;
    return quotes ^ inside;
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

// Reads the number at `p`; its `end` is nullptr when the text there is no JSON number.
Number scan_number(const char* p, const char* end);

// An integer that fits 64 bits, signed when negative, keeps its text; any other number is a double.
bool fits_64_bits(const Number& number);

// The number as a double, as the value reader reads it; not finite when it is too large.
double to_double(const Number& number);

// Whether the value reader takes the number: a double must be finite. Most numbers are
// known to be without converting them.
bool readable(const Number& number);

// Spells a number as the value writer writes what the value reader made of it, at `to`
// (at most json_write::kMaxNumberText bytes), and returns the end.
char* spell_number(char* to, const Number& number);

// The bytes one escape stands for, at `p` (a backslash) of checked text, written at `to`
// (at most four); moves `p` past it.
std::size_t unescape(const char*& p, char* to);

}  // namespace tolvex::json_scan
