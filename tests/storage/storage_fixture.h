// A temporary HOME and XDG_DATA_HOME per test, and small record builders.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "records/library.h"

namespace brindlex::storage::testing {

namespace fs = std::filesystem;

// Gives each test its own root folder and points HOME and XDG_DATA_HOME into it, so stores opened
// by a test never reach the user's real data. SetUp saves both variables before changing them, and
// TearDown deletes the root and puts them back. The builders below fill records with one fixed
// time, so tests can tell a kept stamp from a renewed one.
class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    save_env("HOME", home_);
    save_env("XDG_DATA_HOME", xdg_);
    // mkdtemp overwrites the X characters in place, so it needs a writable string, which
    // afterwards holds the real path.
    std::string tmpl = (fs::temp_directory_path() / "brindlex-storage-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    fs::create_directories(root_ / "home");
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "xdg").c_str(), 1);
  }
  void TearDown() override {
    // The error_code form does not throw on a failed delete, so the variables are still restored.
    std::error_code ec;
    fs::remove_all(root_, ec);
    restore_env("HOME", home_);
    restore_env("XDG_DATA_HOME", xdg_);
  }

  // Must match the path the stores work out from XDG_DATA_HOME, since open_library is called
  // without a folder.
  fs::path data() const { return root_ / "xdg" / "corvath" / "brindlex" / "data"; }
  const fs::path& root() const { return root_; }

  // Makes the parents first, so a file can be planted before a store has created its folder.
  static void write_file(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  // A file that cannot be opened reads as an empty string, not as an error.
  static std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  // An unset variable leaves the slot empty, so restoring unsets it again instead of setting it to
  // an empty text.
  static void save_env(const char* name, std::optional<std::string>& slot) {
    const char* v = ::getenv(name);
    if (v != nullptr) slot = v;
  }
  static void restore_env(const char* name, const std::optional<std::string>& slot) {
    if (slot) {
      ::setenv(name, slot->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  fs::path root_;
  std::optional<std::string> home_, xdg_;
};

inline records::Uuid uuid(const char* text) {
  return records::Uuid::parse(text).value();
}

inline records::Timestamp fixed_time() {
  return records::Timestamp::parse_rfc3339("2024-01-15T10:30:00Z").value();
}

inline records::LogProcessor processor(const char* id, std::string name, bool built_in = false) {
  records::LogProcessor p;
  p.id = uuid(id);
  p.name = std::move(name);
  p.is_built_in = built_in;
  p.created_at = p.updated_at = fixed_time();
  return p;
}

inline records::PipelineTemplate pipeline(const char* id, std::string name, bool built_in = false) {
  records::PipelineTemplate p;
  p.id = uuid(id);
  p.name = std::move(name);
  p.is_built_in = built_in;
  p.created_at = p.updated_at = fixed_time();
  return p;
}

inline records::GrokPatternPack pack(const char* id, std::string name, bool built_in = false) {
  records::GrokPatternPack p;
  p.id = uuid(id);
  p.name = std::move(name);
  p.category = "Test";
  p.patterns = {{"WORDS", "%{WORD}+"}};
  p.is_built_in = built_in;
  p.created_at = p.updated_at = fixed_time();
  return p;
}

}  // namespace brindlex::storage::testing
