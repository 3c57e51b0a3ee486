// Stopping a run on a signal: after catchInterrupts, the first SIGINT,
// SIGTERM or SIGHUP only records itself, so that the run stops reading and
// ends as at the end of its input (everything read passed on, written and
// flushed, the summary saying why); a second one ends the process at once,
// by the signal's own default action. The handlers restart no system call,
// so a wait on input returns at the signal. A signal ignored when the
// runner started (nohup) stays ignored.
#pragma once

namespace tolvane_run {

void catchInterrupts();

// The signal that asked the run to stop, or 0.
int interruption();

// "SIGINT", "SIGTERM" or "SIGHUP".
const char* signalName(int signal);

// The exit status of a run that a signal stopped: 128 and its number, as a shell shows it.
inline int interruptedStatus(int signal) { return 128 + signal; }

} // namespace tolvane_run
