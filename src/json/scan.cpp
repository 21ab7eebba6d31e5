#include "json/scan.hpp"

#include <locale.h>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>

#include "json/write.hpp"
#include "util/escape.hpp"
#include "util/utf8.hpp"

namespace tolvex::json_scan {
namespace {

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

const char* skip_digits(const char* p, const char* end) {
    while (p != end && is_digit(*p)) {
        ++p;
    }
    return p;
}

// Whether the number has more than `most` significant digits, told without looking at each
// digit when its last one is not a zero; false when that is not known.
bool surely_longer_than(const Number& number, std::size_t most) {
    const bool fraction = number.fraction != number.fraction_end;
    if ((fraction ? number.fraction_end : number.whole_end)[-1] == '0') {
        return false;
    }
    auto digits = static_cast<std::size_t>((number.whole_end - number.whole) + (number.fraction_end - number.fraction));
    if (*number.whole == '0') {  // "0.": the zeros before the first other digit do not count
        --digits;
        for (const char* p = number.fraction; p != number.fraction_end && *p == '0'; ++p) {
            --digits;
        }
    }
    return digits > most;
}

}  // namespace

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
    if (surely_longer_than(number, kMostDigits)) {
        return json_write::spell_float(to, to_double(number));
    }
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
            for (; zeros != 0; --zeros) {
                digits[length++] = '0';
            }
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

}  // namespace tolvex::json_scan
