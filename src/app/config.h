#pragma once
// The application configuration, compiled in and fixed for the process's
// life: the product identity, the main window the desktop shell creates at
// start, the content security policy of every page, the window permissions
// and the updater's endpoint and key.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/permissions.h"

namespace brindlex::app {

// The one version of this program: --version, the app commands and the updater.
inline constexpr const char* kVersion = "1.0.3";

struct Identity {
  std::string_view name;
  std::string_view version;  // a semantic version
  std::string_view identifier;
  std::string_view description;
  std::string_view company;
};

// The one window the shell creates at start; every other window is opened at
// run time. Sizes are logical pixels.
struct MainWindowEntry {
  std::string_view label;
  std::string_view title;
  std::string_view page;
  double width;
  double height;
  bool centered;
  bool resizable;
  bool maximizable;
  bool minimizable;
  bool closable;
  bool decorated;
  bool visible;
  bool focused;
  bool fullscreen;
  bool maximized;
};

// Where the updater looks and which key it trusts; both empty when updates
// are not configured.
struct UpdateSettings {
  std::string endpoint;
  std::string pubkey;
  std::string ca_file;  // an extra trusted CA (PEM), for tests; empty: none
};

const Identity& identity();
const MainWindowEntry& main_window();

// The labels every grant covers.
const std::vector<std::string>& page_labels();
// The grants: every plugin command a window may call.
const std::vector<platform::PluginGrant>& grants();
// The permission table built from the grants, once.
const platform::Permissions& permissions();

// The policy of every page, with the script hashes (each already in the
// "'sha256-…'" form) appended to script-src after 'self' and 'unsafe-inline':
// first the hashes of the script files, then those of the page's own inline
// scripts.
std::string content_security_policy(const std::vector<std::string>& global_hashes,
                                    const std::vector<std::string>& page_hashes);

// The compiled-in endpoint and key. The environment variables
// BRINDLEX_UPDATE_ENDPOINT and BRINDLEX_UPDATE_PUBKEY replace them only in a
// build whose compiled-in key is empty, so a released build trusts no key but
// its own; BRINDLEX_UPDATE_CA_FILE adds a CA either way.
UpdateSettings update_settings();
// The same rule over explicit values (the compiled-in pair and the
// environment's, nullopt when unset).
UpdateSettings update_settings_from(std::string_view built_endpoint, std::string_view built_key,
                                    std::optional<std::string> env_endpoint,
                                    std::optional<std::string> env_key,
                                    std::optional<std::string> env_ca);

}  // namespace brindlex::app
