// Placeholder entry point until start-up lands: serves on PORT (3003).
#include <grpcpp/create_channel.h>

#include <cstdlib>
#include <iostream>

#include "rpc/server.h"
#include "v1/reconfig_server.h"

int main() {
  const char* port = std::getenv("PORT");
  v1::DeviceReconfigGrpcServerV1 server{
      std::get<v1::RedisClient>(v1::RedisClient::from_url("redis://127.0.0.1:6379")),
      grpc::CreateChannel("127.0.0.1:3001", grpc::InsecureChannelCredentials())};
  std::string error;
  auto serving = rpc::Server::start(std::string("0.0.0.0:") + (port ? port : "3003"),
                                    v1::reconfig_server(server), error);
  if (!serving) {
    std::cerr << "Error: " << error << "\n";
    return 1;
  }
  serving->wait();
}
