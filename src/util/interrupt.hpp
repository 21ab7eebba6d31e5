#pragma once

// Ctrl+C while the interactive prompt runs a command: the signal only raises a
// flag, and the request, wait or printing in progress gives up with "interrupted".
// One-shot runs keep the default, so Ctrl+C ends the process as usual.

namespace tolvex {

// From now on SIGINT raises the flag instead of ending the process.
void catch_interrupts();

// True once SIGINT arrived since the last clear_interrupt().
bool interrupted();

void clear_interrupt();

// True when that SIGINT came from a terminal's interrupt key rather than from another process:
// the terminal then echoed the key ("^C") where its cursor stood, and the line it is on holds
// that echo until forget_interrupt_echo().
bool interrupt_echo_pending();

// The line that held the interrupt key's echo was erased or ended, so what follows needs no line of its own.
void forget_interrupt_echo();

}  // namespace tolvex
