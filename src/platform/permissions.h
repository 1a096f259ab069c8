#pragma once
// Which window may call which plugin command. A plugin command is named
// "plugin:<plugin>|<command>"; a call is admitted only when its key has a grant
// that includes the label bound to the caller's token. The program's own
// commands (every other name) are open to every window and never checked here.

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "records/result.h"

namespace brindlex::platform {

// One plugin and the commands granted of it to a set of window labels.
struct PluginGrant {
  std::string plugin;
  std::vector<std::string> commands;
  std::vector<std::string> labels;
};

// True for a "plugin:" key.
bool is_plugin_command(std::string_view key);

// "command <key> not allowed for window <label>"
std::string not_allowed_text(std::string_view key, std::string_view label);
// "<key> is not available in this build"
std::string not_available_text(std::string_view key);

class Permissions {
 public:
  explicit Permissions(const std::vector<PluginGrant>& grants);

  // True when `key` is granted to `label` (false for every key outside the table).
  bool granted(std::string_view key, std::string_view label) const;

  // Admission of one call: a program command passes; a plugin command that is
  // not granted to `label` is refused; a granted one that this build does not
  // serve (`served` false) is reported as unavailable.
  Status admit(std::string_view key, std::string_view label, bool served) const;

  // Every granted key, sorted.
  std::vector<std::string> keys() const;

 private:
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> grants_;
};

}  // namespace brindlex::platform
