/*
 * Starts a private redis-server as a child process on a port from free_port, with its own
 * temporary directory and log, and blocks until the server answers PING or dies. The destructor
 * kills the child and removes the directory. connect opens a client connection and authenticates
 * it from the server's options; command runs one request and turns failures into exceptions.
 * RedisSubscriber keeps one connection in pattern-subscribe mode and reads messages from it.
 * publish sends each message over a fresh connection of its own.
 */
#include "support/redis_server.h"

#include <hiredis/hiredis.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/ports.h"

namespace testing_support {
namespace {

// Splits a millisecond count into the seconds and microseconds hiredis timeouts take: 1500 ms
// gives {1, 500000}.
timeval as_timeval(std::chrono::milliseconds wait) {
  return {static_cast<time_t>(wait.count() / 1000), static_cast<suseconds_t>(wait.count() % 1000 * 1000)};
}

// Returns the whole file as text, or an empty string when it cannot be opened, so an error message
// can still be built when the log is missing.
std::string read_file(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Runs one command; throws unless the server answered without an error.
void command(redisContext* context, const std::vector<std::string>& args) {
  // Each argument goes with its own length, so empty strings and payloads that hold NUL bytes
  // reach the server intact; argv points into args, which outlives the call.
  std::vector<const char*> argv;
  std::vector<size_t> lengths;
  for (const std::string& arg : args) {
    argv.push_back(arg.c_str());
    lengths.push_back(arg.size());
  }
  auto* reply = static_cast<redisReply*>(
      redisCommandArgv(context, static_cast<int>(args.size()), argv.data(), lengths.data()));
  // A null reply means the connection itself failed, and the reason is in the context rather than
  // in a reply.
  if (reply == nullptr) throw std::runtime_error(args[0] + ": " + context->errstr);
  const bool failed = reply->type == REDIS_REPLY_ERROR;
  // The error text is copied before the reply is freed, since reply->str belongs to the reply.
  const std::string error = failed ? std::string(reply->str, reply->len) : "";
  freeReplyObject(reply);
  if (failed) throw std::runtime_error(args[0] + ": " + error);
}

using Context = std::unique_ptr<redisContext, decltype(&redisFree)>;

// A connection to `server`, authenticated as its options say.
Context connect(const RedisServer& server) {
  // The five seconds bound the connect; the loopback address is the one the server is bound to.
  Context context(redisConnectWithTimeout("127.0.0.1", server.port(), as_timeval(std::chrono::seconds(5))),
                  redisFree);
  if (context == nullptr || context->err != 0) {
    throw std::runtime_error("cannot connect to the test Redis: " +
                             std::string(context != nullptr ? context->errstr : "out of memory"));
  }
  const RedisServerOptions& options = server.options();
  // A named user takes precedence: with both user and password set, only AUTH user user_password
  // is sent.
  if (!options.user.empty()) {
    command(context.get(), {"AUTH", options.user, options.user_password});
  } else if (!options.password.empty()) {
    command(context.get(), {"AUTH", options.password});
  }
  return context;
}

// Reports whether anything answers on the port; 200 ms bound the connect and 200 ms the reply, so
// one poll attempt never hangs.
bool answers_ping(int port) {
  redisContext* context = redisConnectWithTimeout("127.0.0.1", port, as_timeval(std::chrono::milliseconds(200)));
  bool answered = false;
  if (context != nullptr && context->err == 0) {
    redisSetTimeout(context, as_timeval(std::chrono::milliseconds(200)));
    // Any reply will do: a server that wants a password answers NOAUTH.
    auto* reply = static_cast<redisReply*>(redisCommand(context, "PING"));
    answered = reply != nullptr;
    freeReplyObject(reply);
  }
  redisFree(context);
  return answered;
}

}  // namespace

// Builds the command line from the options, forks and execs redis-server, then polls until it
// answers PING or exits.
RedisServer::RedisServer(RedisServerOptions options) : options_(std::move(options)) {
  // mkdtemp replaces the XXXXXX in place, which is why the template is a writable array.
  char directory[] = "/tmp/orvane-redis-XXXXXX";
  if (::mkdtemp(directory) == nullptr) throw std::runtime_error("mkdtemp failed");
  directory_ = directory;
  port_ = free_port();
  const std::string log_path = directory_ + "/redis.log";

  // An empty --save and --appendonly no turn persistence off; the log goes into the private
  // directory so a failed start can quote it.
  std::vector<std::string> args{"redis-server", "--port", std::to_string(port_), "--bind", "127.0.0.1",
                                "--save", "", "--appendonly", "no", "--dir", directory_,
                                "--logfile", log_path};
  if (!options_.password.empty()) args.insert(args.end(), {"--requirepass", options_.password});
  if (!options_.user.empty()) {
    // Redis ACL rules: on enables the user, >password sets its password, ~* allows every key, &*
    // every channel and +@all every command.
    args.insert(args.end(), {"--user", options_.user, "on", ">" + options_.user_password, "~*", "&*", "+@all"});
  }
  if (options_.disable_default_user) args.insert(args.end(), {"--user", "default", "off"});
  if (options_.unix_socket) {
    socket_path_ = directory_ + "/redis.sock";
    args.insert(args.end(), {"--unixsocket", socket_path_, "--unixsocketperm", "700"});
  }
  std::vector<char*> argv;
  // argv points into args, so args must stay alive and unchanged until execvp.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_ = ::fork();
  // In the child, PR_SET_PDEATHSIG makes the kernel send SIGKILL when the parent goes away, and
  // _exit(127) ends a child whose exec failed without running the parent's exit handlers.
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  // Up to 500 tries with a 20 ms pause, so at least ten seconds, before giving up; a child that
  // has already exited ends the wait early with its log.
  for (int attempt = 0; attempt < 500; ++attempt) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("redis-server did not start: " + read_file(log_path));
    }
    if (answers_ping(port_)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error("redis-server does not answer: " + read_file(log_path));
}

// SIGKILL followed by waitpid reaps the child, so no zombie is left; remove_all reports errors
// through the error_code rather than by throwing.
RedisServer::~RedisServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

std::string RedisServer::url() const { return "redis://127.0.0.1:" + std::to_string(port_); }

RedisSubscriber::RedisSubscriber(const RedisServer& server, const std::string& pattern)
    : context_(connect(server)) {
  // %b sends the pattern with its length; the reply read here is the subscription's confirmation,
  // so messages published after the constructor returns reach this connection.
  auto* reply = static_cast<redisReply*>(redisCommand(context_.get(), "PSUBSCRIBE %b", pattern.data(), pattern.size()));
  if (reply == nullptr) throw std::runtime_error(std::string("PSUBSCRIBE: ") + context_->errstr);
  freeReplyObject(reply);
}

std::optional<PublishedMessage> RedisSubscriber::next(std::chrono::milliseconds wait) {
  // The socket read timeout is set afresh on each call; when it expires, redisGetReply fails and
  // the context keeps its error.
  redisSetTimeout(context_.get(), as_timeval(wait));
  void* raw = nullptr;
  if (redisGetReply(context_.get(), &raw) != REDIS_OK) return std::nullopt;
  auto* reply = static_cast<redisReply*>(raw);
  // A pattern message: "pmessage", pattern, channel, payload.
  std::optional<PublishedMessage> message;
  // Replies of another shape, such as a further subscription confirmation, are consumed and give
  // no message.
  if (reply->type == REDIS_REPLY_ARRAY && reply->elements == 4) {
    message = PublishedMessage{std::string(reply->element[2]->str, reply->element[2]->len),
                               std::string(reply->element[3]->str, reply->element[3]->len)};
  }
  freeReplyObject(reply);
  return message;
}

void publish(const RedisServer& server, const std::string& channel, const std::string& payload) {
  // A fresh connection for each call, closed when the temporary Context is destroyed at the end of
  // the statement.
  command(connect(server).get(), {"PUBLISH", channel, payload});
}

}  // namespace testing_support
