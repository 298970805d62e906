// Result<T>: a value, or the grpc::Status that took its place.
//
// The error currency of the whole service: a non-OK status travels up
// unchanged from wherever it arose to the caller of the RPC.
#pragma once

#include <grpcpp/support/status.h>

#include <cassert>
#include <optional>
#include <utility>

namespace rpc {

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  Result(grpc::Status status) : status_(std::move(status)) {  // NOLINT
    assert(!status_.ok());
  }

  bool ok() const { return value_.has_value(); }
  const grpc::Status& status() const { return status_; }

  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }
  T&& operator*() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }

 private:
  std::optional<T> value_;
  grpc::Status status_;
};

}  // namespace rpc
