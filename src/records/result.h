#pragma once
// A value or the one error text that explains why there is none.

#include <string>
#include <utility>
#include <variant>

namespace brindlex {

struct Error {
  std::string message;
};

// A value of type T or an error of type E; the result types of the program
// add how their error reads.
template <class T, class E>
class ValueOr {
 public:
  ValueOr(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  ValueOr(E error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 protected:
  const E& error_value() const { return std::get<1>(v_); }

 private:
  std::variant<T, E> v_;
};

template <class T>
class [[nodiscard]] Result : public ValueOr<T, Error> {
 public:
  using ValueOr<T, Error>::ValueOr;
  const std::string& error() const { return this->error_value().message; }
};

// For operations that return nothing but may fail.
struct Unit {};
using Status = Result<Unit>;
inline Status ok_status() {
  return Status(Unit{});
}

}  // namespace brindlex
