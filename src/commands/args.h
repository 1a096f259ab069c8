#pragma once
// Reading a command's arguments from its JSON object, key by key in the order
// the body takes them. The first failure ends the call with a text that names
// the key and the command; nothing after it is read and the body never runs.
//
//   Args args(command, json);
//   auto path = args.required<records::StringK>("path");      // throws ArgError
//   auto force = args.optional<records::BoolK>("forceRefresh");

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json.h"
#include "records/result.h"
#include "records/source.h"

namespace brindlex::commands {

struct ArgError {
  std::string message;
};

// The texts of a failed read.
std::string missing_key_text(std::string_view command, std::string_view key);
std::string not_json_text(std::string_view command, std::string_view why);
std::string invalid_arg_text(std::string_view command, std::string_view key, std::string_view why);
std::string raw_body_text(std::string_view command, std::string_view key);

// Reads one value by a record-layer kind; the error is the reader's message.
// Defined here so that every row file can read the kinds it needs.
template <class K>
Result<typename K::T> read_kind(const records::Json& value) {
  typename K::T out{};
  records::ValueSource src(value);
  try {
    K::read(src, out);
  } catch (records::ReadFailure& f) {
    return Error{std::move(f.message)};
  }
  return out;
}

// Any JSON number, taken as a 64-bit float.
Result<double> read_number(const records::Json& value);

class Args {
 public:
  // `body_error`: why the request body is not JSON (empty when it is);
  // `repeated_keys`: keys the body gave more than once, by the top-level
  // member holding them. Both fail only a read of that member, so a command
  // that reads nothing ignores its body.
  Args(std::string_view command, const records::Json& body, std::string_view body_error = {},
       const std::vector<records::RepeatedKey>* repeated_keys = nullptr)
      : command_(command), body_(body), body_error_(body_error), repeated_(repeated_keys) {}

  template <class K>
  typename K::T required(const char* key) const {
    const records::Json* v = find(key);
    if (!v) throw ArgError{missing_key_text(command_, key)};
    return read<K>(key, *v);
  }

  template <class K>
  std::optional<typename K::T> optional(const char* key) const {
    const records::Json* v = find(key);
    if (!v || v->is_null()) return std::nullopt;
    return read<K>(key, *v);
  }

  double number(const char* key) const {
    const records::Json* v = find(key);
    if (!v) throw ArgError{missing_key_text(command_, key)};
    auto r = read_number(*v);
    if (!r.ok()) throw ArgError{invalid_arg_text(command_, key, r.error())};
    return *r;
  }

  std::string_view command() const { return command_; }

 private:
  // The value under `key`; nullptr when absent. A body that is not an object
  // counts as a raw payload and fails every read.
  const records::Json* find(const char* key) const {
    if (!body_error_.empty()) throw ArgError{not_json_text(command_, body_error_)};
    if (!body_.is_object()) throw ArgError{raw_body_text(command_, key)};
    if (repeated_) {
      auto r = std::find_if(repeated_->begin(), repeated_->end(),
                            [&](const records::RepeatedKey& k) { return k.member == key; });
      if (r != repeated_->end())
        throw ArgError{invalid_arg_text(command_, key, "duplicate field `" + r->key + "`")};
    }
    auto it = body_.find(key);
    return it == body_.end() ? nullptr : &*it;
  }

  template <class K>
  typename K::T read(const char* key, const records::Json& v) const {
    auto r = read_kind<K>(v);
    if (!r.ok()) throw ArgError{invalid_arg_text(command_, key, r.error())};
    return std::move(r).value();
  }

  std::string_view command_;
  const records::Json& body_;
  std::string_view body_error_;
  const std::vector<records::RepeatedKey>* repeated_;
};

}  // namespace brindlex::commands
