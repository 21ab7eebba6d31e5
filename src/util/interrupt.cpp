#include "util/interrupt.hpp"

#include <csignal>

namespace tolvex {

namespace {

volatile std::sig_atomic_t g_interrupted = 0;
volatile std::sig_atomic_t g_echo_pending = 0;

void on_interrupt(int, siginfo_t* info, void*) {
    g_interrupted = 1;
    // The terminal sends the signal of its interrupt key as the kernel; kill(2) sends it as a user.
    g_echo_pending = info != nullptr && info->si_code == SI_KERNEL ? 1 : 0;
}

}  // namespace

void catch_interrupts() {
    struct sigaction action {};
    action.sa_sigaction = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO;  // no SA_RESTART: a blocking call returns early and sees the flag
    sigaction(SIGINT, &action, nullptr);
}

bool interrupted() {
    return g_interrupted != 0;
}

void clear_interrupt() {
    g_interrupted = 0;
    g_echo_pending = 0;
}

bool interrupt_echo_pending() {
    return g_interrupted != 0 && g_echo_pending != 0;
}

void forget_interrupt_echo() {
    g_echo_pending = 0;
}

}  // namespace tolvex
