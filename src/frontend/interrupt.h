// Interrupts of the program (SIGINT, SIGTERM, SIGHUP): the encoding ends
// after the frame in hand with a proper end of stream, then the process ends
// by the same signal so that a shell sees it (and a loop over files stops).
#pragma once

#include <csignal>

namespace vantrel {

// The signal that arrived, 0 while none did. Only the handler sets it.
extern volatile sig_atomic_t interrupt_signal;

// Installs the handler for every one of the signals not ignored when the
// program started (nohup stays in force). Without SA_RESTART: a read blocked
// on standard input returns, and the input counts as ended; a write blocked
// on a reader that does not read returns, and the output gives up on it.
void catch_interrupts();

// Restores the default action and raises the signal again.
[[noreturn]] void end_by_signal(int sig);

}  // namespace vantrel
