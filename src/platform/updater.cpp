/*
 * Takes an update from manifest to replaced program file in three calls. check() fetches the
 * manifest and stores an Offer, download() fetches that offer's package and keeps the bytes once
 * accept_package agrees, and install() puts them in place of the program file. offer_, package_
 * and busy_ carry the state between the calls under mu_, which is not held during network or file
 * work; busy_ refuses an overlapping call instead. A failed step leaves the stored offer in place,
 * so the step can be repeated.
 */
#include "platform/updater.h"

#include <sys/utsname.h>

#include <atomic>

#include "platform/minisign.h"
#include "platform/program_replace.h"
#include "platform/semver.h"
#include "records/update.h"

namespace brindlex::platform {

namespace {

// Clears a flag when the operation that set it ends, whichever way it ends.
class BusyGuard {
 public:
  // The caller has already set the flag under the mutex, in the same locked block that tested it.
  // The destructor takes the mutex itself, so the guard must not end while its own thread holds
  // it.
  BusyGuard(std::mutex& mu, bool& flag) : mu_(mu), flag_(flag) {}
  ~BusyGuard() {
    std::lock_guard lk(mu_);
    flag_ = false;
  }
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;

 private:
  std::mutex& mu_;
  bool& flag_;
};

constexpr const char* kBusy = "An update check or download is already running";

std::string https_only_text(std::string_view url) {
  return "Updates are fetched over https only, not " + http::redact_url(url);
}

bool is_https(std::string_view url) {
  return http::parse_url(url).scheme == "https";
}

// Holds the limits common to both fetches. The total time-out and the body cap differ between
// manifest and package, so each caller sets its own.
http::Request get_request(const UpdaterConfig& c, std::string url) {
  http::Request r;
  r.url = std::move(url);
  r.get = true;
  r.https_only = true;
  r.max_redirects = 5;
  r.connect_timeout = c.connect_timeout;
  r.extra_ca_file = c.ca_file;
  return r;
}

}  // namespace

std::string this_platform() {
  utsname u{};
  // When uname fails the key becomes "linux-unknown", and a manifest without that entry then ends
  // check() with the "no package" error.
  std::string machine = ::uname(&u) == 0 ? u.machine : "unknown";
  return "linux-" + machine;
}

Updater::Updater(UpdaterConfig config, std::shared_ptr<http::HttpClient> client)
    : config_(std::move(config)), client_(std::move(client)) {
  if (config_.platform.empty()) config_.platform = this_platform();
}

// The order matters: the trusted comment may be read for a version only after verify_minisign has
// accepted the signature. download() runs this on the received bytes, install() on the kept bytes
// and again on what replace_program passes back.
Status Updater::accept_package(std::string_view bytes, const Offer& offer) const {
  auto key = read_minisign_key(config_.pubkey);
  if (!key.ok()) return Error{kSignatureFailed + key.error()};
  auto trusted = verify_minisign(bytes, offer.signature, *key);
  if (!trusted.ok()) return Error{kSignatureFailed + trusted.error()};
  if (auto refused = check_signed_version(*trusted, offer.info.version, config_.current_version);
      !refused.ok())
    return refused;
  return check_program_bytes(bytes);
}

Status check_signed_version(std::string_view trusted_comment, std::string_view offered,
                            std::string_view running) {
  auto version = signed_version(trusted_comment);
  if (!version) return Error{kUnversionedPackage};
  auto v = parse_semver(*version);
  auto m = parse_semver(offered);
  // An unreadable version on either side counts as a mismatch. Running 1.2.0 with 1.3.0 both
  // offered and signed passes here and below; signed 1.2.5 against offered 1.3.0 stops here.
  if (!v.ok() || !m.ok() || compare(*v, *m) != 0)
    return Error{"Update refused: the package's signed version " + *version +
                 " does not match the offered " + std::string(offered)};
  auto current = parse_semver(running);
  // A running version that cannot be parsed also refuses the package, because nothing can then be
  // shown to be newer than it.
  if (!current.ok() || compare(*v, *current) <= 0)
    return Error{"Update refused: the package's signed version " + *version +
                 " is not newer than the running " + std::string(running)};
  return ok_status();
}

boost::asio::awaitable<Result<std::optional<UpdateInfo>>> Updater::check() {
  using Answer = Result<std::optional<UpdateInfo>>;
  {
    // Testing and setting busy_ under one lock lets a single caller through. The lock ends with
    // this block, before the co_await.
    std::lock_guard lk(mu_);
    if (busy_) co_return Error{kBusy};
    busy_ = true;
  }
  BusyGuard guard(mu_, busy_);
  if (!configured()) co_return Error{kNotConfigured};
  // Key, program version and endpoint are checked before the request, so a configuration error is
  // reported without network traffic.
  if (auto key = read_minisign_key(config_.pubkey); !key.ok())
    co_return Error{"Invalid update public key: " + key.error()};
  auto current = parse_semver(config_.current_version);
  if (!current.ok()) co_return Error{"Invalid program version: " + current.error()};
  if (!is_https(config_.endpoint)) co_return Error{https_only_text(config_.endpoint)};

  http::Request request = get_request(config_, config_.endpoint);
  request.total_timeout = config_.manifest_timeout;
  request.max_body_bytes = config_.max_manifest_bytes;
  request.headers = {{"Accept", "application/json"}};
  auto outcome = co_await client_->send(std::move(request));
  if (!outcome.ok()) co_return Error{"Update check failed: " + outcome.failure().message};
  if (outcome->body_too_large)
    co_return Error{"Update check failed: the manifest is larger than " +
                    std::to_string(config_.max_manifest_bytes) + " bytes"};
  if (outcome->status != 200)
    co_return Error{"Update check failed: the server answered " +
                    http::status_text(outcome->status)};

  auto manifest = records::read_text<records::UpdateManifest>(outcome->body);
  if (!manifest.ok()) co_return Error{"Invalid update manifest: " + manifest.error()};
  auto offered = parse_semver(manifest->version);
  if (!offered.ok()) co_return Error{"Invalid update manifest: " + offered.error()};

  // An equal version also counts as up to date. Dropping the offer and package here keeps a later
  // install() from using an update that is no longer offered.
  if (compare(*offered, *current) <= 0) {
    std::lock_guard lk(mu_);
    offer_.reset();
    package_.reset();
    co_return Answer(std::nullopt);
  }
  const auto& platforms = manifest->platforms;
  if (!platforms.is_object() || !platforms.contains(config_.platform))
    co_return Error{"The update " + manifest->version + " has no package for " + config_.platform};
  auto entry = records::read_value<records::UpdatePlatform>(platforms[config_.platform]);
  if (!entry.ok()) co_return Error{"Invalid update manifest: " + entry.error()};
  // The package address comes from the manifest, so it is checked separately from the endpoint.
  if (!is_https(entry->url)) co_return Error{https_only_text(entry->url)};

  Offer offer{{manifest->version, manifest->notes.value_or(""), manifest->pub_date},
              entry->url,
              entry->signature};
  // Copied now because offer is moved into offer_ below.
  UpdateInfo info = offer.info;
  {
    std::lock_guard lk(mu_);
    // Repeating a check for the same update keeps the package already downloaded; a changed
    // address, signature or version discards it.
    const bool same = offer_ && offer_->url == offer.url && offer_->signature == offer.signature &&
                      offer_->info.version == offer.info.version;
    if (!same) package_.reset();
    offer_ = std::move(offer);
  }
  co_return Answer(std::optional<UpdateInfo>(std::move(info)));
}

boost::asio::awaitable<Status> Updater::download(
    std::function<void(const DownloadEvent&)> on_event) {
  Offer offer;
  {
    std::lock_guard lk(mu_);
    if (busy_) co_return Error{kBusy};
    if (!offer_) co_return Error{"No update to download: check for updates first"};
    busy_ = true;
    // Works on a copy, since offer_ may only be read under mu_ and the lock is not held across the
    // download.
    offer = *offer_;
  }
  BusyGuard guard(mu_, busy_);
  if (!on_event) on_event = [](const DownloadEvent&) {};

  // Shared with the progress callback so that Started is reported once, whichever side gets there
  // first.
  auto started = std::make_shared<std::atomic<bool>>(false);
  http::Request request = get_request(config_, offer.url);
  request.total_timeout = config_.package_timeout;
  request.stall_timeout = config_.stall_timeout;
  request.max_body_bytes = config_.max_package_bytes;
  request.on_progress = [on_event, started](const http::BodyProgress& p) {
    // Bodies of other answers are not progress: 404 / 100 is 4, so an error page reports nothing.
    if (p.status / 100 != 2) return;
    if (!started->exchange(true)) on_event({DownloadEvent::Kind::Started, p.announced, 0});
    on_event({DownloadEvent::Kind::Progress, std::nullopt, p.chunk});
  };
  auto outcome = co_await client_->send(std::move(request));
  if (!outcome.ok()) co_return Error{"Download failed: " + outcome.failure().message};
  if (outcome->body_too_large)
    co_return Error{"Download failed: the package is larger than " +
                    std::to_string(config_.max_package_bytes) + " bytes"};
  if (outcome->status != 200)
    co_return Error{"Download failed: the server answered " + http::status_text(outcome->status)};
  // A package that arrived without a progress call still gets its Started before Finished.
  if (!started->exchange(true)) on_event({DownloadEvent::Kind::Started, std::nullopt, 0});
  // Finished marks the end of the transfer, not acceptance: verification follows, and its result
  // is the returned status.
  on_event({DownloadEvent::Kind::Finished, std::nullopt, 0});

  auto bytes = std::make_shared<const std::string>(std::move(outcome->body));
  if (auto accepted = accept_package(*bytes, offer); !accepted.ok()) co_return accepted;
  // Declared after guard and so destroyed before it; the guard's destructor can then lock mu_
  // without deadlock.
  std::lock_guard lk(mu_);
  // A check that ran meanwhile may have found another update.
  if (offer_ && offer_->url == offer.url && offer_->signature == offer.signature)
    package_ = std::move(bytes);
  co_return ok_status();
}

Status Updater::install() {
  std::shared_ptr<const std::string> bytes;
  Offer offer;
  {
    std::lock_guard lk(mu_);
    if (busy_) return Error{kBusy};
    if (!package_ || !offer_) return Error{"No downloaded update to install"};
    busy_ = true;
    // Shares ownership of the bytes, so they stay alive without copying the package.
    bytes = package_;
    offer = *offer_;
  }
  BusyGuard guard(mu_, busy_);
  if (config_.program_file.empty())
    return Error{"Cannot replace the program file: its path is not known"};
  if (auto accepted = accept_package(*bytes, offer); !accepted.ok()) return accepted;
  // The callback repeats the full acceptance check on the bytes replace_program hands it, against
  // the same offer.
  auto replaced = replace_program(
      config_.program_file, *bytes,
      [&](std::string_view written) { return accept_package(written, offer); },
      config_.dpkg_info_dir);
  if (!replaced.ok()) return replaced;
  std::lock_guard lk(mu_);
  // Cleared only on success, so a failed install can be retried without a new download; after a
  // success a second install() finds nothing to install.
  package_.reset();
  offer_.reset();
  return ok_status();
}

}  // namespace brindlex::platform
