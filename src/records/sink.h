#pragma once
// The writing side of the record layer: compact text, pretty text (two-space
// indent) and JSON values behind one interface. Text forms put keys in the
// order they are written (records: declaration order); a JSON value keeps its
// keys in ascending byte order.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/json.h"

namespace brindlex::records {

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void null() = 0;
  virtual void boolean(bool b) = 0;
  virtual void u64(std::uint64_t v) = 0;
  virtual void i64(std::int64_t v) = 0;
  virtual void f64(double v) = 0;  // not finite: null
  virtual void string(std::string_view s) = 0;
  virtual void json(const Json& v) = 0;
  virtual void begin_object() = 0;
  virtual void key(std::string_view k) = 0;
  virtual void end_object() = 0;
  virtual void begin_array() = 0;
  virtual void end_array() = 0;
};

class TextSink final : public Sink {
 public:
  TextSink(std::string& out, bool pretty) : out_(out), pretty_(pretty) {}
  void null() override;
  void boolean(bool b) override;
  void u64(std::uint64_t v) override;
  void i64(std::int64_t v) override;
  void f64(double v) override;
  void string(std::string_view s) override;
  void json(const Json& v) override;
  void begin_object() override;
  void key(std::string_view k) override;
  void end_object() override;
  void begin_array() override;
  void end_array() override;

 private:
  void before_value();
  void newline();
  std::string& out_;
  bool pretty_;
  struct Level {
    bool array;
    bool has_value;
  };
  std::vector<Level> stack_;
};

class ValueSink final : public Sink {
 public:
  explicit ValueSink(Json& root) : root_(root) {}
  void null() override { put(Json(nullptr)); }
  void boolean(bool b) override { put(Json(b)); }
  void u64(std::uint64_t v) override { put(Json(v)); }
  void i64(std::int64_t v) override { put(Json(v)); }
  void f64(double v) override;
  void string(std::string_view s) override { put(Json(std::string(s))); }
  void json(const Json& v) override { put(v); }
  void begin_object() override;
  void key(std::string_view k) override { key_ = std::string(k); }
  void end_object() override { stack_.pop_back(); }
  void begin_array() override;
  void end_array() override { stack_.pop_back(); }

 private:
  Json* put(Json v);
  Json& root_;
  bool root_set_ = false;
  std::vector<Json*> stack_;
  std::string key_;
};

}  // namespace brindlex::records
