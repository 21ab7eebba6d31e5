#include "util/toml_nesting.hpp"

#include <vector>

#include "util/utf8.hpp"

namespace tolvex {

namespace {

// One scan over the text, tracking only what makes the TOML reader go deeper: the table a header
// opened, the parts of the key being read, and the arrays and inline tables still open.
class NestingScanner {
public:
    NestingScanner(std::string_view text, std::size_t max_depth) : text_(text), max_(max_depth) {}

    std::optional<TextPosition> scan() {
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (c == '"' || c == '\'') {
                skip_string(c);
                continue;
            }
            if (c == '#') {
                while (at_ < text_.size() && text_[at_] != '\n') {
                    advance();
                }
                continue;
            }
            if (c == '\n') {
                // A line ends a statement unless an array or inline table is still open.
                if (open_.empty()) {
                    in_statement_ = false;
                    key_dots_ = 0;
                }
                dots_ = 0;
                advance();
                continue;
            }
            if (open_.empty() && !in_statement_) {
                if (c == ' ' || c == '\t' || c == '\r') {
                    advance();
                    continue;
                }
                in_statement_ = true;
                if (c == '[') {
                    if (auto deep = scan_header()) {
                        return deep;
                    }
                    continue;
                }
            }
            if (auto deep = step(c)) {
                return deep;
            }
            advance();
        }
        return std::nullopt;
    }

private:
    struct Open {
        std::size_t key_dots = 0;  // of the key whose value is being read, in an inline table
    };

    // The tables a header made, those a dotted key makes (one fewer than its parts) and the
    // arrays and inline tables open around the key being read.
    std::size_t depth_outside_key() const {
        std::size_t depth = table_parts_ + key_dots_;
        for (const Open& open : open_) {
            depth += 1 + open.key_dots;
        }
        return depth;
    }

    // Handles one character outside strings, comments and headers.
    std::optional<TextPosition> step(char c) {
        switch (c) {
            case '.':
                ++dots_;
                if (depth_outside_key() + dots_ > max_) {
                    return here();
                }
                break;
            case '[':
            case '{':
                if (depth_outside_key() + 1 > max_) {
                    return here();
                }
                open_.push_back(Open{});
                dots_ = 0;
                break;
            case ']':
            case '}':
                if (!open_.empty()) {
                    open_.pop_back();
                }
                dots_ = 0;
                break;
            case ',':
                if (!open_.empty()) {
                    open_.back().key_dots = 0;
                }
                dots_ = 0;
                break;
            case '=':
                (open_.empty() ? key_dots_ : open_.back().key_dots) = dots_;
                dots_ = 0;
                break;
            default:
                break;
        }
        return std::nullopt;
    }

    // A [table] or [[array.of.tables]] header: its parts are the depth of what follows.
    std::optional<TextPosition> scan_header() {
        std::size_t parts = 1;
        advance();
        if (at_ < text_.size() && text_[at_] == '[') {
            ++parts;  // the array that holds the tables
            advance();
        }
        key_dots_ = 0;
        dots_ = 0;
        while (at_ < text_.size() && text_[at_] != '\n') {
            const char c = text_[at_];
            if (c == '"' || c == '\'') {
                skip_string(c);
                continue;
            }
            if (c == ']') {
                break;
            }
            if (c == '.' && ++parts > max_) {
                return here();
            }
            advance();
        }
        table_parts_ = parts;
        return std::nullopt;
    }

    // Skips a basic or literal string, single- or multi-line; a single-line one that is not
    // closed ends at the line's end, where the reader stops with an error anyway.
    void skip_string(char quote) {
        const bool escapes = quote == '"';
        if (peek(1) == quote && peek(2) == quote) {
            advance(3);
            while (at_ < text_.size()) {
                const char c = text_[at_];
                if (escapes && c == '\\') {
                    advance(2);
                } else if (c == quote && peek(1) == quote && peek(2) == quote) {
                    // Up to two quotes just inside the closing delimiter belong to the string.
                    std::size_t run = 3;
                    while (run < 5 && peek(run) == quote) {
                        ++run;
                    }
                    advance(run);
                    return;
                } else {
                    advance();
                }
            }
            return;
        }
        advance();
        while (at_ < text_.size() && text_[at_] != '\n') {
            const char c = text_[at_];
            if (escapes && c == '\\') {
                advance(2);
            } else {
                advance();
                if (c == quote) {
                    return;
                }
            }
        }
    }

    char peek(std::size_t ahead) const { return at_ + ahead < text_.size() ? text_[at_ + ahead] : '\0'; }

    void advance(std::size_t count = 1) {
        for (; count > 0 && at_ < text_.size(); --count, ++at_) {
            const auto byte = static_cast<unsigned char>(text_[at_]);
            if (byte == '\n') {
                ++position_.line;
                position_.column = 1;
            } else if (!is_utf8_continuation(byte)) {
                ++position_.column;
            }
        }
    }

    // Where the character at hand stands.
    TextPosition here() const { return position_; }

    std::string_view text_;
    std::size_t max_;
    std::size_t at_ = 0;
    TextPosition position_;
    bool in_statement_ = false;
    std::size_t table_parts_ = 0;
    std::size_t key_dots_ = 0;
    std::size_t dots_ = 0;
    std::vector<Open> open_;
};

}  // namespace

std::optional<TextPosition> find_deep_toml_nesting(std::string_view text, std::size_t max_depth) {
    return NestingScanner(text, max_depth).scan();
}

}  // namespace tolvex
