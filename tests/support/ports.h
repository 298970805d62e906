// Ports for the servers that tests start, and sockets that hold one.
#pragma once

#include <netinet/in.h>

#include <cstdint>

namespace testing_support {

// A TCP port on 127.0.0.1 that nothing listened on a moment ago.
int free_port();

// A TCP socket listening on a port of its own that never accepts: it keeps
// the port busy, or plays a server that never answers. Closed on destruction.
class ListeningSocket {
 public:
  // `address` in host byte order: INADDR_LOOPBACK, or INADDR_ANY for every
  // IPv4 interface.
  explicit ListeningSocket(std::uint32_t address = INADDR_LOOPBACK);
  ~ListeningSocket();
  ListeningSocket(const ListeningSocket&) = delete;
  ListeningSocket& operator=(const ListeningSocket&) = delete;

  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

}  // namespace testing_support
