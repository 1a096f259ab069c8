#include "log_store/aggregate.h"

#include <algorithm>

namespace brindlex::log_store {

namespace {

constexpr int kMaxDepth = 3;
constexpr std::size_t kMaxValues = 100;

using Counts = std::unordered_map<std::string, std::unordered_map<std::string, std::uint64_t>>;

bool is_scalar(const Json& v) {
  return !v.is_object() && !v.is_array();
}

std::string value_text(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  return records::write_json(v);
}

class Counter {
 public:
  Counter(const HiddenFields& hidden, std::string_view message_field)
      : hidden_(hidden), message_field_(message_field) {}

  void entry(const Json& e) {
    const Json* fields = entry_fields(e);
    if (!fields) return;
    for (const auto& [name, value] : fields->get_ref<const Json::object_t&>()) {
      if (name == message_field_ || name == "msg") continue;
      if (is_scalar(value)) {
        if (!hidden_.contains(name)) bump(name, value);
        continue;
      }
      if (hidden_.contains(name)) continue;  // hides every path below it
      collect(value, name, 1);
    }
  }

  Counts& counts() { return counts_; }

 private:
  static const Json* entry_fields(const Json& e) {
    if (!e.is_object()) return nullptr;
    if (auto j = e.find("Json"); j != e.end() && j->is_object()) {
      auto v = j->find("value");
      return v != j->end() && v->is_object() ? &*v : nullptr;
    }
    if (auto s = e.find("Structured"); s != e.end() && s->is_object()) {
      auto f = s->find("fields");
      return f != s->end() && f->is_object() ? &*f : nullptr;
    }
    return nullptr;
  }

  void bump(const std::string& path, const Json& value) { ++counts_[path][value_text(value)]; }

  void leaf(const std::string& path, const Json& value) {
    if (!hidden_.contains(path)) bump(path, value);
  }

  void collect(const Json& value, const std::string& path, int depth) {
    if (depth > kMaxDepth) return;
    if (value.is_object()) {
      for (const auto& [name, member] : value.get_ref<const Json::object_t&>()) {
        std::string child = path.empty() ? name : path + "." + name;
        if (is_scalar(member))
          leaf(child, member);
        else
          collect(member, child, depth + 1);
      }
    } else if (value.is_array()) {
      if (value.empty()) return;
      const std::string child = path + "[*]";
      if (!is_scalar(value.front())) {
        collect(value.front(), child, depth + 1);
        return;
      }
      for (const Json& element : value)
        if (is_scalar(element)) leaf(child, element);
    }
  }

  const HiddenFields& hidden_;
  std::string_view message_field_;
  Counts counts_;
};

AggregatedFields finish(Counts&& counts, std::size_t n) {
  const std::size_t limit = std::min((n + 1) / 2, kMaxValues);
  AggregatedFields out;
  for (auto& [path, values] : counts) {
    if (n > 0 && values.size() > limit) continue;
    std::vector<ValueCount> list;
    list.reserve(values.size());
    for (auto& [text, count] : values) list.push_back({count, text});
    std::stable_sort(list.begin(), list.end(),
                     [](const ValueCount& a, const ValueCount& b) { return a.count > b.count; });
    out.emplace(path, std::move(list));
  }
  return out;
}

}  // namespace

AggregatedFields aggregate_entries(const std::vector<Json>& entries, const HiddenFields& hidden,
                                   std::string_view message_field) {
  Counter counter(hidden, message_field);
  for (const Json& e : entries) counter.entry(e);
  return finish(std::move(counter.counts()), entries.size());
}

AggregatedFields aggregate_entries(const std::vector<StoredPtr>& entries,
                                   const HiddenFields& hidden, std::string_view message_field) {
  Counter counter(hidden, message_field);
  // Only the "Json" and "Structured" members count, so the id may stay.
  for (const StoredPtr& e : entries) counter.entry(e->with_id());
  return finish(std::move(counter.counts()), entries.size());
}

Json aggregated_to_value(const AggregatedFields& fields) {
  Json out = Json::object();
  for (const auto& [path, list] : fields) {
    Json values = Json::array();
    for (const ValueCount& vc : list)
      values.push_back(Json{{"count", vc.count}, {"value", vc.value}});
    out[path] = std::move(values);
  }
  return out;
}

std::size_t aggregated_bytes(const AggregatedFields& fields) {
  std::size_t bytes = 0;
  for (const auto& [path, list] : fields) {
    bytes += path.size() + 64;
    for (const ValueCount& vc : list) bytes += vc.value.size() + sizeof(ValueCount);
  }
  return bytes;
}

}  // namespace brindlex::log_store
