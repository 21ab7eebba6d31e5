#include "repl/shell_words.hpp"

namespace tolvex {

namespace {

bool is_separator(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}

// The characters that a backslash escapes inside double quotes.
bool escapable_in_double_quotes(char c) {
    return c == '$' || c == '`' || c == '"' || c == '\\' || c == '\n';
}

// Splits one line, remembering whether a word has begun so that an empty pair of
// quotes still makes a word and a "#" inside a word stays ordinary.
class Splitter {
public:
    explicit Splitter(std::string_view line) : line_(line) {}

    Result<std::vector<std::string>> run() {
        while (pos_ < line_.size()) {
            const char c = line_[pos_];
            if (is_separator(c)) {
                end_word();
                ++pos_;
            } else if (c == '#' && !in_word_) {
                skip_comment();
            } else if (c == '\'') {
                if (!single_quoted()) {
                    return fail("missing closing quote");
                }
            } else if (c == '"') {
                if (!double_quoted()) {
                    return fail("missing closing quote");
                }
            } else if (c == '\\') {
                backslash();
            } else {
                append(c);
                ++pos_;
            }
        }
        end_word();
        return std::move(words_);
    }

private:
    void append(char c) {
        current_ += c;
        in_word_ = true;
    }

    void end_word() {
        if (in_word_) {
            words_.push_back(std::move(current_));
            current_.clear();
            in_word_ = false;
        }
    }

    void skip_comment() {
        while (pos_ < line_.size() && line_[pos_] != '\n') {
            ++pos_;
        }
    }

    // Takes everything up to the next single quote literally.
    bool single_quoted() {
        const std::size_t close = line_.find('\'', pos_ + 1);
        if (close == std::string_view::npos) {
            return false;
        }
        current_.append(line_.substr(pos_ + 1, close - pos_ - 1));
        in_word_ = true;
        pos_ = close + 1;
        return true;
    }

    bool double_quoted() {
        in_word_ = true;
        ++pos_;
        while (pos_ < line_.size()) {
            const char c = line_[pos_];
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (c == '\\' && pos_ + 1 < line_.size() && escapable_in_double_quotes(line_[pos_ + 1])) {
                if (line_[pos_ + 1] != '\n') {
                    current_ += line_[pos_ + 1];
                }
                pos_ += 2;
                continue;
            }
            // Any other backslash stays, and the character after it is read as usual.
            current_ += c;
            ++pos_;
        }
        return false;
    }

    void backslash() {
        if (pos_ + 1 == line_.size()) {
            append('\\');
            ++pos_;
            return;
        }
        const char next = line_[pos_ + 1];
        pos_ += 2;
        // A backslash before a line feed joins the lines and adds nothing to a word.
        if (next != '\n') {
            append(next);
        }
    }

    std::string_view line_;
    std::size_t pos_ = 0;
    std::vector<std::string> words_;
    std::string current_;
    bool in_word_ = false;
};

}  // namespace

Result<std::vector<std::string>> split_words(std::string_view line) {
    return Splitter(line).run();
}

}  // namespace tolvex
