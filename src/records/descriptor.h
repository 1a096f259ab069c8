#pragma once
// Record descriptors: one table per record (keys in declaration order, read
// mode, defaults, write rules) and per internally tagged enum (tag key,
// variants). The reading and writing algorithms in descriptor.cpp are written
// once and driven by these tables; a record file only lists its fields:
//
//   template <> const RecordDesc& describe<NamedPattern>() {
//     static const RecordDesc d("NamedPattern", {
//         required<&NamedPattern::name, StringK>("name"),
//         required<&NamedPattern::pattern, StringK>("pattern"),
//     });
//     return d;
//   }
//   BRINDLEX_RECORD(NamedPattern)
//
// Include this header only from record table files.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "records/datetime.h"
#include "records/record.h"
#include "records/sink.h"
#include "records/source.h"
#include "records/uuid.h"

namespace brindlex::records {

struct TaggedDesc;

struct FieldDesc {
  enum Mode { kRequired, kOptional, kDefaulted };
  const char* key = "";
  std::string diag_name;
  Mode mode = kRequired;
  bool array_may_end = false;  // the array form may end before this field
  bool omit_when_none = false;
  bool secret = false;
  void (*read)(Source&, void* record) = nullptr;
  void (*write)(Sink&, const void* record) = nullptr;
  void (*reset)(void* record) = nullptr;
  bool (*is_none)(const void* record) = nullptr;
  void (*diag)(std::string&, const void* record) = nullptr;
  // A flattened internally tagged enum: its keys stand among the record's own.
  const TaggedDesc* (*flattened)() = nullptr;
  void* (*member)(void* record) = nullptr;
  const void* (*cmember)(const void* record) = nullptr;

