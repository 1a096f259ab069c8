/*
 * Decides calls from a table that maps each plugin command's key to the window labels it is
 * granted to. The constructor fills the table once, and admit combines the name test, the lookup
 * and the caller's `served` flag into one verdict.
 */
#include "platform/permissions.h"

namespace brindlex::platform {

bool is_plugin_command(std::string_view key) {
  return key.starts_with("plugin:");
}

std::string not_allowed_text(std::string_view key, std::string_view label) {
  return "command " + std::string(key) + " not allowed for window " + std::string(label);
}

std::string not_available_text(std::string_view key) {
  return std::string(key) + " is not available in this build";
}

Permissions::Permissions(const std::vector<PluginGrant>& grants) {
  for (const auto& g : grants)
    for (const auto& command : g.commands) {
      // Grants naming the same command merge their labels: plugin "a" with command "b" always
      // lands under "plugin:a|b".
      auto& labels = grants_["plugin:" + g.plugin + "|" + command];
      labels.insert(g.labels.begin(), g.labels.end());
    }
}

bool Permissions::granted(std::string_view key, std::string_view label) const {
  auto it = grants_.find(key);
  return it != grants_.end() && it->second.contains(label);
}

Status Permissions::admit(std::string_view key, std::string_view label, bool served) const {
  if (!is_plugin_command(key)) return ok_status();
  // The grant is tested before `served`, so a window without a grant gets the same refusal whether
  // or not the command is served.
  if (!granted(key, label)) return Error{not_allowed_text(key, label)};
  if (!served) return Error{not_available_text(key)};
  return ok_status();
}

std::vector<std::string> Permissions::keys() const {
  std::vector<std::string> out;
  out.reserve(grants_.size());
  for (const auto& [key, labels] : grants_) out.push_back(key);
  return out;
}

}  // namespace brindlex::platform
