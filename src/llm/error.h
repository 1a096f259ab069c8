#pragma once
// The failure of an LLM service call or of reading its answer: network (no
// answer arrived), api (a status outside 200 to 299, or missing settings) or
// parse (the answer could not be read). Shown as the kind's prefix and the
// text: "Network error: ...", "API error: ...", "Parse error: ...".

#include <string>
#include <utility>

#include "records/result.h"

namespace brindlex::llm {

struct LlmError {
  enum class Kind { Network, Api, Parse };
  Kind kind = Kind::Network;
  std::string text;

  static LlmError network(std::string t) { return {Kind::Network, std::move(t)}; }
  static LlmError api(std::string t) { return {Kind::Api, std::move(t)}; }
  static LlmError parse(std::string t) { return {Kind::Parse, std::move(t)}; }

  std::string display() const {
    switch (kind) {
      case Kind::Network:
        return "Network error: " + text;
      case Kind::Api:
        return "API error: " + text;
      case Kind::Parse:
        break;
    }
    return "Parse error: " + text;
  }
  friend bool operator==(const LlmError&, const LlmError&) = default;
};

template <class T>
class [[nodiscard]] LlmResult : public ValueOr<T, LlmError> {
 public:
  using ValueOr<T, LlmError>::ValueOr;
  LlmResult() : ValueOr<T, LlmError>(LlmError{}) {}
  const LlmError& error() const { return this->error_value(); }
};

}  // namespace brindlex::llm
