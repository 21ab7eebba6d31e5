/*
 * Checks, repairs, counts and trims UTF-8 on top of decode_one, whose reported length, never 0,
 * moves the decoding loops forward. Utf8Decoder gets the same characters from single bytes by
 * decoding its small buffer again after each one. Its finish must follow the last byte, or a
 * sequence cut short goes unreported.
 */
#include "util/utf8.hpp"

namespace tolvex {
namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

}  // namespace

bool is_valid_utf8(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        // ASCII bytes are valid alone, so they skip the decoder.
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
            continue;
        }
        const Utf8Char c = decode_one(text.substr(pos));
        if (!c.valid) {
            return false;
        }
        pos += c.length;
    }
    return true;
}

std::size_t count_code_points(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) {
        if (!is_utf8_continuation(static_cast<unsigned char>(c))) {
            ++count;
        }
    }
    return count;
}

std::size_t display_width(std::string_view text) {
    return count_code_points(text);
}

std::string decode_lossy(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        const Utf8Char c = decode_one(bytes);
        // One replacement covers the whole invalid subpart: E2 82 followed by "A" gives one U+FFFD
        // and then "A". It takes three bytes, so the result can outgrow the reserved size.
        text.append(c.valid ? bytes.substr(0, c.length) : replacement_character);
        bytes.remove_prefix(c.length);
    }
    return text;
}

void Utf8Decoder::push(unsigned char byte, std::u32string& out) {
    // At most three bytes are open on entry, because four either complete a character or break
    // off, and both empty the buffer.
    open_[size_++] = static_cast<char>(byte);
    const Utf8Char c = decode_one(std::string_view(open_, size_));
    if (c.valid) {
        out += c.code_point;
        size_ = 0;
        return;
    }
    // For E2 82 AC, the lengths 1 and 2 equal the buffer's size and fall short of 3, so the
    // decoder waits; AC then completes U+20AC. A lone 80 has a sequence length of 1 and is
    // replaced at once.
    if (c.length == size_) {
        // Every byte fits so far, so the sequence stays open unless it was one invalid byte.
        if (size_ < utf8_sequence_length(static_cast<unsigned char>(open_[0]))) {
            return;
        }
        out += U'\uFFFD';
        size_ = 0;
        return;
    }
    // The byte broke the open sequence off, and may start a new one.
    out += U'\uFFFD';
    size_ = 0;
    // The buffer is empty now, so this call cannot break off again and the recursion stops at one
    // level.
    push(byte, out);
}

void Utf8Decoder::finish(std::u32string& out) {
    if (size_ != 0) {
        out += U'\uFFFD';
        size_ = 0;
    }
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
    while (!text.empty()) {
        const Utf8Char first = decode_one(text);
        if (!is_unicode_whitespace(first.code_point)) {
            break;
        }
        text.remove_prefix(first.length);
    }
    while (!text.empty()) {
        // The last character starts at the last byte, of the last four, that is no continuation byte.
        std::size_t start = text.size() - 1;
        while (start > 0 && text.size() - start < 4 && is_utf8_continuation(static_cast<unsigned char>(text[start]))) {
            --start;
        }
        // The decoded length must reach exactly to the end of the text; otherwise the tail is not
        // one whole character and trimming stops. For "a" and U+3000 (E3 80 80), start is 1 and
        // the length 3 fits the four bytes.
        const Utf8Char last = decode_one(text.substr(start));
        if (last.length != text.size() - start || !is_unicode_whitespace(last.code_point)) {
            break;
        }
        text.remove_suffix(last.length);
    }
    return text;
}

}  // namespace tolvex
