/*
 * Records an arriving signal in a flag that the program polls, then lets the process die by that
 * signal once end_by_signal is called.
 */
#include "frontend/interrupt.h"

#include <unistd.h>

namespace vantrel {

volatile sig_atomic_t interrupt_signal = 0;

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

void on_signal(int sig) {
    // A later signal replaces an earlier one; storing a sig_atomic_t is all the handler does.
    interrupt_signal = sig;
}

}  // namespace

void catch_interrupts() {
    for (int sig : kSignals) {
        struct sigaction old = {};
        if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        struct sigaction act = {};
        act.sa_handler = on_signal;
        sigemptyset(&act.sa_mask);
        act.sa_flags = 0;
        sigaction(sig, &act, nullptr);
    }
}

void end_by_signal(int sig) {
    struct sigaction act = {};
    act.sa_handler = SIG_DFL;
    sigemptyset(&act.sa_mask);
    sigaction(sig, &act, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    // A blocked signal would stay pending after raise, and the process would reach _exit instead.
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);  // not reached: the default action ends the process
}

}  // namespace vantrel
