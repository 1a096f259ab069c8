#pragma once
// The reading side of the record layer: one interface over three sources.
//
//   TextSource   JSON text, read token by token (a pull tokenizer). Errors carry
//                " at line L column C"; arrays and objects read as values take
//                one level of a 128-level nesting budget.
//   ValueSource  an in-memory nlohmann::json value; objects visit their keys in
//                ascending byte order; errors carry no position.
//   HeldSource   held entries: values collected while a tagged or flattened
//                record waits for its tag. Order and repeated keys are kept, and
//                a tag may be given as the variant's index.
//
// The record algorithms (records/descriptor.h) are written once against
// Source. Every failure is thrown as ReadFailure and turned into the one error
// text of the read by the entry points.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json.h"
#include "records/json_number.h"

namespace brindlex::records {

struct ReadFailure {
  std::string message;
  // Byte index the text position is computed from; none: where the reader
  // stands when the failure reaches the entry point (value reads: no position).
  std::optional<std::size_t> index;
};

[[noreturn]] void throw_failure(std::string message);

// A collected value (held entries).
struct Held {
  enum Kind { kNull, kBool, kU64, kI64, kF64, kString, kSeq, kMap } kind = kNull;
  bool b = false;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  std::string s;
  std::vector<std::string> keys;  // kMap: keys in the order met (repeats kept)
  std::vector<Held> items;        // kSeq: elements; kMap: values, parallel to keys
};

// Names of an enumeration, in declaration order, for messages.
struct EnumNames {
  const char* const* names;
  std::size_t count;
};

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_names(const EnumNames& names);

// Descriptions of found values in "invalid type"/"invalid value" messages.
std::string describe_string(std::string_view s);  // string "..."
std::string describe_number(const Number& n);     // integer `5` / floating point `1.5`
std::string describe_float(double f);             // floating point `1.5`
std::string format_float(double f);               // shortest round-trip form

std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t n, std::string_view expected);

class Source {
 public:
  enum Kind { kNull, kBool, kNumber, kString, kArray, kObject, kInvalid };

  virtual ~Source() = default;

  // Kind of the next value. A text at its end fails with "EOF while parsing a
  // value"; a character that starts no value is kInvalid.
  virtual Kind peek() = 0;

  virtual void read_null() = 0;
  virtual bool read_bool() = 0;
  virtual Number read_number() = 0;
  virtual void read_string(std::string& out) = 0;

  // Consumes the next value and fails with "invalid type: {found}, expected
  // {expected}" (in text, a broken value fails with its syntax error instead).
  [[noreturn]] virtual void fail_unexpected(std::string_view expected) = 0;
  // Fails at the current position.
  [[noreturn]] virtual void fail(std::string message) = 0;
  // "duplicate field `key`", positioned as a text reader positions it.
  [[noreturn]] virtual void fail_duplicate(std::string_view key) = 0;

  // Arrays. begin_array() at kArray; next_element() is true while an element
  // follows; end_array() after next_element() said false.
  virtual void begin_array() = 0;
  virtual bool next_element() = 0;
  virtual void end_array() = 0;
  // The array form of a record read `fields` elements; nothing may follow.
  virtual void end_record_array(std::size_t fields) = 0;

  // Objects. next_key() reads the next key (false at the end), value_follows()
  // passes the separator before its value, end_object() after the last key.
  virtual void begin_object() = 0;
  virtual bool next_key(std::string& key) = 0;
  virtual void value_follows() = 0;
  virtual void end_object() = 0;

  // Skips the next value; in text only its syntax is checked and nesting
  // takes no levels.
  virtual void skip_value() = 0;
  // Collects the next value whole.
  virtual void capture(Held& out) = 0;
  // Reads the next value as a free JSON value (a repeated key keeps the last).
  virtual void read_any(Json& out) = 0;

  // Reads an externally tagged enumeration of unit variants; returns the
  // variant's index.
  virtual std::size_t read_unit_enum(const EnumNames& names) = 0;

  // Whether a tag may be a variant's index (held entries only).
  virtual bool tag_index_allowed() const { return false; }
};

// Reads the whole of `text` through `read` (which reads one value from the
// source), then requires only whitespace to follow. Errors get their position.
template <class F>
Result<bool> read_document(std::string_view text, F&& read);

class TextSource final : public Source {
 public:
  explicit TextSource(std::string_view text) : s_(text) {}

