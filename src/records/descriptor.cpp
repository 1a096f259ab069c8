/*
 * Reads, writes and prints records by walking descriptor tables, with the record itself passed as
 * an untyped pointer that only the table's functions cast back. Reads look at the next value's
 * kind, match keys or positions against the table and let each field's function fill its member.
 * Where a tag or a flattened enum may have its keys anywhere in an object, the other entries are
 * captured in a Held and replayed through a HeldSource, so the same functions serve live and held
 * input. A read can fail after some members are filled, so a record is usable only once the read
 * has returned.
 */
#include "records/descriptor.h"

#include <cctype>

#include "text/unicode.h"

namespace brindlex::records {

// Only ASCII capitals are changed, and each one gets its own underscore except at the very start:
// "parseURL" gives "parse_u_r_l". Field builders use the result for the diagnostic name, while the
// wire key stays as declared.
std::string snake_case(std::string_view key) {
  std::string out;
  for (char c : key) {
    if (c >= 'A' && c <= 'Z') {
      if (!out.empty()) out += '_';
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}

// The message texts are built once here from the name and the field count, so a later change to
// either must rebuild them, as as_variant does.
RecordDesc::RecordDesc(std::string n, std::vector<FieldDesc> f)
    : name(std::move(n)), fields(std::move(f)) {
  expected = "struct " + name;
  with_fields = expected + " with " + std::to_string(fields.size()) +
                (fields.size() == 1 ? " element" : " elements");
  for (const auto& field : fields) {
    if (field.flattened) has_flattened = true;
  }
}

// Changes this descriptor in place and leaves the fields alone. The "::" put into the name is what
// the diagnostic functions later search for to print the variant's short name.
RecordDesc& RecordDesc::as_variant(std::string enum_name, std::string variant) {
  name = enum_name + "::" + variant;
  expected = "struct variant " + name;
  with_fields = expected + " with " + std::to_string(fields.size()) +
                (fields.size() == 1 ? " element" : " elements");
  return *this;
}

int RecordDesc::find(std::string_view key) const {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // A flattened field has the key "" and no read function, so without this test an empty key in
    // the input would match it and call a null pointer.
    if (!fields[i].flattened && key == fields[i].key) return static_cast<int>(i);
  }
  return -1;
}

TaggedDesc::TaggedDesc(std::string n, const char* key, std::vector<VariantDesc> v,
                       std::size_t (*g)(const void*), void (*s)(void*, std::size_t))
    : name(std::move(n)), tag_key(key), variants(std::move(v)), get(g), set(s) {
  expected = "internally tagged enum " + name;
  // Tags keep the order of the variants, so an index found in one is valid in the other and is
  // also the number that get and set exchange.
  for (const auto& variant : variants) tags.push_back(variant.tag);
}

// ---------------------------------------------------------------------------
// Value kinds

void read_unsigned(Source& s, std::uint64_t& v, std::uint64_t max, const char* type_name) {
  if (s.peek() != Source::kNumber) s.fail_unexpected(type_name);
  Number n = s.read_number();
  switch (n.kind) {
    case Number::kU64:
      // The limit is that of the member's type: 300 for a u8 is above 255 and is refused here,
      // before UIntK narrows the value.
      if (n.u > max) s.fail(invalid_value(describe_number(n), type_name));
      v = n.u;
      return;
    case Number::kI64:
      s.fail(invalid_value(describe_number(n), type_name));
    case Number::kF64:
      // A number held as a float is a type error, even when its value is whole.
      s.fail(invalid_type(describe_number(n), type_name));
  }
}

void read_signed(Source& s, std::int64_t& v, std::int64_t min, std::int64_t max,
                 const char* type_name) {
  if (s.peek() != Source::kNumber) s.fail_unexpected(type_name);
  Number n = s.read_number();
  switch (n.kind) {
    case Number::kU64:
      // Compared as unsigned, because a value above the int64 range would turn negative if it were
      // cast first and could then pass. The cast of max is sound as long as max is not negative,
      // which holds for the limits IntK passes.
      if (n.u > static_cast<std::uint64_t>(max))
        s.fail(invalid_value(describe_number(n), type_name));
      v = static_cast<std::int64_t>(n.u);
      return;
    case Number::kI64:
      if (n.i < min || n.i > max) s.fail(invalid_value(describe_number(n), type_name));
      v = n.i;
      return;
    case Number::kF64:
      s.fail(invalid_type(describe_number(n), type_name));
  }
}

void UuidK::read(Source& s, T& v) {
  if (s.peek() != Source::kString) s.fail_unexpected("a UUID string");
  std::string text;
  s.read_string(text);
  auto parsed = Uuid::parse(text);
  if (!parsed.ok()) s.fail("UUID parsing failed: " + parsed.error());
  v = *parsed;
}

void TimestampK::read(Source& s, T& v) {
  if (s.peek() != Source::kString) s.fail_unexpected("an RFC 3339 formatted date and time string");
  std::string text;
  s.read_string(text);
  auto parsed = Timestamp::parse_rfc3339(text);
  if (!parsed.ok()) s.fail(parsed.error());
  v = *parsed;
}

// ---------------------------------------------------------------------------
// Reading

namespace {

std::string missing(std::string_view key) {
  return "missing field `" + std::string(key) + "`";
}

// Takes the keys in whatever order they come and settles absent fields only after the object has
// ended. A duplicate or a bad value is therefore reported before a missing field, and missing
// fields are reported in declaration order.
void read_object_form(Source& src, const RecordDesc& d, void* record) {
  src.begin_object();
  std::vector<bool> seen(d.fields.size(), false);
  Held leftovers;
  leftovers.kind = Held::kMap;
  std::string key;
  while (src.next_key(key)) {
    int f = d.find(key);
    if (f >= 0) {
      // Tested before the value is read, so a repeated key is reported as such even if its second
      // value is also wrong. Unknown keys are not tracked and may repeat.
      if (seen[static_cast<std::size_t>(f)]) src.fail_duplicate(key);
      src.value_follows();
      d.fields[static_cast<std::size_t>(f)].read(src, record);
      seen[static_cast<std::size_t>(f)] = true;
    } else if (d.has_flattened) {
      // Kept, in the order met and with repeats, for the flattened part.
      src.value_follows();
      leftovers.keys.push_back(key);
      src.capture(leftovers.items.emplace_back());
    } else {
      src.value_follows();
      src.skip_value();
    }
  }
  src.end_object();
  for (std::size_t i = 0; i < d.fields.size(); ++i) {
    const FieldDesc& field = d.fields[i];
    if (field.flattened) {
      // Each flattened field replays the leftovers from their start. Keys that the chosen variant
      // does not know are skipped there, just as unknown keys are skipped in a plain record.
      HeldSource held(leftovers);
      read_tagged(held, *field.flattened(), field.member(record));
    } else if (!seen[i]) {
      // Optional and defaulted fields both go on to reset, which overwrites whatever the record
      // held before.
      if (field.mode == FieldDesc::kRequired) src.fail(missing(field.key));
      field.reset(record);
    }
  }
}

// Elements are matched to fields by position. With two required fields and the input [1], the
// second round finds no element and fails with length 1 against "with 2 elements".
void read_array_form(Source& src, const RecordDesc& d, void* record) {
  src.begin_array();
  bool ended = false;
  for (std::size_t i = 0; i < d.fields.size(); ++i) {
    const FieldDesc& field = d.fields[i];
    if (!ended && src.next_element()) {
      field.read(src, record);
      continue;
    }
    // Once the end has been seen, next_element is not asked again, and each remaining field must
    // allow the array to stop before it.
    ended = true;
    if (!field.array_may_end) {
      src.end_array();
      src.fail(invalid_length(i, d.with_fields));
    }
    field.reset(record);
  }
  if (ended) {
    src.end_array();
  } else {
    // Reached when each field got an element. The end of the array has not been looked for yet, so
    // this call gets the field count to finish with.
    src.end_record_array(d.fields.size());
  }
}

std::size_t read_tag(Source& src, const TaggedDesc& d) {
  Source::Kind k = src.peek();
  if (k == Source::kString) {
    std::string name;
    src.read_string(name);
    for (std::size_t i = 0; i < d.tags.size(); ++i) {
      if (name == d.tags[i]) return i;
    }
    src.fail("unknown variant `" + name + "`, expected " +
             expected_names(EnumNames{d.tags.data(), d.tags.size()}));
  }
  // A number stands for the variant's position, where the source permits it. With three tags, 2
  // picks the last one and 3 is refused.
  if (k == Source::kNumber && src.tag_index_allowed()) {
    Number n = src.read_number();
    if (n.kind == Number::kU64) {
      if (n.u < d.tags.size()) return static_cast<std::size_t>(n.u);
      src.fail(invalid_value(describe_number(n),
                             "variant index 0 <= i < " + std::to_string(d.tags.size())));
    }
    src.fail(invalid_type(describe_number(n), "variant identifier"));
  }
  src.fail_unexpected("variant identifier");
}

}  // namespace

void read_record(Source& src, const RecordDesc& d, void* record) {
  Source::Kind k = src.peek();
  if (k == Source::kObject) {
    read_object_form(src, d, record);
  } else if (k == Source::kArray && !d.has_flattened) {
    // The array form has no keys, and a flattened enum needs them, so records with such a field
    // accept objects only.
    read_array_form(src, d, record);
  } else {
    src.fail_unexpected(d.expected);
  }
}

void read_tagged(Source& src, const TaggedDesc& d, void* record) {
  Source::Kind k = src.peek();
  // The variant count is one past the last valid index and means that no tag has been read yet.
  // The duplicate and missing checks both rely on it.
  std::size_t tag = d.variants.size();
  Held rest;
  std::string missing_tag = missing(d.tag_key);
  if (k == Source::kObject) {
    // The tag may stand anywhere; everything else waits until it is known.
    rest.kind = Held::kMap;
    src.begin_object();
    std::string key;
    while (src.next_key(key)) {
      if (key == d.tag_key) {
        if (tag != d.variants.size()) src.fail_duplicate(key);
        src.value_follows();
        tag = read_tag(src, d);
      } else {
        src.value_follows();
        rest.keys.push_back(key);
        src.capture(rest.items.emplace_back());
      }
    }
    src.end_object();
    if (tag == d.variants.size()) src.fail(missing_tag);
  } else if (k == Source::kArray) {
    rest.kind = Held::kSeq;
    src.begin_array();
    if (!src.next_element()) {
      src.end_array();
      src.fail(missing_tag);
    }
    // The tag is taken out of the sequence, so the variant's fields count from the element after
    // it: in ["json", 5] the 5 goes to field 0.
    tag = read_tag(src, d);
    while (src.next_element()) src.capture(rest.items.emplace_back());
    src.end_array();
  } else {
    src.fail_unexpected(d.expected);
  }
  // The variant is chosen before its fields are read, since they are read into this same record.
  d.set(record, tag);
  const RecordDesc& variant = d.variants[tag].record;
  if (variant.fields.empty()) return;  // a variant without fields ignores the rest
  // The held kind decides the form: a map is read by key and a sequence by position.
  HeldSource held(rest);
  read_record(held, variant, record);
}

// ---------------------------------------------------------------------------
// Writing

void write_fields(Sink& sink, const RecordDesc& d, const void* record) {
  // Writes no braces, so that a flattened enum can place its tag and fields inside the object its
  // parent has already opened.
  for (const FieldDesc& field : d.fields) {
    if (field.flattened) {
      write_tagged_fields(sink, *field.flattened(), field.cmember(record));
      continue;
    }
    // Only fields built by optional can answer true here; for other kinds is_none returns false
    // and the flag has no effect.
    if (field.omit_when_none && field.is_none(record)) continue;
    sink.key(field.key);
    field.write(sink, record);
  }
}

void write_record(Sink& sink, const RecordDesc& d, const void* record) {
  sink.begin_object();
  write_fields(sink, d, record);
  sink.end_object();
}

void write_tagged_fields(Sink& sink, const TaggedDesc& d, const void* record) {
  std::size_t tag = d.get(record);
  sink.key(d.tag_key);
  sink.string(d.variants[tag].tag);
  write_fields(sink, d.variants[tag].record, record);
}

void write_tagged(Sink& sink, const TaggedDesc& d, const void* record) {
  sink.begin_object();
  write_tagged_fields(sink, d, record);
  sink.end_object();
}

// ---------------------------------------------------------------------------
// Diagnostic form: Name { field: value, ... }

const char* path_text_problem(std::string_view path) {
  // NUL is a valid UTF-8 character, so the check below would let it through. A path with both
  // problems reports this one.
  if (path.find('\0') != std::string_view::npos) return kPathWithNul;
  if (!text::is_valid_utf8(path)) return kPathNotUtf8;
  return nullptr;
}

void diag_string(std::string& out, std::string_view s) {
  // describe_string renders `string "..."`; keep only the quoted part.
  out += describe_string(s).substr(7);
}

namespace {

// The name is passed separately because variants print a shorter one than their descriptor holds.
// Unlike writing, this form shows empty optional fields too, as None.
void diag_fields(std::string& out, const std::string& name, const RecordDesc& d,
                 const void* record) {
  out += name;
  if (d.fields.empty()) return;
  out += " { ";
  bool first = true;
  for (const FieldDesc& field : d.fields) {
    if (!first) out += ", ";
    first = false;
    out += field.diag_name;
    out += ": ";
    if (field.flattened) {
      diag_tagged(out, *field.flattened(), field.cmember(record));
    } else if (field.secret) {
      // Shows whether an optional secret is present but not its value. A required secret prints as
      // redacted even when it is an empty string.
      out += field.is_none(record) ? "None" : "\"[redacted]\"";
    } else {
      field.diag(out, record);
    }
  }
  out += " }";
}

}  // namespace

void diag_record(std::string& out, const RecordDesc& d, const void* record) {
  diag_fields(out, d.name, d, record);
}

void diag_tagged(std::string& out, const TaggedDesc& d, const void* record) {
  const RecordDesc& variant = d.variants[d.get(record)].record;
  // The variant's diagnostic name is the part after "Enum::".
  std::string name = variant.name.substr(variant.name.rfind(':') + 1);
  diag_fields(out, name, variant, record);
}

}  // namespace brindlex::records

namespace brindlex::records {

ExternalDesc::ExternalDesc(std::string n, std::vector<ExternalVariant> v,
                           std::size_t (*g)(const void*), void (*s)(void*, std::size_t))
    : name(std::move(n)), variants(std::move(v)), get(g), set(s) {
  for (const auto& variant : variants) names.push_back(variant.name);
}

namespace {

std::size_t external_index(Source& src, const ExternalDesc& d, const std::string& name) {
  for (std::size_t i = 0; i < d.names.size(); ++i) {
    if (name == d.names[i]) return i;
  }
  src.fail("unknown variant `" + name + "`, expected " +
           expected_names(EnumNames{d.names.data(), d.names.size()}));
}

}  // namespace

void read_external(Source& src, const ExternalDesc& d, void* record) {
  const Source::Kind k = src.peek();
  std::string name;
  if (k == Source::kString) {
    src.read_string(name);
    const std::size_t i = external_index(src, d, name);
    // A variant with a record cannot be given by its bare name, even if its fields all have
    // defaults.
    if (d.variants[i].body) src.fail(invalid_type("unit variant", "struct variant"));
    d.set(record, i);
    return;
  }
  if (k != Source::kObject) src.fail_unexpected("enum " + d.name);
  src.begin_object();
  if (!src.next_key(name)) src.fail(invalid_value("map", "map with a single key"));
  const std::size_t i = external_index(src, d, name);
  src.value_follows();
  // The body is read into the record before set is called below, the reverse of read_tagged, so
  // set must not clear members that the body has filled.
  if (const RecordDesc* body = d.variants[i].body) {
    read_record(src, *body, record);
  } else {
    if (src.peek() != Source::kNull) src.fail_unexpected("unit");
    src.read_null();
  }
  std::string extra;
  // A second key is refused whatever its name, so {"a":null,"b":null} fails even when both are
  // unit variants.
  if (src.next_key(extra)) src.fail(invalid_value("map", "map with a single key"));
  src.end_object();
  d.set(record, i);
}

// A unit variant is written as a plain string, although reading also accepts the object form with
// null.
void write_external(Sink& sink, const ExternalDesc& d, const void* record) {
  const ExternalVariant& v = d.variants[d.get(record)];
  if (!v.body) {
    sink.string(v.name);
    return;
  }
  sink.begin_object();
  sink.key(v.name);
  write_record(sink, *v.body, record);
  sink.end_object();
}

// A unit variant has no descriptor to take a name from, so its wire name is printed with the first
// letter raised: "line" gives "Line".
void diag_external(std::string& out, const ExternalDesc& d, const void* record) {
  const ExternalVariant& v = d.variants[d.get(record)];
  if (!v.body) {
    std::string name = v.name;
    if (!name.empty())
      name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    out += name;
    return;
  }
  // Keeps what follows the last colon, so "Shape::Box" prints as "Box". A name without a colon is
  // kept whole, because the failed search plus one wraps to 0.
  diag_fields(out, v.body->name.substr(v.body->name.rfind(':') + 1), *v.body, record);
}

}  // namespace brindlex::records
