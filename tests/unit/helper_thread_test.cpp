#include "util/helper_thread.hpp"

#include <signal.h>

#include <new>

#include <gtest/gtest.h>

namespace tolvex {
namespace {

sigset_t current_mask() {
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    return mask;
}

// A job whose state cannot be allocated: moving it into the new thread throws, as the
// allocation of the thread's own state can.
struct Unmovable {
    Unmovable() = default;
    Unmovable(const Unmovable&) { throw std::bad_alloc(); }
    Unmovable(Unmovable&&) { throw std::bad_alloc(); }
    void operator()() const {}
};

TEST(HelperThread, LeavesTheCallersSignalMaskAsItWasOnEveryWayOut) {
    sigset_t before;
    sigemptyset(&before);
    sigaddset(&before, SIGUSR1);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);

    auto started = start_helper_thread([] {});
    ASSERT_TRUE(started.has_value());
    started->join();
    sigset_t after = current_mask();
    EXPECT_TRUE(sigismember(&after, SIGUSR1));
    EXPECT_FALSE(sigismember(&after, SIGINT));
    EXPECT_FALSE(sigismember(&after, SIGTERM));

    EXPECT_THROW(start_helper_thread(Unmovable()), std::bad_alloc);
    after = current_mask();
    EXPECT_TRUE(sigismember(&after, SIGUSR1));
    EXPECT_FALSE(sigismember(&after, SIGINT));
    EXPECT_FALSE(sigismember(&after, SIGTERM));

    sigemptyset(&before);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace
}  // namespace tolvex
