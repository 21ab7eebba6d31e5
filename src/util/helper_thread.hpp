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
template <class Job>
std::optional<std::thread> start_helper_thread(Job job) {
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    std::optional<std::thread> thread;
    try {
        thread.emplace(std::move(job));
    } catch (const std::system_error&) {
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return thread;
}

}  // namespace tolvex
