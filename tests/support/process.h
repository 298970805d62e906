// A child process for end-to-end tests: started from a program path, its
// arguments and changes to the test's own environment, with standard output
// and standard error captured, so a test can read what the child has
// written so far, wait for a text to appear or for the child to exit, and
// send it a signal.
//
//   Process server(ORVANE_BINARY_DIR "/orvane-reconfig-server", {"-s"}, {{"PORT", "0"}});
//   ASSERT_TRUE(server.wait_for_stderr("Listening on"));
//   server.signal(SIGTERM);
//   EXPECT_EQ(server.wait(), 0);
//
// The child starts with no signal blocked or ignored and standard input
// from /dev/null. The destructor kills (SIGKILL) and reaps a child still
// running. One thread uses a Process at a time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testing_support {

class Process {
 public:
  // A variable and its value, or none to remove the variable.
  using EnvChange = std::pair<std::string, std::optional<std::string>>;

  // Throws std::runtime_error when the child cannot be started.
  Process(const std::string& program, const std::vector<std::string>& args,
          const std::vector<EnvChange>& env = {});
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }

  // Everything written so far.
  std::string stdout_text() const;
  std::string stderr_text() const;

  // True as soon as standard error holds `text`; false when the child exits
  // or `timeout` passes before it does.
  bool wait_for_stderr(std::string_view text,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // The exit status (128 + the signal's number when a signal ended it), or
  // none while the child is still running after `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  void signal(int number);

 private:
  // The exit status when the child has ended, without waiting.
  std::optional<int> poll();

  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  std::optional<int> exit_status_;
};

}  // namespace testing_support
