#pragma once

// A second thread for the work of reading and printing a large answer.

#include <signal.h>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace tolvex {

// Starts `job` on a thread that takes no signal: they stay with the main thread. Nothing
// when the system has no thread to spare (a limit on processes or address space), and the
// caller then does the job itself.
// The calling thread's signal mask is as before on every way out, a std::bad_alloc
// from the thread's state included.
template <class Job>
std::optional<std::thread> start_helper_thread(Job job) {
    // The new thread inherits the mask in force while it is created.
    struct AllBlocked {
        sigset_t before;
        AllBlocked() {
            sigset_t all;
            sigfillset(&all);
            pthread_sigmask(SIG_SETMASK, &all, &before);
        }
        ~AllBlocked() { pthread_sigmask(SIG_SETMASK, &before, nullptr); }
        AllBlocked(const AllBlocked&) = delete;
        AllBlocked& operator=(const AllBlocked&) = delete;
    };
    std::optional<std::thread> thread;
    const AllBlocked blocked;
    try {
        thread.emplace(std::move(job));
    } catch (const std::system_error&) {
    }
    return thread;
}

}  // namespace tolvex
