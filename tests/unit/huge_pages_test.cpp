#include "util/huge_pages.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace tolvex {
namespace {

// The bytes copied in survive the pages being faulted in around them, and stopping never
// waits for bytes that are not coming: neither at the start, nor halfway, nor at the end.
TEST(FaultAhead, KeepsWhatIsFilledAndStopsWhereverTheFillingStops) {
    constexpr std::size_t kSize = 64 * 1024 * 1024;
    const auto buffer = std::make_unique<char[]>(kSize);
    for (const std::size_t stop_at : {std::size_t{0}, kSize / 3, kSize}) {
        SCOPED_TRACE(stop_at);
        std::memset(buffer.get(), 'a', 100);
        FaultAhead ahead;
        ahead.start(buffer.get() + 100, buffer.get() + kSize);
        for (std::size_t at = 100; at < stop_at; at += 16384) {
            const std::size_t length = std::min<std::size_t>(16384, stop_at - at);
            std::memset(buffer.get() + at, static_cast<char>('b' + at % 7), length);
            ahead.filled(buffer.get() + at + length);
        }
        ahead.stop();
        ASSERT_EQ(std::string(buffer.get(), 100), std::string(100, 'a'));
        for (std::size_t at = 100; at < stop_at; at += 16384) {
            ASSERT_EQ(buffer[at], static_cast<char>('b' + at % 7)) << at;
        }
    }
}

}  // namespace
}  // namespace tolvex
