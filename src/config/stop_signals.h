// SIGTERM and SIGINT ask the service to stop: serving ends gracefully, so a
// call cut between recording a configuration and publishing its
// notification is not lost.
//
// block_stop_signals() runs first in main, before any thread starts: every
// thread inherits the blocked mask, so the signals stay pending for the one
// thread that calls wait_for_stop_signal() instead of ending the process. A
// signal that arrives during start-up takes effect once serving has begun.
#pragma once

namespace config {

void block_stop_signals();

// Blocks until SIGTERM or SIGINT is pending and takes it.
void wait_for_stop_signal();

}  // namespace config
