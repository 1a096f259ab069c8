#pragma once
// The updater: finds a newer version in the signed update manifest, downloads
// its package and puts it in place of the program file; the restart (see
// restart.h) then runs the new program.
//
//   Updater updater(config, http::HttpClient::shared());
//   auto found = co_await updater.check();             // nullopt: up to date
//   auto got = co_await updater.download(on_event);    // bytes kept in memory
//   auto done = updater.install();                     // blocking file work
//
// Rules: the manifest and the package come over https only (certificates
// checked, redirects only to https, time-outs, size caps); only a strictly
// newer version is offered; the package's minisign signature is checked over
// the downloaded bytes before anything is written beside the program, and
// again over the written file before it replaces the program; nothing changes
// when any step fails.
//
// The manifest is not signed, so the version it claims proves nothing: an old
// release, validly signed, could be served as "9.9.9". The release signing
// step puts the package's version into the signature's trusted comment
// ("version:X.Y.Z" among its space-separated items, e.g. `minisign -S -t
// "timestamp:1765000000 file:brindlex version:1.0.4"`), and a package is kept
// and installed only when that signed version equals the offered one and is
// strictly newer than the running program.
//
// Thread rules: any member from any thread; one check or download at a time
// (a second one is refused while one runs).

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "http/http_client.h"
#include "records/result.h"

namespace brindlex::platform {

struct UpdaterConfig {
  std::string endpoint;  // the manifest's address
  std::string pubkey;    // the trusted minisign key (see minisign.h)
  std::string ca_file;   // extra trusted CAs (PEM), empty: the system's only
  std::string current_version;
  std::filesystem::path program_file;  // what an install replaces
  std::string platform;                // the manifest's key for this machine
  std::filesystem::path dpkg_info_dir = "/var/lib/dpkg/info";
  std::size_t max_manifest_bytes = 1024 * 1024;
  std::size_t max_package_bytes = 512u * 1024 * 1024;
  std::chrono::milliseconds connect_timeout{15'000};
  std::chrono::milliseconds manifest_timeout{60'000};
  std::chrono::milliseconds package_timeout{3'600'000};
  std::chrono::milliseconds stall_timeout{60'000};
};

// "linux-x86_64", "linux-aarch64", …: this machine's manifest key.
std::string this_platform();

// What a check offers.
struct UpdateInfo {
  std::string version;
  std::string body;                 // the release notes, empty when none
  std::optional<std::string> date;  // pub_date as written
};

struct DownloadEvent {
  enum class Kind { Started, Progress, Finished };
  Kind kind = Kind::Started;
  std::optional<std::uint64_t> content_length;  // Started: the announced size
  std::size_t chunk_length = 0;                 // Progress
};

// "Update signature verification failed: "
inline constexpr const char* kSignatureFailed = "Update signature verification failed: ";
// Without an endpoint or a key.
inline constexpr const char* kNotConfigured = "Updates are not configured in this build";
// A signature whose trusted comment names no version (or two).
inline constexpr const char* kUnversionedPackage =
    "Update refused: the package's signature carries no version";

// The rule on the signed version, given the trusted comment of a verified
// signature, the version the manifest offered and the running one. Errors:
// kUnversionedPackage, "Update refused: the package's signed version {v} does
// not match the offered {m}", "Update refused: the package's signed version
// {v} is not newer than the running {r}".
Status check_signed_version(std::string_view trusted_comment, std::string_view offered,
                            std::string_view running);

class Updater {
 public:
  Updater(UpdaterConfig config, std::shared_ptr<http::HttpClient> client);

  // Fetches the manifest; the newer update, or nullopt when there is none.
  // Remembers the answer for download and install.
  boost::asio::awaitable<Result<std::optional<UpdateInfo>>> check();

  // Downloads the last check's package, reporting Started, Progress per chunk
  // and Finished (called on the HTTP client's thread); the bytes are kept once
  // their signature and program form verify.
  boost::asio::awaitable<Status> download(std::function<void(const DownloadEvent&)> on_event);

  // Replaces the program file with the downloaded package. Blocking.
  Status install();

  const UpdaterConfig& config() const { return config_; }
  // Whether the build has an update source (an endpoint and a key): without
  // one every check is refused with kNotConfigured.
  bool configured() const { return !config_.endpoint.empty() && !config_.pubkey.empty(); }

 private:
  struct Offer {
    UpdateInfo info;
    std::string url;
    std::string signature;
  };

  // The signature, the signed version and the program form of `bytes`.
  Status accept_package(std::string_view bytes, const Offer& offer) const;

  UpdaterConfig config_;
  std::shared_ptr<http::HttpClient> client_;
  std::mutex mu_;
  bool busy_ = false;                           // a check or download runs
  std::optional<Offer> offer_;                  // the last check's update
  std::shared_ptr<const std::string> package_;  // its verified bytes
};

}  // namespace brindlex::platform
