#include "util/huge_pages.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include "util/helper_thread.hpp"

namespace tolvex {

void advise_huge_pages(void* data, std::size_t size) {
#if defined(MADV_HUGEPAGE)
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (begin + size) & ~(kHugePage - 1);
    if (last > first) {
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
#else
    (void)data;
    (void)size;
#endif
}

void FaultAhead::start(char* begin, char* end) {
    stop();
#if defined(MADV_POPULATE_WRITE)
    if (end - begin < static_cast<std::ptrdiff_t>(kSmallest)) {
        return;
    }
    // Whole pages only; the first may hold bytes already filled, which faulting in keeps.
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t from = reinterpret_cast<std::uintptr_t>(begin) & ~(page - 1);
    const std::uintptr_t to = reinterpret_cast<std::uintptr_t>(end) & ~(page - 1);
    filled_.store(reinterpret_cast<std::uintptr_t>(begin), std::memory_order_relaxed);
    thread_ = start_helper_thread([this, from, to] { fault_in(from, to); });
#else
    (void)begin;
    (void)end;
#endif
}

void FaultAhead::stop() noexcept {
    if (thread_) {
        filled_.store(0, std::memory_order_relaxed);
        filled_.notify_one();
        thread_->join();
        thread_.reset();
    }
}

// In steps that end on huge page boundaries, each taken once the bytes filled come within
// kAhead of its end.
void FaultAhead::fault_in(std::uintptr_t from, std::uintptr_t to) {
#if defined(MADV_POPULATE_WRITE)  // else never started
    for (std::uintptr_t at = from; at < to;) {
        const std::uintptr_t next = std::min((at + kHugePage) & ~(kHugePage - 1), to);
        std::uintptr_t seen = filled_.load(std::memory_order_relaxed);
        while (seen != 0 && next > seen + kAhead) {
            filled_.wait(seen, std::memory_order_relaxed);
            seen = filled_.load(std::memory_order_relaxed);
        }
        if (seen == 0 || ::madvise(reinterpret_cast<void*>(at), next - at, MADV_POPULATE_WRITE) != 0) {
            return;  // stopped, or not on this kernel, or no memory to spare: the copy faults them in
        }
        at = next;
    }
#else
    (void)from;
    (void)to;
#endif
}

}  // namespace tolvex
