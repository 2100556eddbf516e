// Stopping on a signal: SIGINT or SIGTERM stops the job. The handler notes the signal, ends the
// question a person has open as a cancel (and every later one), and hands the signal on to the other
// user's client while one runs; the job sees it at its next step (the exception Interrupted unwinds
// the rounds), lets go of what it holds and cleans up as at its end.
#pragma once

#include <signal.h>
#include <sys/types.h>

namespace demo {

struct Interrupted {};

// Installs the handler, then lets the signals in (a client this job starts begins with them held,
// so that one sent before its handler is there waits for it).
void InstallStopHandlers();

// The signals that stop the job.
sigset_t StopSignals();

// The signal that came, 0 while none has.
int StopSignal();

// Whether the job is to stop now: true once, at the first look after a signal came (Interrupted is
// then on its way); false before and after.
bool TakeStop();

// The other user's client, while it runs (0 once it has ended): a signal that comes is handed on to
// it, and one that came already is sent to it now.
void HandStopSignalsTo(pid_t client);

// Ends the program as the signal that stopped it ends a program, once it has cleaned up.
[[noreturn]] void EndBySignal(int signal);

}  // namespace demo
