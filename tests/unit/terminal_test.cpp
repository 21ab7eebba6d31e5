/*
 * Tests how text is made printable on a terminal, so that control characters in it are displayed
 * instead of obeyed. terminal_safe keeps line breaks, terminal_safe_line escapes them as well, and
 * ServiceText offers both forms next to the untouched bytes. The last test follows the same
 * escaping into the rendered error report.
 */
#include "util/terminal.hpp"

#include <gtest/gtest.h>

#include "util/error.hpp"
#include "util/service_text.hpp"

#include <string_view>
#include <type_traits>

namespace tolvex {
namespace {

TEST(TerminalSafe, EscapesControlsButKeepsLinesTabsAndText) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain text", "plain text"},
        {"two\nlines\tand a tab", "two\nlines\tand a tab"},
        {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
        {"bell\x07 cr\r del\x7f nul", "bell\\x07 cr\\x0d del\\x7f nul"},
        {"csi \xc2\x9b"
         "2J nel \xc2\x85",
         "csi \\u{9b}2J nel \\u{85}"},
        {"caf\xc3\xa9 \xc2\xa0 \xe2\x80\x94", "caf\xc3\xa9 \xc2\xa0 \xe2\x80\x94"},
        // The ends of the C1 range, and the character just past it.
        {"\xc2\x80|\xc2\x9f|\xc2\xa0", "\\u{80}|\\u{9f}|\xc2\xa0"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        {"bad \xff byte", "bad \xef\xbf\xbd byte"},
    };
    for (const auto& [text, shown] : cases) {
        // PrintToString escapes the input, so a failing case does not send its raw controls to the
        // terminal.
        EXPECT_EQ(terminal_safe(text), shown) << testing::PrintToString(text);
    }
}

// A line feed inside the text could otherwise pass for a further line of the program's own output.
// Tabs are still kept.
TEST(TerminalSafe, OneLineEscapesLineBreaksToo) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://x.example/device", "https://x.example/device"},
        {"https://x\nAnd enter this code:  EVIL", "https://x\\x0aAnd enter this code:  EVIL"},
        {"a\tb\r\nc", "a\tb\\x0d\\x0ac"},
        {"\x1b]52;c;ZXZpbA==\x07\x1b[2J", "\\x1b]52;c;ZXZpbA==\\x07\\x1b[2J"},
        {"nel \xc2\x85 csi \xc2\x9b"
         "2J",
         "nel \\u{85} csi \\u{9b}2J"},
        {"caf\xc3\xa9 \xe2\x80\x94 bad \xff", "caf\xc3\xa9 \xe2\x80\x94 bad \xef\xbf\xbd"},
    };
    for (const auto& [text, shown] : cases) {
        EXPECT_EQ(terminal_safe_line(text), shown) << testing::PrintToString(text);
    }
}

// Printing a service text without choosing one of its two forms must not compile.
static_assert(!std::is_convertible_v<ServiceText, std::string>);
static_assert(!std::is_convertible_v<ServiceText, std::string_view>);

TEST(ServiceText, ShowsOneOfTwoSafeFormsAndKeepsTheBytes) {
    const ServiceText text(std::string("terms\n\x1b[2Jhere\tnow"));
    EXPECT_EQ(text.one_line(), "terms\\x0a\\x1b[2Jhere\tnow");
    EXPECT_EQ(text.multi_line(), "terms\n\\x1b[2Jhere\tnow");
    EXPECT_EQ(text.raw(), "terms\n\x1b[2Jhere\tnow");
}

// Both the message and its cause are escaped, while the line breaks and indentation that
// render_report adds itself stay real.
TEST(TerminalSafe, TheErrorReportShowsServiceTextEscaped) {
    const Error error = Error("403 Forbidden \x1b]0;owned\x07", Error("cause\x1b[2J"));
    EXPECT_EQ(render_report(error), "Error: 403 Forbidden \\x1b]0;owned\\x07\n\nCaused by:\n    cause\\x1b[2J\n");
}

}  // namespace
}  // namespace tolvex
