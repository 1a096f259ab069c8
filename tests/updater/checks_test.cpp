// The updater's checks on their own: version precedence, minisign signatures
// (made by the minisign program), the ELF program check and the replacement
// of a program file.

#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

#include "platform/minisign.h"
#include "platform/program_replace.h"
#include "platform/semver.h"
#include "platform/updater.h"
#include "updater/signing.h"

namespace {

namespace fs = std::filesystem;
using namespace brindlex::platform;
using brindlex::Status;
using brindlex::testing::read_bytes;
using brindlex::testing::SigningKey;
using brindlex::testing::write_bytes;

// mkdtemp writes the random suffix over the six X's in place, so the template is a writable string
// and not `name` itself. The directory exists on return, and whoever asked for it removes it.
fs::path temp_dir(const char* name) {
  std::string tmpl = (fs::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
  return fs::path(::mkdtemp(tmpl.data()));
}

// Reduces the result of compare() to -1, 0 or 1 so that a table can hold it as a plain int. EXPECT
// is used because gtest's ASSERT macros need a function returning void.
int order(const char* a, const char* b) {
  auto va = parse_semver(a);
  auto vb = parse_semver(b);
  EXPECT_TRUE(va.ok()) << a;
  EXPECT_TRUE(vb.ok()) << b;
  auto c = compare(*va, *vb);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

TEST(SemVer, OrdersByPrecedence) {
  struct Case {
    const char* a;
    const char* b;
    int expected;  // sign of a <=> b
  };
  // Several rows are pairs that a text comparison would order the other way: "1.0.10" sorts before
  // "1.0.9" as text, and "beta.11" before "beta.2". The last row's major numbers are 2^64-1 and
  // 2^64-2, which a signed 64-bit integer cannot hold and a double cannot tell apart.
  const Case cases[] = {
      {"1.0.10", "1.0.9", 1},
      {"1.0.4", "1.0.3", 1},
      {"1.0.3", "1.0.3", 0},
      {"1.0.2", "1.0.3", -1},
      {"2.0.0", "1.99.99", 1},
      {"1.10.0", "1.9.9", 1},
      {"1.0.4-rc.1", "1.0.4", -1},  // a pre-release is below its release
      {"1.0.4-rc.1", "1.0.3", 1},   // … and above the one before
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},  // numbers below words
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},      // numbers compare as numbers
      {"1.0.0-beta.11", "1.0.0-rc.1", -1},
      {"1.0.0-rc.1", "1.0.0", -1},
      {"1.0.3+build.7", "1.0.3", 0},  // build metadata does not count
      {"v1.0.4", "1.0.4", 0},
      {"18446744073709551615.0.0", "18446744073709551614.9.9", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(order(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

TEST(SemVer, RefusesWhatIsNoVersion) {
  // Some of these sit just across a line from accepted text: a lowercase "v" prefix parses in the
  // table above while "V" does not, and 18446744073709551616 is 2^64, one more than the largest
  // major number accepted there. Leading zeros are refused in the core numbers and in a numeric
  // pre-release part ("01").
  for (const char* text : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.00.0", "1.0.0-", "1.0.0-01",
                           "1.0.0-a..b", "1.0.0+", "1.0.0-a_b", "a.b.c", "1.0.x", " 1.0.0",
                           "1.0.0 ", "1..0", "-1.0.0", "V1.0.0", "18446744073709551616.0.0"}) {
    auto v = parse_semver(text);
    ASSERT_FALSE(v.ok()) << '"' << text << '"';
    // The message quotes the input unchanged, so stray spaces as in " 1.0.0" stay visible.
    EXPECT_EQ(v.error(), std::string("invalid version \"") + text + "\"");
  }
}

// Two minisign key pairs and a data file signed by the first, in both forms.
class Minisign : public ::testing::Test {
 protected:
  // Runs once for the suite, because each key pair and each signature starts a minisign process.
  // The tests share the results and change copies of them.
  static void SetUpTestSuite() {
    dir_ = new fs::path(temp_dir("brindlex-minisign"));
    trusted_ = new SigningKey(*dir_, "trusted");
    other_ = new SigningKey(*dir_, "other");
    data_ = new std::string("the package bytes\n\x7f\x00\x01 and more");
    write_bytes(*dir_ / "data", *data_);
    // All three calls write the same data.minisig. sign() returns the file's text, so each
    // signature is in memory before the next call replaces the file.
    prehashed_ = new std::string(trusted_->sign(*dir_ / "data"));
    legacy_ = new std::string(trusted_->sign(*dir_ / "data", true));
    by_other_ = new std::string(other_->sign(*dir_ / "data"));
  }
  static void TearDownTestSuite() {
    // Needs *dir_, so it comes before the deletes.
    fs::remove_all(*dir_);
    delete dir_;
    delete trusted_;
    delete other_;
    delete data_;
    delete prehashed_;
    delete legacy_;
    delete by_other_;
  }

  // Reads the key through the same base64 setting the updater takes, so the parsed key and its id
  // come from the code under test.
  static MinisignKey key(const SigningKey& k) {
    auto read = read_minisign_key(k.pubkey_setting());
    EXPECT_TRUE(read.ok()) << read.error();
    return *read;
  }

  // The signature text's lines.
  static std::vector<std::string> lines(const std::string& text) {
    // getline drops the newlines and join() puts one after each line, so splitting and joining
    // gives back a text that ends in a newline.
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  static std::string join(const std::vector<std::string>& ls) {
    std::string out;
    for (const auto& l : ls) out += l + "\n";
    return out;
  }
  // Flips one bit of byte `at` of the base64 line `line`.
  static std::string flip(const std::string& sig, std::size_t line, std::size_t at) {
    // `line` counts from 0: 1 is the signature over the data, 3 the one over the trusted comment.
    // The bit is flipped in the decoded bytes and the line encoded again, so it stays valid base64
    // of the same length and the refusal comes from the signature check, not from parsing. `at`
    // must lie inside the decoded bytes.
    auto ls = lines(sig);
    std::string raw = brindlex::testing::from_base64(ls[line]);
    raw[at] = static_cast<char>(raw[at] ^ 1);
    ls[line] = brindlex::testing::to_base64(raw);
    return join(ls);
  }

  // Pointers, so that nothing runs minisign before SetUpTestSuite fills them; static objects would
  // be built before main.
  static inline fs::path* dir_;
  static inline SigningKey* trusted_;
  static inline SigningKey* other_;
  static inline std::string* data_;
  static inline std::string* prehashed_;
  static inline std::string* legacy_;
  static inline std::string* by_other_;
};

TEST_F(Minisign, ReadsTheKeyInBothForms) {
  auto from_file = read_minisign_key(trusted_->pubkey_setting());
  ASSERT_TRUE(from_file.ok()) << from_file.error();
  auto line = lines(read_bytes(trusted_->pub))[1];
  auto bare = read_minisign_key(line);
  ASSERT_TRUE(bare.ok()) << bare.error();
  EXPECT_EQ(bare->key, from_file->key);
  EXPECT_EQ(bare->key_id, from_file->key_id);
  // minisign names the key by the id it prints in the comment.
  EXPECT_TRUE(lines(read_bytes(trusted_->pub))[0].ends_with(" " + key_id_text(from_file->key_id)))
      << lines(read_bytes(trusted_->pub))[0];
  // … which it writes as a number, little-endian, without leading zeros.
  EXPECT_EQ(key_id_text({0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0x0F}), "FCDAB8967452301");
  // Byte 0 is the lowest, so this is the number 0x10: the seven zero bytes above it vanish while
  // its own last zero stays.
  EXPECT_EQ(key_id_text({0x10, 0, 0, 0, 0, 0, 0, 0}), "10");
  for (const char* bad : {"", "not base64!", "dW50cnVzdGVkIGNvbW1lbnQ6IHgKeHh4eAo="})
    EXPECT_FALSE(read_minisign_key(bad).ok()) << bad;
}

TEST_F(Minisign, AcceptsOnlyTheTrustedKeysSignatureOverTheSameBytes) {
  using brindlex::testing::to_base64;
  // The cases below hold pointers to these two keys, so both must live until the loop ends.
  const MinisignKey trusted = key(*trusted_);
  const MinisignKey other = key(*other_);
  std::string changed = *data_;
  // Byte 3 is the space after "the"; 0x20 ^ 0x20 turns it into NUL. The length stays the same and
  // one byte differs.
  changed[3] = static_cast<char>(changed[3] ^ 0x20);
  auto comment_changed = lines(*prehashed_);
  // The signature over the data does not cover this line, so it still matches; the second
  // signature, on the last line, is what must catch the change.
  comment_changed[2] = "trusted comment: timestamp:2 file:package";
  // The other key's signature carrying the trusted key's id: the id alone
  // must not pass.
  auto forged = lines(*by_other_);
  {
    std::string raw = brindlex::testing::from_base64(forged[1]);
    // The decoded line starts with two algorithm bytes, then the 8-byte key id, then the
    // signature, hence the offset of 2.
    std::copy(trusted.key_id.begin(), trusted.key_id.end(), raw.begin() + 2);
    forged[1] = to_base64(raw);
  }
  auto unknown = lines(*prehashed_);
  {
    std::string raw = brindlex::testing::from_base64(unknown[1]);
    // The second of the two algorithm bytes. The first stays 'E', which gives the "EX" in the
    // expected message.
    raw[1] = 'X';
    unknown[1] = to_base64(raw);
  }

  struct Case {
    const char* what;
    std::string data;
    std::string signature;  // the signature file's text
    const MinisignKey* key;
    std::string error;  // empty: accepted
  };
  // The exact message shows which check refused. A foreign key id is named as such, but once the
  // id is forged the same signature has to fail on the bytes. The trusted comment rows keep a good
  // signature over the data, so their message shows that the second signature was checked too.
  const Case cases[] = {
      {"prehashed", *data_, *prehashed_, &trusted, ""},
      {"legacy", *data_, *legacy_, &trusted, ""},
      {"another key", *data_, *by_other_, &trusted,
       "the signature was made with key " + key_id_text(other.key_id) + ", not the trusted key " +
           key_id_text(trusted.key_id)},
      {"one changed byte", changed, *prehashed_, &trusted,
       "the signature does not match the package"},
      {"one changed byte, legacy", changed, *legacy_, &trusted,
       "the signature does not match the package"},
      {"bad signature", *data_, flip(*prehashed_, 1, 20), &trusted,
       "the signature does not match the package"},
      {"forged key id", *data_, join(forged), &trusted, "the signature does not match the package"},
      {"changed trusted comment", *data_, join(comment_changed), &trusted,
       "the trusted comment's signature does not match"},
      {"bad global signature", *data_, flip(*prehashed_, 3, 5), &trusted,
       "the trusted comment's signature does not match"},
      {"unknown algorithm", *data_, join(unknown), &trusted, "unknown signature algorithm \"EX\""},
      {"no trusted comment", *data_, join({lines(*prehashed_)[0], lines(*prehashed_)[1]}), &trusted,
       "the signature is not a minisign signature"},
      {"other text", *data_, "hello\n", &trusted, "the signature is not a minisign signature"},
  };
  for (const auto& c : cases) {
    // The updater takes the whole signature file as base64, so the text is encoded once more here,
    // around lines that hold base64 themselves.
    auto verified = verify_minisign(c.data, to_base64(c.signature), *c.key);
    if (c.error.empty()) {
      ASSERT_TRUE(verified.ok()) << c.what << ": " << verified.error();
      // What the signature vouches for besides the bytes.
      EXPECT_EQ(*verified, "timestamp:1 file:package version:1.0.4") << c.what;
    } else {
      ASSERT_FALSE(verified.ok()) << c.what;
      EXPECT_EQ(verified.error(), c.error) << c.what;
    }
  }
  // Passed without to_base64, so the outer decoding is what fails.
  EXPECT_EQ(verify_minisign(*data_, "%%%", trusted).error(), "the signature is not base64");
}

// The version a package is comes from its signature, never from the
// manifest alone: an old release served as "9.9.9" is refused.
TEST(SignedVersion, MustEqualTheOfferAndBeNewerThanTheRunningProgram) {
  const std::string no_version = kUnversionedPackage;
  auto mismatch = [](const char* v, const char* m) {
    return std::string("Update refused: the package's signed version ") + v +
           " does not match the offered " + m;
  };
  struct Case {
    const char* comment;
    const char* offered;
    const char* running;
    std::string error;  // empty: accepted
  };
  // The fields of the comment are split by spaces or tabs, and "version:" counts just at the start
  // of a field: "file:version:1.0.4" names no version. An empty "version:" is a mismatch, not a
  // missing version. 1.0.2 offered as 9.9.9 over 1.0.3 breaks both rules and reports the mismatch,
  // so the offer is compared before the running version.
  const Case cases[] = {
      {"timestamp:1 file:brindlex version:1.0.4", "1.0.4", "1.0.3", ""},
      {"version:1.0.4", "v1.0.4", "1.0.3", ""},
      {"timestamp:1\tversion:2.0.0-rc.1\tfile:x", "2.0.0-rc.1", "1.9.9", ""},
      // An old release offered under a newer number.
      {"timestamp:1 file:brindlex version:1.0.2", "9.9.9", "1.0.3", mismatch("1.0.2", "9.9.9")},
      {"version:1.0.4", "1.0.5", "1.0.3", mismatch("1.0.4", "1.0.5")},
      {"version:1.0.4-rc.1", "1.0.4", "1.0.3", mismatch("1.0.4-rc.1", "1.0.4")},
      {"version:latest", "1.0.4", "1.0.3", mismatch("latest", "1.0.4")},
      {"version:", "1.0.4", "1.0.3", mismatch("", "1.0.4")},
      // The offer and the signature agree, but on the running version.
      {"version:1.0.3", "1.0.3", "1.0.3",
       "Update refused: the package's signed version 1.0.3 is not newer than the running 1.0.3"},
      {"version:1.0.2", "1.0.2", "1.0.3",
       "Update refused: the package's signed version 1.0.2 is not newer than the running 1.0.3"},
      // No version, or two: the package does not say what it is.
      {"timestamp:1 file:package", "1.0.4", "1.0.3", no_version},
      {"", "1.0.4", "1.0.3", no_version},
      {"file:version:1.0.4", "1.0.4", "1.0.3", no_version},
      {"version:1.0.4 version:1.0.2", "1.0.4", "1.0.3", no_version},
  };
  for (const auto& c : cases) {
    auto checked = check_signed_version(c.comment, c.offered, c.running);
    if (c.error.empty()) {
      EXPECT_TRUE(checked.ok()) << c.comment << ": " << checked.error();
    } else {
      ASSERT_FALSE(checked.ok()) << c.comment;
      EXPECT_EQ(checked.error(), c.error) << c.comment;
    }
  }
}

// An ELF header for this machine, from this test program's own file.
std::string own_program() {
  // /proc/self/exe leads to the running binary, so the bytes fit whatever machine the tests were
  // built for.
  return read_bytes("/proc/self/exe");
}

TEST(ProgramCheck, AcceptsOnlyAnElfProgramForThisMachine) {
  const std::string elf = own_program();
  // Writes a 16-bit header field at byte offset `at`; e_type and e_machine both have that width.
  // The first 4096 bytes hold the whole 64-byte ELF header, which is what these refusals depend
  // on. memcpy keeps the machine's own byte order, which the header uses as well.
  auto patched = [&](std::size_t at, std::uint16_t value) {
    std::string s = elf.substr(0, 4096);
    std::memcpy(s.data() + at, &value, sizeof value);
    return s;
  };
  std::string wrong_class = elf.substr(0, 4096);
  // Class and byte order are single bytes of e_ident, so they are set directly and not through
  // patched(), which would overwrite the neighbouring byte.
  wrong_class[EI_CLASS] = ELFCLASS32;
  std::string wrong_order = elf.substr(0, 4096);
  wrong_order[EI_DATA] = ELFDATA2MSB;
#if defined(__aarch64__)
  // Must differ from the machine the test is built for, or the "another machine" row would be
  // accepted.
  const std::uint16_t other_machine = EM_X86_64;
#else
  const std::uint16_t other_machine = EM_AARCH64;
#endif
  struct Case {
    const char* what;
    std::string bytes;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"this program", elf, ""},
      {"a shell script", "#!/bin/sh\necho new\n", "The update package is not an ELF program"},
      {"a truncated header", elf.substr(0, 10), "The update package is not an ELF program"},
      {"empty", "", "The update package is not an ELF program"},
      {"other class", wrong_class, "The update package is not a program for this machine"},
      {"other byte order", wrong_order, "The update package is not a program for this machine"},
      {"an object file", patched(offsetof(Elf64_Ehdr, e_type), ET_REL),
       "The update package is not a program for this machine (not an executable)"},
      {"another machine", patched(offsetof(Elf64_Ehdr, e_machine), other_machine),
       "The update package is not a program for this machine (not for "},
  };
  for (const auto& c : cases) {
    auto checked = check_program_bytes(c.bytes);
    if (c.error.empty()) {
      EXPECT_TRUE(checked.ok()) << c.what << ": " << checked.error();
    } else {
      ASSERT_FALSE(checked.ok()) << c.what;
      // Compares the beginning, because the "not for " message goes on with text that depends on
      // the machine.
      EXPECT_TRUE(checked.error().starts_with(c.error)) << c.what << ": " << checked.error();
    }
  }
}

class Replace : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_dir("brindlex-replace");
    target_ = dir_ / "brindlex";
    // The mode is set by chmod afterwards because a new file's mode depends on the umask. 0751 is
    // not what plain creation gives, so a replacement that fails to carry it over shows.
    write_bytes(target_, "old program");
    ::chmod(target_.c_str(), 0751);
    write_bytes(dir_ / "neighbour", "stays");
    dpkg_ = dir_ / "dpkg-info";
    fs::create_directory(dpkg_);
    write_bytes(dpkg_ / "other.list", "/usr/bin/other\n");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Sorted, since directory_iterator promises no order. Comparing the full list also catches a
  // temporary file left beside the target.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

  // target_ and dpkg_ lie inside dir_, so removing dir_ cleans up everything.
  fs::path dir_, target_, dpkg_;
};

TEST_F(Replace, PutsTheNewProgramInPlaceWithTheOldMode) {
  // Has to be a real program: replace_program refuses other bytes, as the first case of the next
  // test shows.
  const std::string next = own_program();
  std::string seen;
  auto done = replace_program(
      target_, next,
      [&](std::string_view written) {
        // Copied, because the view need not stay valid after the callback returns.
        seen = std::string(written);
        return brindlex::ok_status();
      },
      dpkg_);
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(seen, next);  // the check sees the file as written
  EXPECT_EQ(read_bytes(target_), next);
  struct stat st {};
  ASSERT_EQ(::stat(target_.c_str(), &st), 0);
  // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  EXPECT_EQ(names(), (std::vector<std::string>{"brindlex", "dpkg-info", "neighbour"}));
}

TEST_F(Replace, ChangesNothingWhenAStepFails) {
  const std::string next = own_program();
  auto accept = [](std::string_view) { return brindlex::ok_status(); };
  struct Case {
    const char* what;
    fs::path target;
    std::string bytes;
    std::function<Status(std::string_view)> verify;
    // Runs right before the replacement, for a case that needs extra files in place.
    std::function<void()> prepare;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"not a program", target_, "#!/bin/sh\n", accept, [] {},
       "The update package is not an ELF program"},
      {"the written file fails its check", target_, next,
       [](std::string_view) -> Status { return brindlex::Error{"checked again: no"}; }, [] {},
       "checked again: no"},
      {"installed by the package manager", target_, next, accept,
       [&] { write_bytes(dpkg_ / "brindlex.list", "/usr\n" + target_.string() + "\n"); },
       "Cannot replace " + target_.string() +
           ": it was installed by the system's package manager; update it there"},
      {"a folder", dir_ / "dpkg-info", next, accept, [] {},
       "Cannot replace " + (dir_ / "dpkg-info").string() + ": not a regular file"},
      {"a missing file", dir_ / "gone" / "brindlex", next, accept, [] {},
       "Cannot replace " + (dir_ / "gone" / "brindlex").string() + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    c.prepare();
    auto done = replace_program(c.target, c.bytes, c.verify, dpkg_);
    ASSERT_FALSE(done.ok()) << c.what;
    EXPECT_EQ(done.error(), c.error) << c.what;
    // Looks at the fixture's program even when the case aims at another path, so a write to the
    // wrong file would show as well.
    EXPECT_EQ(read_bytes(target_), "old program") << c.what;
    EXPECT_EQ(names(), (std::vector<std::string>{"brindlex", "dpkg-info", "neighbour"})) << c.what;
    // Without this the list naming target_ would stay and could refuse later cases for the wrong
    // reason. fs::remove just returns false when a case wrote no list.
    fs::remove(dpkg_ / "brindlex.list");
  }
}

}  // namespace
