#pragma once
// The update manifest the updater fetches:
//
//   {"version": "1.0.4", "notes": "…", "pub_date": "2026-12-01T10:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://…", "signature": "…"}}}
//
// `signature` is the base64 of the package's minisign signature text.

#include <optional>
#include <string>

#include "records/json.h"
#include "records/record.h"

namespace brindlex::records {

struct UpdatePlatform {
  std::string url;
  std::string signature;
};

struct UpdateManifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  Json platforms;  // platform key -> UpdatePlatform
};

}  // namespace brindlex::records
