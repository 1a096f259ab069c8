#pragma once
// Test keys and signatures made by the minisign program (Debian's
// `minisign`), and the base64 forms the updater reads.

#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace brindlex::testing {

inline std::string read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_bytes(const std::filesystem::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
}

inline std::string to_base64(const std::string& data) {
  std::string out(sodium_base64_ENCODED_LEN(data.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(data.data()),
                    data.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

inline std::string from_base64(const std::string& text) {
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    throw std::runtime_error("not base64");
  out.resize(len);
  return out;
}

// Runs minisign with `args`, standard input from /dev/null; true on success.
inline bool run_minisign(const std::vector<std::string>& args) {
  pid_t pid = ::fork();
  if (pid == 0) {
    std::freopen("/dev/null", "r", stdin);
    std::freopen("/dev/null", "w", stdout);
    std::vector<char*> argv;
    std::vector<std::string> all = {"minisign"};
    all.insert(all.end(), args.begin(), args.end());
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp("minisign", argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A minisign key pair without a password, in `dir`.
struct SigningKey {
  std::filesystem::path pub, sec;
  SigningKey(const std::filesystem::path& dir, const std::string& name)
      : pub(dir / (name + ".pub")), sec(dir / (name + ".key")) {
    if (!run_minisign({"-G", "-W", "-f", "-p", pub.string(), "-s", sec.string()}))
      throw std::runtime_error("minisign -G failed (is minisign installed?)");
  }
  // The updater's setting: the base64 of the public key file's text.
  std::string pubkey_setting() const { return to_base64(read_bytes(pub)); }
  // The signature file's text for `file`; `legacy` signs the data itself
  // instead of its BLAKE2b-512 hash. The trusted comment carries the version
  // the package is, as the release signing step (scripts/sign-update) writes
  // it; the tests offer 1.0.4 over a running 1.0.3.
  std::string sign(const std::filesystem::path& file, bool legacy = false,
                   const std::string& trusted = "timestamp:1 file:package version:1.0.4") const {
    auto sig = file.string() + ".minisig";
    std::vector<std::string> args = {"-S", "-s", sec.string(), "-m",   file.string(),
                                     "-x", sig,  "-t",         trusted};
    if (legacy) args.push_back("-l");
    if (!run_minisign(args)) throw std::runtime_error("minisign -S failed");
    return read_bytes(sig);
  }
};

}  // namespace brindlex::testing
