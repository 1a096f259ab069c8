#pragma once
// The token agents present to the MCP server and the REST API, as
// `Authorization: Bearer <token>` or as the query key `token`. It is random,
// made the first time it is needed, and kept in a file that only the user can
// read (the settings file beside it is readable by anyone who can read the
// folder). rotate() replaces it; a server checks every request against the
// token of that moment, so a rotation takes effect at once.
//
//   McpToken token(app_data_dir / McpToken::kFileName);
//   auto t = token.get();          // reads or makes it; error: why it cannot be kept
//   bool ok = token.matches(presented);
//
// Thread rules: every member may be called from any thread.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "records/result.h"

namespace brindlex::mcp {

class McpToken {
 public:
  static constexpr const char* kFileName = "mcp-token";

  explicit McpToken(std::filesystem::path file);

  // The token. The first call reads the file; a missing or unusable file
  // (not a token, readable by others) gets a new token. Error: "Failed to
  // keep the MCP token: {reason}".
  Result<std::string> get();
  // A new token replaces the old one, in memory and in the file.
  Result<std::string> rotate();
  // Whether `candidate` is the current token; false when there is none.
  bool matches(std::string_view candidate);

  const std::filesystem::path& file() const { return file_; }

 private:
  Result<std::string> save_new_locked();

  std::filesystem::path file_;
  std::mutex mu_;
  std::optional<std::string> token_;  // guarded by mu_
  std::string last_failure_;          // why the last save failed, "" after one that did not
};

}  // namespace brindlex::mcp