  Kind peek() override;
  void read_null() override;
  bool read_bool() override;
  Number read_number() override;
  void read_string(std::string& out) override;
  [[noreturn]] void fail_unexpected(std::string_view expected) override;
  [[noreturn]] void fail(std::string message) override;
  [[noreturn]] void fail_duplicate(std::string_view key) override;
  void begin_array() override;
  bool next_element() override;
  void end_array() override;
  void end_record_array(std::size_t fields) override;
  void begin_object() override;
  bool next_key(std::string& key) override;
  void value_follows() override;
  void end_object() override;
  void skip_value() override;
  void capture(Held& out) override;
  void read_any(Json& out) override;
  std::size_t read_unit_enum(const EnumNames& names) override;

  // Only whitespace may remain ("trailing characters").
  void finish();
  std::size_t index() const { return i_; }
  std::string_view text() const { return s_; }

  // " at line L column C" for a byte index.
  static std::string position_suffix(std::string_view text, std::size_t index);
  // The line (from 1) and column (bytes) of that suffix.
  static std::pair<std::size_t, std::size_t> position(std::string_view text, std::size_t index);

 private:
  int skip_ws();  // next byte after whitespace, or -1 at the end
  [[noreturn]] void fail_at(std::size_t index, std::string message);
  [[noreturn]] void fail_here(std::string message) { fail_at(i_, std::move(message)); }
  [[noreturn]] void fail_peek(std::string message);
  void take_level();
  void give_level() { ++depth_; }
  void parse_ident(const char* rest);
  Number parse_number();
  void ignore_number();
  void parse_string_body(std::string& out);
  void ignore_string_body();
  std::uint16_t hex_escape();
  void any_value(Json& out);
  void capture_value(Held& out);

  std::string_view s_;
  std::size_t i_ = 0;
  int depth_ = 128;
  std::vector<bool> first_;  // per open array/object: no element read yet
};

// Walks an in-memory tree: a nlohmann::json value or held entries.
class TreeSource : public Source {
 public:
  Kind peek() override;
  void read_null() override;
  bool read_bool() override;
  Number read_number() override;
  void read_string(std::string& out) override;
  [[noreturn]] void fail_unexpected(std::string_view expected) override;
  [[noreturn]] void fail(std::string message) override;
  [[noreturn]] void fail_duplicate(std::string_view key) override;
  void begin_array() override;
  bool next_element() override;
  void end_array() override;
  void end_record_array(std::size_t fields) override;
  void begin_object() override;
  bool next_key(std::string& key) override;
  void value_follows() override {}
  void end_object() override;
  void skip_value() override {}
  void capture(Held& out) override;
  void read_any(Json& out) override;
  std::size_t read_unit_enum(const EnumNames& names) override;

 protected:
  // One node of either tree; exactly one pointer is set.
  struct Node {
    const Json* json = nullptr;
    const Held* held = nullptr;
  };
  struct Frame {
    Node node;
    std::size_t index = 0;
    Json::const_iterator it;  // objects of a json value
  };
  explicit TreeSource(Node root, bool held) : current_(root), held_(held) {}
  std::string found() const;  // description of the current value
  std::size_t size_of(Node n) const;

  Node current_;
  bool held_;
  std::vector<Frame> stack_;
};

class ValueSource final : public TreeSource {
 public:
  explicit ValueSource(const Json& root) : TreeSource(Node{&root, nullptr}, false) {}
};

class HeldSource final : public TreeSource {
 public:
  explicit HeldSource(const Held& root) : TreeSource(Node{nullptr, &root}, true) {}
  bool tag_index_allowed() const override { return true; }
};

// A failed read of a text: the reader's message without its position, and
// the position as numbers (line from 1; column in bytes, as in the message).
struct TextReadError {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;
  // The message with " at line L column C", as read_document gives it.
  std::string text() const {
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
  }
};

// read_document with the failure's position kept as numbers.
template <class F>
std::optional<TextReadError> read_document_located(std::string_view text, F&& read) {
  TextSource src(text);
  try {
    read(static_cast<Source&>(src));
    src.finish();
  } catch (ReadFailure& f) {
    auto [line, column] = TextSource::position(text, f.index.value_or(src.index()));
    return TextReadError{std::move(f.message), line, column};
  }
  return std::nullopt;
}

template <class F>
Result<bool> read_document(std::string_view text, F&& read) {
  TextSource src(text);
  try {
    read(static_cast<Source&>(src));
    src.finish();
  } catch (ReadFailure& f) {
    return Error{f.message + TextSource::position_suffix(text, f.index.value_or(src.index()))};
  }
  return true;
}

}  // namespace brindlex::records
