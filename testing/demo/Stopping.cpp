#include "testing/demo/Stopping.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "Platform/Ui/Backend.h"

namespace demo {

namespace {

// What the handler reads and writes lives here, where only the handler and the functions below
// reach it.
volatile std::sig_atomic_t g_stopSignal = 0;
std::atomic<pid_t> g_otherClient{0};  // the other user's client while it runs
static_assert(std::atomic<pid_t>::is_always_lock_free, "the signal handler reads it");
bool g_stopping = false;  // Interrupted is on its way

extern "C" void OnStopSignal(int signal) {
  const int savedErrno = errno;  // the interrupted code may be about to read it
  g_stopSignal = signal;
  // A question a person has open ends as a cancel, and so does every one asked after it: the job
  // reaches its next step at once.
  ui::CancelModals();
  const pid_t child = g_otherClient.load();
  if (child > 0) ::kill(child, signal);
  errno = savedErrno;
}

}  // namespace

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

void InstallStopHandlers() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  const sigset_t set = StopSignals();
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

int StopSignal() { return g_stopSignal; }

bool TakeStop() {
  if (g_stopSignal == 0 || g_stopping) return false;
  g_stopping = true;
  return true;
}

void HandStopSignalsTo(pid_t client) {
  g_otherClient = client;
  if (client > 0 && g_stopSignal != 0) ::kill(client, g_stopSignal);
}

[[noreturn]] void EndBySignal(int signal) {
  std::fflush(stdout);
  std::signal(signal, SIG_DFL);
  const sigset_t set = StopSignals();
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  std::raise(signal);
  std::_Exit(128 + signal);
}

}  // namespace demo
