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
class [[nodiscard]] StoreResult {
 public:
  // An error without a message. Only for machinery that needs a default value
  // before the real one arrives (asio's completion of a spawned task).
  StoreResult() : v_(std::in_place_index<1>) {}
  StoreResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  StoreResult(StoreError error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // The message alone, as a command reports it.
  const std::string& error() const { return std::get<1>(v_).message; }
  const StoreError& store_error() const { return std::get<1>(v_); }

  // The project's plain result: the value, or the message alone.
  Result<T> to_result() && {
    if (ok()) return Result<T>(std::move(*this).value());
    return Result<T>(Error{std::get<1>(v_).message});
  }

 private:
  std::variant<T, StoreError> v_;
};

using StoreStatus = StoreResult<Unit>;
inline StoreStatus store_ok() {
  return StoreStatus(Unit{});
}

inline StoreError store_error(std::string message, std::string cause = {}) {
  return StoreError{std::move(message), std::move(cause)};
}

}  // namespace brindlex::storage
