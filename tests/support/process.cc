/*
 * Process starts a child with posix_spawn, with standard output and standard error redirected into
 * two anonymous memory files that the test reads back with pread from offset zero. Reads never
 * move the file offset shared with the child, so the child keeps appending while the test reads.
 * poll reaps the child without blocking and caches its status; wait and wait_for_stderr loop on it
 * in 5 ms steps until their deadline.
 */
#include "support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testing_support {
namespace {

constexpr std::chrono::milliseconds POLL_INTERVAL{5};

// The test's environment with `changes` applied in order, as NAME=VALUE entries.
std::vector<std::string> environment_with(const std::vector<Process::EnvChange>& changes) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  for (const auto& [name, value] : changes) {
    // Only entries whose name matches exactly are removed: a change to "PORT" removes "PORT=1" but
    // keeps "PORTS=1". Changes apply in order, so the last change to a name wins.
    std::erase_if(entries, [&name](const std::string& entry) {
      return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
    });
    if (value) entries.push_back(name + "=" + *value);
  }
  return entries;
}

// The pointers point into `texts`, which must outlive their use; the constructor keeps both
// vectors alive until posix_spawn has returned.
std::vector<char*> null_terminated(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// An anonymous file the child writes to and the test reads from.
int capture_file(const char* name) {
  // MFD_CLOEXEC keeps these descriptors out of the child, except for the copies dup2 places on
  // descriptors 1 and 2, which do not carry the flag.
  const int fd = ::memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) throw std::runtime_error(std::string("memfd_create: ") + std::strerror(errno));
  return fd;
}

std::string contents(int fd) {
  std::string text;
  char buffer[4096];
  for (off_t offset = 0;;) {
    // pread reads at an explicit offset and leaves the descriptor's offset untouched; the loop
    // stops at the current end of the file or on an error.
    const ssize_t read = ::pread(fd, buffer, sizeof(buffer), offset);
    if (read <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(read));
    offset += read;
  }
}

}  // namespace

Process::Process(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<EnvChange>& env)
    : stdout_fd_(capture_file("stdout")), stderr_fd_(capture_file("stderr")) {
  std::vector<std::string> argv_texts{program};
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  std::vector<std::string> env_texts = environment_with(env);
  const std::vector<char*> argv = null_terminated(argv_texts);
  const std::vector<char*> envp = null_terminated(env_texts);

  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&files, stdout_fd_, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&files, stderr_fd_, STDERR_FILENO);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  // An empty signal mask, and default handling for the listed signals, make the child react to
  // SIGTERM and the others even when the test process blocks or ignores them.
  posix_spawnattr_setsigmask(&attributes, &none);
  sigset_t defaulted;
  sigemptyset(&defaulted);
  for (int number : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGQUIT}) sigaddset(&defaulted, number);
  posix_spawnattr_setsigdefault(&attributes, &defaulted);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // posix_spawn reports failure through its return value, not errno, which is why strerror is
  // given `error`.
  const int error =
      ::posix_spawn(&pid_, program.c_str(), &files, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&files);
  if (error != 0) {
    ::close(stdout_fd_);
    ::close(stderr_fd_);
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(error));
  }
}

Process::~Process() {
  // A child that is still running is killed with SIGKILL and then waited for, so it never outlives
  // the test.
  if (!poll()) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  ::close(stdout_fd_);
  ::close(stderr_fd_);
}

std::string Process::stdout_text() const { return contents(stdout_fd_); }

std::string Process::stderr_text() const { return contents(stderr_fd_); }

bool Process::wait_for_stderr(std::string_view text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (stderr_text().find(text) == std::string::npos) {
    // Once the child has ended, nothing more arrives.
    if (poll()) return stderr_text().find(text) != std::string::npos;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(POLL_INTERVAL);
  }
  return true;
}

std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!poll() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(POLL_INTERVAL);
  }
  return exit_status_;
}

void Process::signal(int number) {
  if (!poll()) ::kill(pid_, number);
}

std::optional<int> Process::poll() {
  // The status is cached once the child has been reaped, since a second waitpid on the same pid
  // cannot report it again.
  if (exit_status_) return exit_status_;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
  // A child ended by a signal reports 128 plus its number: SIGKILL, 9, gives 137.
  exit_status_ = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  return exit_status_;
}

}  // namespace testing_support
