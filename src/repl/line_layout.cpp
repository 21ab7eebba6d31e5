#include "repl/line_layout.hpp"

#include <wchar.h>
#include <wctype.h>

#include <algorithm>

namespace tolvex {

namespace {

// The columns a printable character takes, as libedit counts them.
std::size_t printed_width(wchar_t c) {
    return static_cast<std::size_t>(std::max(::wcwidth(c), 0));
}

bool shown_as_control(wchar_t c) {
    return static_cast<unsigned long>(c) < 0x100 && ::iswcntrl(static_cast<wint_t>(c)) != 0;
}

class Layout {
public:
    explicit Layout(std::size_t columns) : columns_(std::max<std::size_t>(columns, 1)) {}

    // A character of the prompt, which libedit prints as it is.
    void add_printed(wchar_t c) { put(printed_width(c)); }

    // A character of the line, which libedit shows in a visible form.
    void add(wchar_t c) {
        if (c == L'\t') {
            do {
                put(1);
            } while (column_ % 8 != 0);
        } else if (c == L'\n') {
            next_row();
        } else if (shown_as_control(c)) {
            put(1);  // "^"
            put(1);
        } else if (::iswprint(static_cast<wint_t>(c)) != 0) {
            put(printed_width(c));
        } else {
            const std::size_t shown = static_cast<unsigned long>(c) > 0xFFFF ? 8 : 7;
            for (std::size_t k = 0; k < shown; ++k) {
                put(1);
            }
        }
    }

    // True when `c`, a wide character, would start the next row: libedit puts the cursor there too.
    bool moves_down(wchar_t c) const {
        if (shown_as_control(c) || ::iswprint(static_cast<wint_t>(c)) == 0) {
            return false;
        }
        const std::size_t width = printed_width(c);
        return width > 1 && column_ + width > columns_;
    }

    std::size_t row() const { return row_; }

private:
    void put(std::size_t width) {
        // libedit fills the rest of a row with blanks rather than split a character.
        if (column_ > 0 && column_ + width > columns_) {
            next_row();
        }
        column_ += width;
        if (column_ >= columns_) {
            next_row();
        }
    }

    void next_row() {
        ++row_;
        column_ = 0;
    }

    std::size_t columns_;
    std::size_t row_ = 0;
    std::size_t column_ = 0;
};

}  // namespace

std::size_t cursor_row(std::wstring_view prompt, std::wstring_view line, std::size_t cursor, std::size_t columns) {
    cursor = std::min(cursor, line.size());
    Layout layout(columns);
    for (const wchar_t c : prompt) {
        layout.add_printed(c);
    }
    for (const wchar_t c : line.substr(0, cursor)) {
        layout.add(c);
    }
    if (cursor < line.size() && layout.moves_down(line[cursor])) {
        return layout.row() + 1;
    }
    return layout.row();
}

}  // namespace tolvex