  FieldDesc omit_none() const {
    FieldDesc f = *this;
    f.omit_when_none = true;
    return f;
  }
  FieldDesc redacted() const {
    FieldDesc f = *this;
    f.secret = true;
    return f;
  }
};

struct RecordDesc {
  RecordDesc(std::string name, std::vector<FieldDesc> fields);
  std::string name;         // diagnostic name: "NamedPattern", "PipelineStep::Grok"
  std::string expected;     // "struct NamedPattern" / "struct variant PipelineStep::Grok"
  std::string with_fields;  // "struct NamedPattern with 2 elements"
  std::vector<FieldDesc> fields;
  bool has_flattened = false;
  int find(std::string_view key) const;
  RecordDesc& as_variant(std::string enum_name, std::string variant);
};

struct VariantDesc {
  const char* tag;  // on the wire: "json"
  RecordDesc record;
};

struct TaggedDesc {
  TaggedDesc(std::string name, const char* tag_key, std::vector<VariantDesc> variants,
             std::size_t (*get)(const void*), void (*set)(void*, std::size_t));
  std::string name;     // "PipelineStep"
  const char* tag_key;  // "parser"
  std::vector<VariantDesc> variants;
  std::size_t (*get)(const void*);
  void (*set)(void*, std::size_t);
  std::string expected;  // "internally tagged enum PipelineStep"
  std::vector<const char*> tags;
};

// The algorithms.
void read_record(Source& src, const RecordDesc& d, void* record);
void read_tagged(Source& src, const TaggedDesc& d, void* record);
void write_record(Sink& sink, const RecordDesc& d, const void* record);
void write_fields(Sink& sink, const RecordDesc& d, const void* record);
void write_tagged(Sink& sink, const TaggedDesc& d, const void* record);
void write_tagged_fields(Sink& sink, const TaggedDesc& d, const void* record);
void diag_record(std::string& out, const RecordDesc& d, const void* record);
void diag_tagged(std::string& out, const TaggedDesc& d, const void* record);
void diag_string(std::string& out, std::string_view s);
// "processorId" -> "processor_id"
std::string snake_case(std::string_view key);

// Each record type has exactly one of these.
template <class R>
const RecordDesc& describe();
template <class R>
const TaggedDesc& describe_tagged();

// ---------------------------------------------------------------------------
// Value kinds

struct StringK {
  using T = std::string;
  static void read(Source& s, T& v) {
    if (s.peek() == Source::kString) {
      s.read_string(v);
    } else {
      s.fail_unexpected("a string");
    }
  }
  static void write(Sink& k, const T& v) { k.string(v); }
  static void diag(std::string& o, const T& v) { diag_string(o, v); }
};

// A string argument that names a file or a folder. Refused when it holds a
// NUL byte (every system call would act on the name cut there: "a\0b.json"
// would write "a") or is not valid UTF-8, before anything is opened.
inline constexpr const char* kPathWithNul = "Invalid path: it contains a NUL character";
inline constexpr const char* kPathNotUtf8 = "Invalid path: it is not valid UTF-8";
// Why `path` cannot name a file, or nullptr when it can.
const char* path_text_problem(std::string_view path);

struct PathK {
  using T = std::string;
  static void read(Source& s, T& v) {
    StringK::read(s, v);
    if (const char* why = path_text_problem(v)) throw_failure(why);
  }
  static void write(Sink& k, const T& v) { k.string(v); }
  static void diag(std::string& o, const T& v) { diag_string(o, v); }
};

struct BoolK {
  using T = bool;
  static void read(Source& s, T& v) {
    if (s.peek() == Source::kBool) {
      v = s.read_bool();
    } else {
      s.fail_unexpected("a boolean");
    }
  }
  static void write(Sink& k, const T& v) { k.boolean(v); }
  static void diag(std::string& o, const T& v) { o += v ? "true" : "false"; }
};

void read_unsigned(Source& s, std::uint64_t& v, std::uint64_t max, const char* type_name);

template <class U>
struct UIntK {
  using T = U;
  static constexpr const char* kName = sizeof(U) == 1   ? "u8"
                                       : sizeof(U) == 2 ? "u16"
                                       : sizeof(U) == 4 ? "u32"
                                                        : "u64";
  static void read(Source& s, T& v) {
    std::uint64_t x = 0;
    read_unsigned(s, x, std::numeric_limits<U>::max(), kName);
    v = static_cast<U>(x);
  }
  static void write(Sink& k, const T& v) { k.u64(v); }
  static void diag(std::string& o, const T& v) { o += std::to_string(v); }
};

void read_signed(Source& s, std::int64_t& v, std::int64_t min, std::int64_t max,
                 const char* type_name);

template <class I>
struct IntK {
  using T = I;
  static constexpr const char* kName = sizeof(I) == 1   ? "i8"
                                       : sizeof(I) == 2 ? "i16"
                                       : sizeof(I) == 4 ? "i32"
                                                        : "i64";
  static void read(Source& s, T& v) {
    std::int64_t x = 0;
    read_signed(s, x, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(), kName);
    v = static_cast<I>(x);
  }
  static void write(Sink& k, const T& v) { k.i64(v); }
  static void diag(std::string& o, const T& v) { o += std::to_string(v); }
};

// An unsigned size: 64 bits, named "usize" in messages.
struct USizeK : UIntK<std::uint64_t> {
  static void read(Source& s, T& v) { read_unsigned(s, v, std::numeric_limits<T>::max(), "usize"); }
};

// A 64-bit float (durations in milliseconds); any JSON number reads.
struct F64K {
  using T = double;
  static void read(Source& s, T& v) {
    if (s.peek() != Source::kNumber) s.fail_unexpected("f64");
    Number n = s.read_number();
    v = n.kind == Number::kF64   ? n.f
        : n.kind == Number::kI64 ? static_cast<double>(n.i)
                                 : static_cast<double>(n.u);
  }
  static void write(Sink& k, const T& v) { k.f64(v); }
  static void diag(std::string& o, const T& v) { o += std::to_string(v); }
};

struct UuidK {
  using T = Uuid;
  static void read(Source& s, T& v);
  static void write(Sink& k, const T& v) { k.string(v.to_string()); }
  static void diag(std::string& o, const T& v) { o += v.to_string(); }
};

struct TimestampK {
  using T = Timestamp;
  static void read(Source& s, T& v);
  static void write(Sink& k, const T& v) { k.string(v.to_rfc3339()); }
  static void diag(std::string& o, const T& v) { o += v.to_rfc3339(); }
};

// Any JSON value, carried through unchanged.
struct AnyK {
  using T = Json;
  static void read(Source& s, T& v) { s.read_any(v); }
  static void write(Sink& k, const T& v) { k.json(v); }
  static void diag(std::string& o, const T& v) { append_json(o, v); }
};

template <class K>
struct OptK {
  using T = std::optional<typename K::T>;
  static void read(Source& s, T& v) {
    if (s.peek() == Source::kNull) {
      s.read_null();
      v.reset();
    } else {
      v.emplace();
      K::read(s, *v);
    }
  }
  static void write(Sink& k, const T& v) {
    if (v) {
      K::write(k, *v);
    } else {
      k.null();
    }
  }
  static void diag(std::string& o, const T& v) {
    if (!v) {
      o += "None";
      return;
    }
    o += "Some(";
    K::diag(o, *v);
    o += ')';
  }
};

template <class K>
struct ListK {
  using T = std::vector<typename K::T>;
  static void read(Source& s, T& v) {
    v.clear();
    if (s.peek() != Source::kArray) s.fail_unexpected("a sequence");
    s.begin_array();
    while (s.next_element()) K::read(s, v.emplace_back());
    s.end_array();
  }
  static void write(Sink& k, const T& v) {
    k.begin_array();
    for (const auto& e : v) K::write(k, e);
    k.end_array();
  }
  static void diag(std::string& o, const T& v) {
    o += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) o += ", ";
      K::diag(o, v[i]);
    }
    o += ']';
  }
};

