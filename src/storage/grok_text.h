#pragma once
// Reading grok-pack text files (".grok"): comment lines, of which
// "Pack:"/"Name:" and "Description:" headers name and describe the pack, and
// one `NAME pattern` line per named sub-pattern. Other lines are skipped.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/library.h"
#include "records/result.h"

namespace brindlex::storage {

struct GrokFileContents {
  std::string name;                        // last name header, else from the file name
  std::optional<std::string> description;  // last description header
  std::vector<records::NamedPattern> patterns;
  friend bool operator==(const GrokFileContents&, const GrokFileContents&) = default;
};

// Reads the text of a ".grok" file. `file_name` (the last component of the
// file's path) names the pack when the text has no name header: every
// trailing ".grok" removed, each "_" and "-" turned into a blank. One leading
// byte-order mark is skipped. Never fails.
GrokFileContents parse_grok_file(std::string_view text, std::string_view file_name);

// The largest ".grok" file read_grok_file accepts.
inline constexpr std::size_t kMaxGrokFileBytes = 16u * 1024u * 1024u;

// Reads the whole ".grok" file at `path` for an import. Only a regular file
// (links followed) of at most kMaxGrokFileBytes holding valid UTF-8 is
// accepted; every other case fails with "Failed to read grok file at {path}",
// `path` exactly as given.
Result<std::string> read_grok_file(std::string_view path);

// The file name an import hands to parse_grok_file: the last component of
// `path`, or "imported" when the path has none.
std::string grok_import_file_name(std::string_view path);

}  // namespace brindlex::storage
