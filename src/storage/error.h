#pragma once
// Errors of the library stores. Each carries the message the user reads (a
// fixed text, often with a path) and, when a lower-level failure caused it,
// that failure's own text as its cause. Commands report the message alone;
// start-up reports the message with its cause below it.

#include <string>
#include <utility>
#include <variant>

#include "records/result.h"

namespace brindlex::storage {

struct StoreError {
  std::string message;
  std::string cause;  // empty when nothing caused it

  // "message" or "message\n  caused by: cause", for start-up reports and logs.
  std::string chain() const {
    if (cause.empty()) return message;
    return message + "\n  caused by: " + cause;
  }
  friend bool operator==(const StoreError&, const StoreError&) = default;
};

template <class T>
class [[nodiscard]] StoreResult : public ValueOr<T, StoreError> {
 public:
  using ValueOr<T, StoreError>::ValueOr;
  // An error without a message. Only for machinery that needs a default value
  // before the real one arrives (asio's completion of a spawned task).
  StoreResult() : ValueOr<T, StoreError>(StoreError{}) {}

  // The message alone, as a command reports it.
  const std::string& error() const { return this->error_value().message; }
  const StoreError& store_error() const { return this->error_value(); }

  // The project's plain result: the value, or the message alone.
  Result<T> to_result() && {
    if (this->ok()) return Result<T>(std::move(*this).value());
    return Result<T>(Error{this->error_value().message});
  }
};

using StoreStatus = StoreResult<Unit>;
inline StoreStatus store_ok() {
  return StoreStatus(Unit{});
}

inline StoreError store_error(std::string message, std::string cause = {}) {
  return StoreError{std::move(message), std::move(cause)};
}

}  // namespace brindlex::storage
