#include "repl/line_layout.hpp"

#include <clocale>
#include <string>

#include <gtest/gtest.h>

namespace tolvex {
namespace {

TEST(CursorRow, WrapsAsLibeditDraws) {
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    struct Case {
        std::wstring prompt;
        std::wstring line;
        std::size_t cursor;
        std::size_t columns;
        std::size_t row;
    };
    const std::wstring long_line(100, L'x');
    const Case cases[] = {
        {L"# ", L"abcdef", 1, 4, 0},
        {L"# ", L"abcdef", 2, 4, 1},
        {L"# ", L"abcdef", 6, 4, 2},  // a full last row leaves the cursor on the next
        {L"(not logged in) $ ", long_line, 90, 40, 2},
        {L"(not logged in) $ ", long_line, 100, 200, 0},
        // A wide character that does not fit ends the row early, and takes the cursor before it along.
        {L"# ", L"ab\u6f22x", 2, 5, 1},
        {L"# ", L"ab\u6f22x", 3, 5, 1},
        {L"# ", L"a\u6f22x", 1, 5, 0},  // one that fits leaves it
        // Control characters show as two columns, tabs reach the next stop, a line feed breaks.
        {L"# ", L"\x01\x01", 1, 4, 1},
        {L"# ", L"\x01\x01", 2, 4, 1},
        {L"# ", L"\tx", 1, 20, 0},
        {L"# ", L"\tx", 1, 6, 1},
        {L"# ", L"a\nb", 3, 80, 1},
        // Tiny widths: every column its own row, and no width is no division.
        {L"# ", L"ab", 2, 1, 4},
        {L"# ", L"ab", 2, 0, 4},
        {L"# ", L"\u6f22", 1, 1, 3},
        {L"# ", L"ab", 99, 80, 0},  // a cursor past the end stands at the end
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cursor_row(c.prompt, c.line, c.cursor, c.columns), c.row)
            << "line of " << c.line.size() << " at " << c.cursor << ", " << c.columns << " columns";
    }
}

}  // namespace
}  // namespace tolvex
