// The signal handlers. Only async-signal-safe calls happen inside them.
#include "interrupt.h"

#include <signal.h>

#include <csignal>

namespace tolvane_run {

namespace {

volatile std::sig_atomic_t caught = 0;

constexpr int stopSignals[] = { SIGINT, SIGTERM, SIGHUP };

extern "C" void onStopSignal(int signal)
{
    if (caught == 0) {
        caught = signal;
        return;
    }
    // Blocked while its handler runs, the signal is delivered again on return, to its default action.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

} // namespace

void catchInterrupts()
{
    struct sigaction action { };
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // One handler at a time, so that the first signal is recorded before a second is seen.
    for (int signal : stopSignals)
        sigaddset(&action.sa_mask, signal);
    action.sa_flags = 0; // no SA_RESTART: a blocked read returns
    for (int signal : stopSignals) {
        struct sigaction previous { };
        // A signal ignored from the start (nohup, a background job) stays ignored.
        if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue;
        ::sigaction(signal, &action, nullptr);
    }
}

int interruption() { return caught; }

const char* signalName(int signal)
{
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    }
    return "a signal";
}

} // namespace tolvane_run