template <class R>
struct RecK {
  using T = R;
  static void read(Source& s, T& v) { read_record(s, describe<R>(), &v); }
  static void write(Sink& k, const T& v) { write_record(k, describe<R>(), &v); }
  static void diag(std::string& o, const T& v) { diag_record(o, describe<R>(), &v); }
};

template <class R>
struct TaggedK {
  using T = R;
  static void read(Source& s, T& v) { read_tagged(s, describe_tagged<R>(), &v); }
  static void write(Sink& k, const T& v) { write_tagged(k, describe_tagged<R>(), &v); }
  static void diag(std::string& o, const T& v) { diag_tagged(o, describe_tagged<R>(), &v); }
};

// An enumeration of unit variants, externally tagged: the variant's name as a
// string (or an object with that single key and null).
template <class E>
struct EnumInfo;  // static constexpr const char* names[]; diag[]; count

template <class E>
struct UnitEnumK {
  using T = E;
  static void read(Source& s, T& v) {
    static const EnumNames names{EnumInfo<E>::names, EnumInfo<E>::count};
    v = static_cast<E>(s.read_unit_enum(names));
  }
  static void write(Sink& k, const T& v) {
    k.string(EnumInfo<E>::names[static_cast<std::size_t>(v)]);
  }
  static void diag(std::string& o, const T& v) {
    o += EnumInfo<E>::diag[static_cast<std::size_t>(v)];
  }
};

// An externally tagged enumeration whose variants are units or records: a
// unit is the variant's name as a string (or an object holding that single key
// with null); a variant with data is an object holding its name as the single
// key, with the variant's record (object or array form) as the value. A
// variant's record is read into and written from the enum value itself.
struct ExternalVariant {
  const char* name;
  const RecordDesc* body;  // null: a unit variant
};

struct ExternalDesc {
  ExternalDesc(std::string name, std::vector<ExternalVariant> variants,
               std::size_t (*get)(const void*), void (*set)(void*, std::size_t));
  std::string name;  // "BoundaryType"
  std::vector<ExternalVariant> variants;
  std::size_t (*get)(const void*);
  void (*set)(void*, std::size_t);
  std::vector<const char*> names;
};

