// Reading ".grok" texts: headers, pattern lines, line ends, names made from
// file names, and the file read of an import.

#include "storage/grok_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace brindlex::storage {
namespace {

using records::NamedPattern;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Feeds short texts to the grok parser and compares the name, description and patterns it returns,
// then reads real files from a temporary folder to check which ones an import accepts. Parsing
// always yields a result: lines that do not fit are skipped, and the pack name falls back to the
// file name. Reading is the step that can fail, and it reports one message for each kind of
// refusal. The last test covers how a path is cut down to the file name recorded for an import.
NamedPattern np(std::string name, std::string pattern) {
  return NamedPattern{std::move(name), std::move(pattern)};
}

TEST(GrokText, HeadersAndOnePatternLine) {
  auto r = parse_grok_file("# Pack: Web\n# Description: Nginx and Apache\nNGINX_HOST %{IPORHOST}\n",
                           "whatever.grok");
  EXPECT_EQ(r.name, "Web");
  EXPECT_EQ(r.description, "Nginx and Apache");
  EXPECT_THAT(r.patterns, ElementsAre(np("NGINX_HOST", "%{IPORHOST}")));
}

// Which name a text gets, given the file name "file_name.grok".
TEST(GrokText, NameHeaders) {
  struct Case {
    std::string text;
    std::string name;
  };
  // The keyword is case-sensitive and its colon must follow directly, while the number of "#" and
  // the blanks around the value are free. The last header wins, even after a pattern line. An
  // empty header still counts as given, so "# Pack:" yields "" and not the name made from the
  // file.
  const Case cases[] = {
      {"##   Name:   My  Pack  \n", "My  Pack"},
      {"#Name:X\n", "X"},
      {"# name: lower\n", "file name"},
      {"# NAME: upper\n", "file name"},
      {"# Name : spaced\n", "file name"},
      {"# # Name: X\n", "file name"},  // the blank ends the run of "#"
      {"# Pack: First\nAB x\n# Name: Second\n", "Second"},
      {"# Pack:\n", ""},
      {"# Pack: my_pack-old\n", "my_pack-old"},
      {"#\tPack:\u3000Wide\u3000\n", "Wide"},  // Unicode white space trims too
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_grok_file(c.text, "file_name.grok").name, c.name);
  }
}

TEST(GrokText, DescriptionHeaders) {
  EXPECT_EQ(parse_grok_file("AB x\n", "a.grok").description, std::nullopt);
  // A header without text gives an empty description, which differs from having no header at all.
  EXPECT_EQ(parse_grok_file("# Description:\n", "a.grok").description, "");
  EXPECT_EQ(parse_grok_file("# Description: one\n# Description: two\n", "a.grok").description,
            "two");
  // A keyword counts only at the start of the comment text.
  EXPECT_EQ(parse_grok_file("# Description: Name: x\n", "a.grok").name, "a");
}

