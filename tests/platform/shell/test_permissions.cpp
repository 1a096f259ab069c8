// Admission of plugin calls by window label.

#include <gtest/gtest.h>

#include "platform/permissions.h"

namespace brindlex::platform {
namespace {

TEST(Permissions, AdmitsByTheCallersLabelAndTellsUnservedFromRefused) {
  const Permissions p({{"store", {"get", "set"}, {"main", "pipeline-config"}},
                       {"tray", {"new"}, {"main"}},
                       {"store", {"keys"}, {"pipeline-editor"}}});
  struct Case {
    const char* key;
    const char* label;
    bool served;
    const char* error;  // nullptr: admitted
  };
  const Case cases[] = {
      {"plugin:store|get", "main", true, nullptr},
      {"plugin:store|set", "pipeline-config", true, nullptr},
      {"plugin:store|get", "other", true, "command plugin:store|get not allowed for window other"},
      // A label is matched exactly, never by prefix or case.
      {"plugin:store|get", "Main", true, "command plugin:store|get not allowed for window Main"},
      {"plugin:store|get", "", true, "command plugin:store|get not allowed for window "},
      // Two grants of one plugin add up per command.
      {"plugin:store|keys", "pipeline-editor", true, nullptr},
      {"plugin:store|keys", "main", true, "command plugin:store|keys not allowed for window main"},
      // Granted but not served here.
      {"plugin:tray|new", "main", false, "plugin:tray|new is not available in this build"},
      // Not granted: refused whether served or not, before saying it is missing.
      {"plugin:tray|new", "pipeline-config", false,
       "command plugin:tray|new not allowed for window pipeline-config"},
      {"plugin:window|set_title", "main", true,
       "command plugin:window|set_title not allowed for window main"},
      {"plugin:store", "main", true, "command plugin:store not allowed for window main"},
      // The program's own commands are never checked here.
      {"get_system_info", "other", true, nullptr},
      {"no_such_command", "other", false, nullptr},
  };
  for (const auto& c : cases) {
    auto s = p.admit(c.key, c.label, c.served);
    if (c.error == nullptr) {
      EXPECT_TRUE(s.ok()) << c.key << " " << c.label << ": " << s.error();
    } else {
      ASSERT_FALSE(s.ok()) << c.key << " " << c.label;
      EXPECT_EQ(s.error(), c.error);
    }
  }
  EXPECT_EQ(p.keys(), (std::vector<std::string>{"plugin:store|get", "plugin:store|keys",
                                                "plugin:store|set", "plugin:tray|new"}));
}

}  // namespace
}  // namespace brindlex::platform
