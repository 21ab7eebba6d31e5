#include "util/utf8.hpp"

#include <optional>
#include <utility>

namespace tolvex {
namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// The bits of a lead byte that belong to the code point, by the sequence's length.
constexpr unsigned char lead_mask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};

// The range the second byte of a sequence led by `lead` must fall in; it excludes
// overlong forms, surrogates and code points past U+10FFFF.
struct SecondByteRange {
    unsigned char low;
    unsigned char high;
};

SecondByteRange second_byte_range(unsigned char lead) {
    switch (lead) {
        case 0xE0:
            return {0xA0, 0xBF};
        case 0xED:
            return {0x80, 0x9F};
        case 0xF0:
            return {0x90, 0xBF};
        case 0xF4:
            return {0x80, 0x8F};
        default:
            return {0x80, 0xBF};
    }
}

bool is_continuation(unsigned char byte) {
    return byte >= 0x80 && byte <= 0xBF;
}

// What starts at one position of a byte string: a well-formed sequence, or the
// maximal invalid subpart that one U+FFFD stands for.
struct Sequence {
    std::size_t length;
    bool valid;
};

Sequence scan_sequence(std::string_view text, std::size_t pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    const std::size_t len = utf8_sequence_length(lead);
    if (len == 1) {
        return {1, lead < 0x80};
    }
    const SecondByteRange range = second_byte_range(lead);
    for (std::size_t k = 1; k < len; ++k) {
        if (pos + k >= text.size()) {
            return {k, false};
        }
        const auto byte = static_cast<unsigned char>(text[pos + k]);
        const bool fits = k == 1 ? byte >= range.low && byte <= range.high : is_continuation(byte);
        if (!fits) {
            return {k, false};
        }
    }
    return {len, true};
}

// The code point of the well-formed sequence of `len` bytes at the start of `bytes`.
char32_t code_point(std::string_view bytes, std::size_t len) {
    const auto lead = static_cast<unsigned char>(bytes[0]);
    char32_t value = lead & lead_mask[len];
    for (std::size_t k = 1; k < len; ++k) {
        value = (value << 6) | (static_cast<unsigned char>(bytes[k]) & 0x3F);
    }
    return value;
}

// The first character of `text` and its length in bytes, if `text` starts with a well-formed one.
std::optional<std::pair<char32_t, std::size_t>> first_character(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    const Sequence sequence = scan_sequence(text, 0);
    if (!sequence.valid) {
        return std::nullopt;
    }
    return std::pair{code_point(text, sequence.length), sequence.length};
}

// The last character of `text` and its length in bytes, if `text` ends with a well-formed one.
std::optional<std::pair<char32_t, std::size_t>> last_character(std::string_view text) {
    std::size_t start = text.size();
    while (start > 0 && text.size() - start < 4) {
        --start;
        if (!is_continuation(static_cast<unsigned char>(text[start]))) {
            const std::string_view tail = text.substr(start);
            const auto found = first_character(tail);
            if (found && found->second == tail.size()) {
                return found;
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace

std::size_t utf8_sequence_length(unsigned char lead) {
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    return 1;
}

void Utf8Decoder::push(unsigned char byte, std::u32string& out) {
    if (length_ != 0) {
        const SecondByteRange range = seen_ == 1 ? second_byte_range(lead_) : SecondByteRange{0x80, 0xBF};
        if (byte >= range.low && byte <= range.high) {
            value_ = (value_ << 6) | (byte & 0x3F);
            if (++seen_ == length_) {
                out += value_;
                length_ = 0;
            }
            return;
        }
        out += U'\uFFFD';
        length_ = 0;
    }
    const std::size_t length = utf8_sequence_length(byte);
    if (length == 1) {
        out += byte < 0x80 ? char32_t{byte} : U'\uFFFD';
        return;
    }
    lead_ = byte;
    length_ = length;
    seen_ = 1;
    value_ = byte & lead_mask[length];
}

void Utf8Decoder::finish(std::u32string& out) {
    if (length_ != 0) {
        out += U'\uFFFD';
        length_ = 0;
    }
}

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t len = utf8_sequence_length(lead);
        if (len == 1) {
            if (lead >= 0x80) {
                return false;
            }
            ++i;
            continue;
        }
        if (i + len > text.size()) {
            return false;
        }
        const auto second = static_cast<unsigned char>(text[i + 1]);
        // The second byte's range excludes overlong forms, surrogates and code points past U+10FFFF.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead == 0xE0) {
            low = 0xA0;
        } else if (lead == 0xED) {
            high = 0x9F;
        } else if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;
        }
        if (second < low || second > high) {
            return false;
        }
        for (std::size_t k = 2; k < len; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if (next < 0x80 || next > 0xBF) {
                return false;
            }
        }
        i += len;
    }
    return true;
}

std::size_t display_width(std::string_view text) {
    std::size_t width = 0;
    for (char c : text) {
        // Count every byte except UTF-8 continuation bytes.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++width;
        }
    }
    return width;
}

std::string decode_lossy(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const Sequence sequence = scan_sequence(bytes, pos);
        if (sequence.valid) {
            text.append(bytes.substr(pos, sequence.length));
        } else {
            text.append(replacement_character);
        }
        pos += sequence.length;
    }
    return text;
}

bool is_unicode_whitespace(char32_t c) {
    switch (c) {
        case 0x0009:
        case 0x000A:
        case 0x000B:
        case 0x000C:
        case 0x000D:
        case 0x0020:
        case 0x0085:
        case 0x00A0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

std::string_view trim_unicode_whitespace(std::string_view text) {
    while (const auto first = first_character(text)) {
        if (!is_unicode_whitespace(first->first)) {
            break;
        }
        text.remove_prefix(first->second);
    }
    while (const auto last = last_character(text)) {
        if (!is_unicode_whitespace(last->first)) {
            break;
        }
        text.remove_suffix(last->second);
    }
    return text;
}

}  // namespace tolvex
