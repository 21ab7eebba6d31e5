#include "util/json_document.hpp"

#include <locale.h>
#include <algorithm>
#include <bit>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "util/escape.hpp"
#include "util/json_write.hpp"
#include "util/limits.hpp"
#include "util/utf8.hpp"

namespace tolvex {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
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

}  // namespace

// Reads with its own stack of open containers, so deep nesting cannot exhaust the call stack.
class JsonDocument::Reader {
public:
    Reader(std::string& text, std::vector<Node>& nodes) : data_(text.data()), size_(text.size()), nodes_(nodes) {}

    bool read() {
        nodes_.reserve(size_ / 8 + 16);
        if (size_ >= 3 && std::memcmp(data_, "\xEF\xBB\xBF", 3) == 0) {
            pos_ = 3;  // a byte-order mark, which the value reader also skips
        }
        for (;;) {
            skip_blanks();
            if (pos_ == size_) {
                return false;
            }
            const char c = data_[pos_];
            if (c == '[' || c == '{') {
                if (open_.size() == limits::kMaxJsonDepth) {
                    return false;
                }
                nodes_.push_back({0, 0, c == '[' ? Kind::Array : Kind::Object});
                open_.push_back(nodes_.size() - 1);
                ++pos_;
                skip_blanks();
                if (pos_ < size_ && data_[pos_] == (c == '[' ? ']' : '}')) {
                    ++pos_;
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
                    return pos_ == size_;
                }
                if (pos_ == size_) {
                    return false;
                }
                const bool object = nodes_[open_.back()].kind == Kind::Object;
                const char next = data_[pos_++];
                if (next == ',') {
                    if (object && !key()) {
                        return false;
                    }
                    break;
                }
                if (next != (object ? '}' : ']')) {
                    return false;
                }
                close();
            }
        }
    }

private:
    void close() {
        nodes_[open_.back()].at = nodes_.size();
        open_.pop_back();
    }

    void skip_blanks() {
        while (pos_ < size_ &&
               (data_[pos_] == ' ' || data_[pos_] == '\n' || data_[pos_] == '\r' || data_[pos_] == '\t')) {
            ++pos_;
        }
    }

    bool key() {
        skip_blanks();
        if (pos_ == size_ || data_[pos_] != '"' || !string()) {
            return false;
        }
        skip_blanks();
        if (pos_ == size_ || data_[pos_] != ':') {
            return false;
        }
        ++pos_;
        return true;
    }

    bool scalar(char c) {
        switch (c) {
            case '"':
                return string();
            case 't':
                return literal("true", Kind::True);
            case 'f':
                return literal("false", Kind::False);
            case 'n':
                return literal("null", Kind::Null);
            default:
                return (c == '-' || is_digit(c)) && number();
        }
    }

    bool literal(std::string_view word, Kind kind) {
        if (size_ - pos_ < word.size() || std::string_view(data_ + pos_, word.size()) != word) {
            return false;
        }
        pos_ += word.size();
        nodes_.push_back({0, 0, kind});
        return true;
    }

    // At the opening quote. Once an escape is met, the decoded bytes are written from its
    // place onwards, behind the bytes still to read.
    bool string() {
        const std::size_t start = ++pos_;
        std::size_t out = std::string::npos;
        for (;;) {
            if (pos_ == size_) {
                return false;
            }
            const auto byte = static_cast<unsigned char>(data_[pos_]);
            if (byte == '"') {
                break;
            }
            if (byte == '\\') {
                if (out == std::string::npos) {
                    out = pos_;
                }
                if (!escape(out)) {
                    return false;
                }
                continue;
            }
            if (byte < 0x20) {
                return false;
            }
            std::size_t length = 1;
            if (byte >= 0x80) {
                const Utf8Char c = decode_one(std::string_view(data_ + pos_, size_ - pos_));
                if (!c.valid) {
                    return false;
                }
                length = c.length;
            }
            if (out != std::string::npos) {
                std::memmove(data_ + out, data_ + pos_, length);
                out += length;
            }
            pos_ += length;
        }
        const std::size_t end = out == std::string::npos ? pos_ : out;
        ++pos_;
        nodes_.push_back({start, end - start, Kind::String});
        return true;
    }

