#pragma once

// Ctrl+C while the interactive prompt runs a command: the signal only raises a
// flag, and the request or wait in progress gives up with "interrupted".
// One-shot runs keep the default, so Ctrl+C ends the process as usual.

namespace tolvex {

// From now on SIGINT raises the flag instead of ending the process.
void catch_interrupts();

// True once SIGINT arrived since the last clear_interrupt().
bool interrupted();

void clear_interrupt();

}  // namespace tolvex