void read_external(Source& src, const ExternalDesc& d, void* record);
void write_external(Sink& sink, const ExternalDesc& d, const void* record);
void diag_external(std::string& out, const ExternalDesc& d, const void* record);

template <class R>
const ExternalDesc& describe_external();

template <class R>
struct ExternalK {
  using T = R;
  static void read(Source& s, T& v) { read_external(s, describe_external<R>(), &v); }
  static void write(Sink& k, const T& v) { write_external(k, describe_external<R>(), &v); }
  static void diag(std::string& o, const T& v) { diag_external(o, describe_external<R>(), &v); }
};

// ---------------------------------------------------------------------------
// Field builders

template <class>
struct member_of;
template <class R, class T>
struct member_of<T R::*> {
  using record = R;
  using type = T;
};

template <auto M, class K>
FieldDesc base_field(const char* key, FieldDesc::Mode mode) {
  using R = typename member_of<decltype(M)>::record;
  static_assert(std::is_same_v<typename member_of<decltype(M)>::type, typename K::T>,
                "field kind does not match the member's type");
  FieldDesc f;
  f.key = key;
  f.diag_name = snake_case(key);
  f.mode = mode;
  f.read = [](Source& s, void* r) { K::read(s, static_cast<R*>(r)->*M); };
  f.write = [](Sink& k, const void* r) { K::write(k, static_cast<const R*>(r)->*M); };
  f.diag = [](std::string& o, const void* r) { K::diag(o, static_cast<const R*>(r)->*M); };
  f.reset = [](void* r) { static_cast<R*>(r)->*M = typename K::T{}; };
  f.is_none = [](const void*) { return false; };
  return f;
}

// Absent: the read fails with "missing field `key`".
template <auto M, class K>
FieldDesc required(const char* key) {
  return base_field<M, K>(key, FieldDesc::kRequired);
}

// Absent or null: none. `array_may_end`: the record declares a default of
// none, so its array form may end before this field.
template <auto M, class K>
FieldDesc optional(const char* key, bool array_may_end = true) {
  using R = typename member_of<decltype(M)>::record;
  FieldDesc f = base_field<M, OptK<K>>(key, FieldDesc::kOptional);
  f.array_may_end = array_may_end;
  f.is_none = [](const void* r) { return !(static_cast<const R*>(r)->*M).has_value(); };
  return f;
}

// Absent: the default `D{}(member)` sets; null is read by the kind (and
// refused by every kind but an optional one).
template <auto M, class K, class D>
FieldDesc defaulted(const char* key, D) {
  using R = typename member_of<decltype(M)>::record;
  FieldDesc f = base_field<M, K>(key, FieldDesc::kDefaulted);
  f.array_may_end = true;
  f.reset = [](void* r) { D{}(static_cast<R*>(r)->*M); };
  return f;
}

// Defaulted to the value-initialised member (false, 0, empty list).
template <auto M, class K>
FieldDesc defaulted(const char* key) {
  FieldDesc f = base_field<M, K>(key, FieldDesc::kDefaulted);
  f.array_may_end = true;
  return f;
}

// A flattened internally tagged enum member.
template <auto M>
FieldDesc flattened(const char* diag_name) {
  using R = typename member_of<decltype(M)>::record;
  using T = typename member_of<decltype(M)>::type;
  FieldDesc f;
  f.key = "";
  f.diag_name = diag_name;
  f.mode = FieldDesc::kRequired;
  f.flattened = [] { return &describe_tagged<T>(); };
  f.member = [](void* r) -> void* { return &(static_cast<R*>(r)->*M); };
  f.cmember = [](const void* r) -> const void* { return &(static_cast<const R*>(r)->*M); };
  f.is_none = [](const void*) { return false; };
  f.reset = [](void* r) { static_cast<R*>(r)->*M = T{}; };
  return f;
}

// ---------------------------------------------------------------------------
// Entry points, instantiated per record by BRINDLEX_RECORD.

