// Plays the agents of the Store's devices, so that the reconfiguration loop
// can be run end to end without devices: a thread subscribes to every
// device's tunnel outbox on Redis and, for each configuration-changed
// notification, records the announced configuration as the device's current
// one, as the device's agent would once it had fetched it. One log line per
// notification. The thread runs for the rest of the process; when Redis is
// unreachable or the connection drops, it logs why and tries again a second
// later.
#pragma once

#include "memory_store.h"
#include "v1/redis_client.h"

namespace store_dev {

// `store` must outlive the process's serving.
void start_simulated_agents(v1::RedisClient redis, MemoryStore& store);

}  // namespace store_dev