// What one line gives: the entry, or nothing when the line is skipped.
TEST(GrokText, PatternLines) {
  struct Case {
    std::string line;
    std::optional<NamedPattern> entry;
  };
  // A name starts with a capital letter, continues with capitals, digits or "_", is at least two
  // characters long and is followed by white space. So "A x" is too short and "ABC:x" has no white
  // space after its name. The pattern is trimmed at its ends only: inner blanks stay, and "# note"
  // is part of the pattern, not a comment.
  const Case cases[] = {
      {"AB x", np("AB", "x")},
      {"NAME\t%{WORD}  %{INT}", np("NAME", "%{WORD}  %{INT}")},
      {"   SPACED_1   %{DATA}   ", np("SPACED_1", "%{DATA}")},
      {"WITH_HASH %{WORD} # note", np("WITH_HASH", "%{WORD} # note")},
      {"NBSP\u00a0%{WORD}", np("NBSP", "%{WORD}")},
      {"A x", std::nullopt},
      {"_AB x", std::nullopt},
      {"1AB x", std::nullopt},
      {"ABc x", std::nullopt},
      {"A-B x", std::nullopt},
      {"\u00c4B x", std::nullopt},
      {"ABC", std::nullopt},
      {"ABC:x", std::nullopt},
      {"lower %{WORD}", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto r = parse_grok_file(c.line + "\n", "f.grok");
    if (c.entry) {
      EXPECT_THAT(r.patterns, ElementsAre(*c.entry));
    } else {
      EXPECT_THAT(r.patterns, IsEmpty());
    }
  }
}

TEST(GrokText, RepeatedNamesKeepTheirOrder) {
  auto r = parse_grok_file("AB one\nCD two\nAB three", "f.grok");
  // Both AB entries survive; the parser neither merges nor replaces entries with equal names.
  EXPECT_THAT(r.patterns, ElementsAre(np("AB", "one"), np("CD", "two"), np("AB", "three")));
}

TEST(GrokText, LineEnds) {
  auto crlf = parse_grok_file("# Pack: P\r\nAB one\r\nCD two\r\n", "f.grok");
  auto lf = parse_grok_file("# Pack: P\nAB one\nCD two\n", "f.grok");
  EXPECT_EQ(crlf, lf);

  // Carriage returns alone do not end lines.
  auto cr = parse_grok_file("AB one\rCD two\r", "f.grok");
  // The inner carriage return stays in the pattern, while the one at the end is trimmed as white
  // space.
  EXPECT_THAT(cr.patterns, ElementsAre(np("AB", "one\rCD two")));
}

TEST(GrokText, LeadingByteOrderMarkIsSkipped) {
  auto r = parse_grok_file("\xEF\xBB\xBF# Pack: Bom\nAB x\n", "f.grok");
  EXPECT_EQ(r.name, "Bom");
  // The literal is split because a hex escape takes in all hex digits that follow: joined, "\xBF"
  // would run on into "AB". In the text above, the "#" ends the escape.
  auto first_line = parse_grok_file(
      "\xEF\xBB\xBF"
      "AB x\n",
      "f.grok");
  EXPECT_THAT(first_line.patterns, ElementsAre(np("AB", "x")));
  // Only one mark is removed.
  auto twice = parse_grok_file(
      "\xEF\xBB\xBF\xEF\xBB\xBF"
      "AB x\n",
      "f.grok");
  // The second mark stays in front of "AB", so the line no longer starts with a capital letter and
  // is skipped.
  EXPECT_THAT(twice.patterns, IsEmpty());
}

TEST(GrokText, NamesFromFileNames) {
  struct Case {
    std::string file_name;
    std::string name;
  };
  // Each "_" or "-" becomes a blank of its own, so "a__b" keeps two. The ending ".grok" is cut
  // repeatedly and only in lower case; other endings stay, and ".grok" alone leaves an empty name.
  const Case cases[] = {
      {"nginx_access-logs.grok", "nginx access logs"},
      {"a__b.grok", "a  b"},
      {"x.grok.grok", "x"},
      {"X.GROK", "X.GROK"},
      {"notes.txt", "notes.txt"},
      {".grok", ""},
  };
  for (const auto& c : cases) {
    auto r = parse_grok_file("", c.file_name);
    EXPECT_EQ(r.name, c.name) << c.file_name;
    EXPECT_FALSE(r.description.has_value());
    EXPECT_THAT(r.patterns, IsEmpty());
  }
}

// What the pack export writes comes back named after the file, with the
// exported names and trimmed patterns.
TEST(GrokText, ReadingAnExport) {
  // Four pattern lines give two entries. "BLANK " has no pattern left after trimming, and "X" is
  // too short for a name. The comment lines lack the header keywords, so the name comes from the
  // file and there is no description.
  const std::string exported =
      "# Web Servers\n# Core patterns\n# Exported from Brindlex\n\n"
      "HTTPDUSER %{EMAILADDRESS}|%{USER}\nMY_TIME   %{TIME}  \nBLANK \nX %{WORD}";
  auto r = parse_grok_file(exported, "web-servers.grok");
  EXPECT_EQ(r.name, "web servers");
  EXPECT_FALSE(r.description.has_value());
  EXPECT_THAT(r.patterns,
              ElementsAre(np("HTTPDUSER", "%{EMAILADDRESS}|%{USER}"), np("MY_TIME", "%{TIME}")));
}

// ---------------------------------------------------------------------------
// Reading the file of an import

class GrokFileRead : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep test processes that run side by side out of each
    // other's folder.
    dir_ = std::filesystem::temp_directory_path() /
           ("brindlex-grok-read-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Binary mode writes the bytes unchanged. The stream is a temporary that closes at the end of
  // its statement, so the content is in the file before the path is returned.
  std::string write(const std::string& name, const std::string& content) {
    auto path = dir_ / name;
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  std::filesystem::path dir_;
};

TEST_F(GrokFileRead, ReadsARegularUtf8File) {
  const std::string text = "\xEF\xBB\xBF# Pack: P\nAB \xC3\xA9\n";
  auto path = write("p.grok", text);
  auto read = read_grok_file(path);
  ASSERT_TRUE(read.ok()) << read.error();
  // The byte order mark is still in the text that was read; removing it is left to the parser.
  EXPECT_EQ(*read, text);

  std::filesystem::create_symlink(path, dir_ / "link.grok");
  // A link is accepted when it leads to a regular file.
  EXPECT_TRUE(read_grok_file((dir_ / "link.grok").string()).ok());
}

TEST_F(GrokFileRead, RefusesWhatIsNotAReadableRegularUtf8FileWithinTheLimit) {
  const std::string missing = (dir_ / "missing.grok").string();
  // The byte 0xFF cannot occur in UTF-8.
  const std::string invalid = write("bad.grok", "AB \xFF\n");
  const std::string folder = (dir_ / "folder.grok").string();
  std::filesystem::create_directory(folder);
  const std::string fifo = (dir_ / "fifo.grok").string();
  // Opening a FIFO for reading normally waits for a writer, and none comes here, so a reader that
  // simply opened it would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = (dir_ / "big.grok").string();
  // Growing the file fills it with zero bytes, which are valid UTF-8. Its size, one byte over the
  // limit, is therefore the only ground for refusal.
  std::filesystem::resize_file(write("big.grok", ""), kMaxGrokFileBytes + 1);

  for (const auto& path : {missing, invalid, folder, fifo, big}) {
    auto read = read_grok_file(path);
    ASSERT_FALSE(read.ok()) << path;
    EXPECT_EQ(read.error(), "Failed to read grok file at " + path);
  }

  // Exactly at the limit is fine.
  std::filesystem::resize_file(big, kMaxGrokFileBytes);
  EXPECT_TRUE(read_grok_file(big).ok());
}

TEST(GrokImportFileName, LastComponentOrImported) {
  struct Case {
    std::string path;
    std::string name;
  };
  // A slash or "/." at the end is ignored and the component before it counts. The root, an empty
  // path and a path ending in ".." name no file, so the fixed word stands in.
  const Case cases[] = {
      {"/home/u/my_patterns.grok", "my_patterns.grok"},
      {"relative.grok", "relative.grok"},
      {"/home/u/dir/", "dir"},
      {"/home/u/x.grok/.", "x.grok"},
      {"/", "imported"},
      {"", "imported"},
      {"/home/u/..", "imported"},
  };
  for (const auto& c : cases) EXPECT_EQ(grok_import_file_name(c.path), c.name) << c.path;
}

}  // namespace
}  // namespace brindlex::storage
