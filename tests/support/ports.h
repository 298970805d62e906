// Free loopback ports for servers that tests start.
#pragma once

namespace testing_support {

// A TCP port on 127.0.0.1 that nothing listened on a moment ago.
int free_port();

}  // namespace testing_support
