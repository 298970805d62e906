/*
 * Builds the set of SIGTERM and SIGINT, blocks it in the calling thread, and takes one signal
 * synchronously with sigwait.
 */
#include "config/stop_signals.h"

#include <pthread.h>
#include <signal.h>

namespace config {
namespace {

sigset_t stop_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  return signals;
}

}  // namespace

void block_stop_signals() {
  const sigset_t signals = stop_signals();
  // Changes only the calling thread's mask; threads started afterwards inherit it.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void wait_for_stop_signal() {
  const sigset_t signals = stop_signals();
  int signal = 0;
  // The signal number is taken and discarded, since either signal means stop.
  sigwait(&signals, &signal);
}

}  // namespace config