    // At a backslash; writes the character it stands for at `out`.
    bool escape(std::size_t& out) {
        if (size_ - pos_ < 2) {
            return false;
        }
        char single = 0;
        switch (data_[pos_ + 1]) {
            case '"':
                single = '"';
                break;
            case '\\':
                single = '\\';
                break;
            case '/':
                single = '/';
                break;
            case 'b':
                single = '\b';
                break;
            case 'f':
                single = '\f';
                break;
            case 'n':
                single = '\n';
                break;
            case 'r':
                single = '\r';
                break;
            case 't':
                single = '\t';
                break;
            case 'u':
                break;
            default:
                return false;
        }
        if (single != 0) {
            data_[out++] = single;
            pos_ += 2;
            return true;
        }
        std::uint32_t code = 0;
        if (!hex4(pos_ + 2, code)) {
            return false;
        }
        pos_ += 6;
        if (code >= 0xDC00 && code <= 0xDFFF) {
            return false;  // a low surrogate with no high one before it
        }
        if (code >= 0xD800 && code <= 0xDBFF) {
            std::uint32_t low = 0;
            if (size_ - pos_ < 2 || data_[pos_] != '\\' || data_[pos_ + 1] != 'u' || !hex4(pos_ + 2, low) ||
                low < 0xDC00 || low > 0xDFFF) {
                return false;
            }
            pos_ += 6;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        out += encode_utf8(code, data_ + out);
        return true;
    }

    bool hex4(std::size_t from, std::uint32_t& code) const {
        if (from > size_ || size_ - from < 4) {
            return false;
        }
        code = 0;
        for (std::size_t i = from; i < from + 4; ++i) {
            const auto digit = hex_value(data_[i]);
            if (!digit) {
                return false;
            }
            code = code * 16 + *digit;
        }
        return true;
    }

    bool digits() {
        const std::size_t start = pos_;
        while (pos_ < size_ && is_digit(data_[pos_])) {
            ++pos_;
        }
        return pos_ > start;
    }

    // An integer that fits 64 bits, signed when negative, keeps its text ("-0" is 0); any
    // other number is a double, as the value reader has it.
    bool number() {
        const std::size_t start = pos_;
        const bool negative = data_[pos_] == '-';
        if (negative) {
            ++pos_;
        }
        if (pos_ < size_ && data_[pos_] == '0') {
            ++pos_;
        } else if (!digits()) {
            return false;
        }
        bool integral = true;
        if (pos_ < size_ && data_[pos_] == '.') {
            integral = false;
            ++pos_;
            if (!digits()) {
                return false;
            }
        }
        if (pos_ < size_ && (data_[pos_] == 'e' || data_[pos_] == 'E')) {
            integral = false;
            ++pos_;
            if (pos_ < size_ && (data_[pos_] == '+' || data_[pos_] == '-')) {
                ++pos_;
            }
            if (!digits()) {
                return false;
            }
        }
        const char* first = data_ + start;
        const char* last = data_ + pos_;
        if (integral) {
            std::int64_t signed_value = 0;
            std::uint64_t unsigned_value = 0;
            const bool fits = negative ? std::from_chars(first, last, signed_value).ec == std::errc()
                                       : std::from_chars(first, last, unsigned_value).ec == std::errc();
            if (fits) {
                const bool negative_zero = negative && last - first == 2 && first[1] == '0';
                const std::size_t from = negative_zero ? start + 1 : start;
                nodes_.push_back({from, pos_ - from, Kind::Integer});
                return true;
            }
        }
        double value = 0;
        const auto [end, problem] = std::from_chars(first, last, value);
        if (problem == std::errc::result_out_of_range) {
            value = read_out_of_range(first, last);
        } else if (problem != std::errc() || end != last) {
            return false;
        }
        if (!std::isfinite(value)) {
            return false;  // too large for a double
        }
        nodes_.push_back({std::bit_cast<std::uint64_t>(value), 0, Kind::Float});
        return true;
    }

    char* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    std::vector<Node>& nodes_;
    std::vector<std::size_t> open_;  // the indexes of the containers not yet closed
};

JsonDocument::JsonDocument() : nodes_{{0, 0, Kind::Null}} {}

std::optional<JsonDocument> JsonDocument::parse(std::string text) {
    JsonDocument document;
    document.text_ = std::move(text);
    document.nodes_.clear();
    Reader reader(document.text_, document.nodes_);
    if (!reader.read()) {
        return std::nullopt;
    }
    return document;
}

std::size_t JsonDocument::after(std::size_t index) const {
    const Node& node = nodes_[index];
    return node.kind == Kind::Array || node.kind == Kind::Object ? node.at : index + 1;
}

std::string_view JsonDocument::text_of(const Node& node) const {
    return std::string_view(text_).substr(node.at, node.size);
}

// The same walk as the value writer's, with line breaks, and each object's members sorted as they open.
void JsonDocument::write_pretty(const std::function<void(std::string_view)>& emit) const {
    using namespace json_write;
    constexpr std::size_t kPiece = 64 * 1024;
    struct Member {
        std::string_view key;
        std::size_t value;
    };
    struct Level {
        bool object;
        std::size_t begin;  // members: indexes into `members`; elements: node indexes
        std::size_t next;
        std::size_t end;
    };
    std::vector<Member> members;  // the sorted members of every open object, innermost last
    std::vector<Level> open;
    std::string out;
    std::size_t current = 0;
    bool pending = true;
    while (pending) {
        const Node& node = nodes_[current];
        const bool container = node.kind == Kind::Array || node.kind == Kind::Object;
        if (container && node.at != current + 1) {
            if (node.kind == Kind::Array) {
                out += '[';
                open.push_back({false, current + 1, current + 1, node.at});
            } else {
                out += '{';
                const std::size_t begin = members.size();
                for (std::size_t key = current + 1; key < node.at; key = after(key + 1)) {
                    members.push_back({text_of(nodes_[key]), key + 1});
                }
                std::sort(members.begin() + static_cast<std::ptrdiff_t>(begin), members.end(),
                          [](const Member& a, const Member& b) {
                              const int order = a.key.compare(b.key);
                              return order < 0 || (order == 0 && a.value < b.value);
                          });
                // Of repeated keys, only the last one given counts.
                std::size_t kept = begin;
                for (std::size_t i = begin; i < members.size(); ++i) {
                    if (i + 1 == members.size() || members[i].key != members[i + 1].key) {
                        members[kept++] = members[i];
                    }
                }
                members.resize(kept);
                open.push_back({true, begin, begin, kept});
            }
        } else {
            switch (node.kind) {
                case Kind::Null:
                    out += "null";
                    break;
                case Kind::True:
                    out += "true";
                    break;
                case Kind::False:
                    out += "false";
                    break;
                case Kind::Integer:
                    out += text_of(node);
                    break;
                case Kind::Float:
                    write_float(out, std::bit_cast<double>(node.at));
                    break;
                case Kind::String:
                    write_string(out, text_of(node), true);
                    break;
                case Kind::Array:
                    out += "[]";
                    break;
                case Kind::Object:
                    out += "{}";
                    break;
            }
        }
        if (out.size() >= kPiece) {
            emit(out);
            out.clear();
        }
        pending = false;
        while (!pending && !open.empty()) {
            Level& level = open.back();
            if (level.next == level.end) {
                write_line_break(out, open.size() - 1);
                out += level.object ? '}' : ']';
                if (level.object) {
                    members.resize(level.begin);
                }
                open.pop_back();
                continue;
            }
            if (level.next != level.begin) {
                out += ',';
            }
            write_line_break(out, open.size());
            if (level.object) {
                const Member& member = members[level.next++];
                write_string(out, member.key, true);
                out += ": ";
                current = member.value;
            } else {
                current = level.next;
                level.next = after(level.next);
            }
            pending = true;
        }
    }
    if (!out.empty()) {
        emit(out);
    }
}

}  // namespace tolvex