namespace detail {

template <class R>
struct Access {
  static void read(Source& s, R& r) { RecK<R>::read(s, r); }
  static void write(Sink& k, const R& r) { RecK<R>::write(k, r); }
  static void diag(std::string& o, const R& r) { RecK<R>::diag(o, r); }
};

// A record that is only a tagged enum, flattened or not.
template <class R>
struct TaggedAccess {
  static void read(Source& s, R& r) { read_tagged(s, describe_tagged<R>(), &r); }
  static void write(Sink& k, const R& r) { write_tagged(k, describe_tagged<R>(), &r); }
  static void diag(std::string& o, const R& r) { diag_tagged(o, describe_tagged<R>(), &r); }
};

// Flattened-only enums (no object of their own): read from the entries of an
// object, written as an object holding only their keys.
template <class R>
struct FlatAccess {
  static void read(Source& s, R& r) {
    const TaggedDesc& d = describe_tagged<R>();
    if (s.peek() != Source::kObject) s.fail_unexpected(d.expected);
    Held held;
    s.capture(held);
    HeldSource hs(held);
    read_tagged(hs, d, &r);
  }
  static void write(Sink& k, const R& r) {
    k.begin_object();
    write_tagged_fields(k, describe_tagged<R>(), &r);
    k.end_object();
  }
  static void diag(std::string& o, const R& r) { diag_tagged(o, describe_tagged<R>(), &r); }
};

template <class R, class A>
Result<R> read_text_impl(std::string_view text) {
  R r{};
  auto status = read_document(text, [&](Source& s) { A::read(s, r); });
  if (!status.ok()) return Error{status.error()};
  return r;
}

template <class R, class A>
Result<R> read_value_impl(const Json& value) {
  R r{};
  ValueSource src(value);
  try {
    A::read(src, r);
  } catch (ReadFailure& f) {
    return Error{std::move(f.message)};
  }
  return r;
}

template <class R, class A>
std::string text_impl(const R& r, bool pretty) {
  std::string out;
  TextSink sink(out, pretty);
  A::write(sink, r);
  return out;
}

template <class R, class A>
Json value_impl(const R& r) {
  Json out;
  ValueSink sink(out);
  A::write(sink, r);
  return out;
}

template <class R, class A>
std::string diag_impl(const R& r) {
  std::string out;
  A::diag(out, r);
  return out;
}

}  // namespace detail

template <class R>
constexpr RecordForm form_of() {
  if constexpr (requires { R::kRecordForm; }) {
    return R::kRecordForm;
  } else {
    return RecordForm::kPlain;
  }
}

template <class R>
struct AccessFor {
  using type = std::conditional_t<form_of<R>() == RecordForm::kTagged, detail::TaggedAccess<R>,
                                  std::conditional_t<form_of<R>() == RecordForm::kFlattened,
                                                     detail::FlatAccess<R>, detail::Access<R>>>;
};

template <class R>
Result<R> read_text(std::string_view text) {
  return detail::read_text_impl<R, typename AccessFor<R>::type>(text);
}
template <class R>
Result<R> read_value(const Json& value) {
  return detail::read_value_impl<R, typename AccessFor<R>::type>(value);
}
template <class R>
std::string to_compact(const R& r) {
  return detail::text_impl<R, typename AccessFor<R>::type>(r, false);
}
template <class R>
std::string to_pretty(const R& r) {
  return detail::text_impl<R, typename AccessFor<R>::type>(r, true);
}
template <class R>
Json to_value(const R& r) {
  return detail::value_impl<R, typename AccessFor<R>::type>(r);
}
template <class R>
std::string to_diagnostic(const R& r) {
  return detail::diag_impl<R, typename AccessFor<R>::type>(r);
}

// Instantiates the entry points of record.h for R in this translation unit.
#define BRINDLEX_RECORD(R)                           \
  template Result<R> read_text<R>(std::string_view); \
  template Result<R> read_value<R>(const Json&);     \
  template std::string to_compact<R>(const R&);      \
  template std::string to_pretty<R>(const R&);       \
  template Json to_value<R>(const R&);               \
  template std::string to_diagnostic<R>(const R&);

}  // namespace brindlex::records
