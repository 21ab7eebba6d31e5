#pragma once

// Large buffers that are filled once from end to end (an answer's body, the ends its check
// notes) are best backed by the kernel's 2 MiB pages: a 100 MB body otherwise costs some 25,000
// page faults, which on a virtual machine take longer than the download itself.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <thread>

namespace tolvex {

// The size of the kernel's huge pages on x86-64, and the alignment they need.
inline constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;

// Asks the kernel to back the whole 2 MiB pages inside [data, data + size) with huge pages,
// where it offers them on request. Only a hint: nothing changes when it is refused.
void advise_huge_pages(void* data, std::size_t size);

// Faults in the pages of a large buffer on a second thread, a little ahead of the bytes
// being copied into it, so that the copying thread does not stop at each new page while
// the kernel finds and clears it (on a virtual machine, memory left unused for a while
// costs about as much again to get back from the host). It stays at most kAhead bytes
// ahead of what has been filled, so a buffer made larger than what comes (a false length)
// commits no more than that. Only a help: where the kernel, the system or the buffer's
// size says no, nothing is faulted in ahead and the copy does it as before.
class FaultAhead {
public:
    static constexpr std::size_t kAhead = 8 * 1024 * 1024;
    static constexpr std::size_t kSmallest = 8 * 1024 * 1024;  // smaller buffers are not worth a thread

    FaultAhead() = default;
    FaultAhead(const FaultAhead&) = delete;
    FaultAhead& operator=(const FaultAhead&) = delete;
    ~FaultAhead() { stop(); }

    // Begins on [begin, end), which is filled from `begin` on; stops any buffer before it.
    void start(char* begin, char* end);
    // The buffer is filled up to `to`; the thread is woken each time that passes the end
    // of a huge page.
    void filled(const char* to) noexcept {
        if (thread_) {
            const auto now = reinterpret_cast<std::uintptr_t>(to);
            const std::uintptr_t before = filled_.load(std::memory_order_relaxed);
            filled_.store(now, std::memory_order_relaxed);
            if ((before ^ now) >= kHugePage) {
                filled_.notify_one();
            }
        }
    }
    // Waits for the thread to leave the buffer, which may then be freed or moved.
    void stop() noexcept;

private:
    void fault_in(std::uintptr_t from, std::uintptr_t to);

    std::atomic<std::uintptr_t> filled_{0};  // 0 tells the thread to stop
    std::optional<std::thread> thread_;
};

}  // namespace tolvex
