#pragma once
// Helpers for the parser tests: an exact text form of a JSON value that
// shows every number's kind (u7, i-7, f1000), so that tables can tell 1000
// from 1000.0 and 0 from -0.0, which JSON equality does not.

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

namespace brindlex::testing {

inline std::string describe(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    case nlohmann::json::value_t::number_unsigned:
      return "u" + std::to_string(v.get<std::uint64_t>());
    case nlohmann::json::value_t::number_integer:
      return "i" + std::to_string(v.get<std::int64_t>());
    case nlohmann::json::value_t::number_float: {
      char buf[40];
      std::snprintf(buf, sizeof buf, "f%.17g", v.get<double>());
      return buf;
    }
    case nlohmann::json::value_t::string: {
      std::string out = "'";
      out += v.get<std::string>();
      out += "'";
      return out;
    }
    case nlohmann::json::value_t::array: {
      std::string out = "[";
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ",";
        first = false;
        out += describe(e);
      }
      return out + "]";
    }
    case nlohmann::json::value_t::object: {
      std::string out = "{";
      bool first = true;
      for (const auto& [k, e] : v.items()) {
        if (!first) out += ",";
        first = false;
        out += k + ":" + describe(e);
      }
      return out + "}";
    }
    default:
      return "?";
  }
}

}  // namespace brindlex::testing
