#pragma once
// The program's outbound HTTP client: libcurl on one multi handle, driven by
// one thread of its own (never a runtime worker or the blocking pool). A task
// hands a request over and awaits its answer; many transfers run at once.
//
//   auto client = http::HttpClient::shared();
//   http::Request req{"https://host/path", {{"Content-Type", "application/json"}}, body};
//   auto outcome = co_await client->send(std::move(req));
//   if (!outcome.ok()) ... outcome.failure().kind, .message
//
// Fixed rules for every transfer: http and https only; no redirect is followed
// (a 3xx is an answer like any other) unless the request allows some; TLS
// peers are verified; loopback hosts never go through a proxy; no "Expect:
// 100-continue"; never verbose. Headers go out in the order given. The body is
// read up to the request's max_body_bytes (kMaxBodyBytes by default); a longer
// one is marked too large and not kept.
//
// Thread rules: send() may be called from any coroutine; stop() ends every
// transfer still under way (each completes with a failure) and the thread.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "records/result.h"

namespace brindlex::http {

inline constexpr std::size_t kMaxBodyBytes = 16 * 1024 * 1024;

// What a request learns as its body arrives (after any redirect).
struct BodyProgress {
  long status = 0;                         // of the answer the bytes belong to
  std::optional<std::uint64_t> announced;  // its Content-Length, when it has one
  std::size_t chunk = 0;                   // bytes just received
};

struct Request {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // in sending order
  std::string body;                                          // POSTed as given
  std::chrono::milliseconds total_timeout{180'000};
  std::chrono::milliseconds connect_timeout{10'000};
  // A GET instead of a POST (the body is not sent).
  bool get = false;
  // https only, for the address and every redirect.
  bool https_only = false;
  // Redirects followed (0: none; a 3xx is then the answer).
  long max_redirects = 0;
  // The transfer fails when no byte arrived for this long (0: no such rule).
  std::chrono::milliseconds stall_timeout{0};
  std::size_t max_body_bytes = kMaxBodyBytes;
  // A PEM file of CA certificates trusted besides the system's.
  std::string extra_ca_file;
  // Called on the client's thread for every chunk of the body; must not block.
  std::function<void(const BodyProgress&)> on_progress;
};

struct Response {
  long status = 0;
  std::string body;
  bool body_too_large = false;  // the body passed kMaxBodyBytes and was dropped
};

struct Failure {
  enum class Kind { Timeout, Connect, Other };
  Kind kind = Kind::Other;
  // What went wrong, never holding a header value.
  std::string message;
};

class Outcome : public ValueOr<Response, Failure> {
 public:
  using ValueOr<Response, Failure>::ValueOr;
  Outcome() : ValueOr<Response, Failure>(Failure{}) {}
  const Failure& failure() const { return error_value(); }
};

class HttpClient {
 public:
  // The process's client, started on first use.
  static std::shared_ptr<HttpClient> shared();
  // Stops the process's client when it was started (at program stop).
  static void stop_shared();
  // A client of its own (tests).
  static std::shared_ptr<HttpClient> create();

  virtual ~HttpClient() = default;
  virtual boost::asio::awaitable<Outcome> send(Request request) = 0;
  virtual void stop() = 0;
};

// "200 OK", "401 Unauthorized", "599 <unknown status code>".
std::string status_text(long status);

// A URL as it may appear in texts and logs: "user:password@" dropped.
std::string redact_url(std::string_view url);

// True when `host` (as written in a URL, IPv6 without brackets) names this
// machine: 127.0.0.0/8, ::1 or localhost.
bool is_loopback_host(std::string_view host);

// The scheme and host of a URL, parsed without guessing a scheme. Empty
// scheme: the text is no absolute http(s) URL.
struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // without brackets
};
UrlParts parse_url(std::string_view url);

}  // namespace brindlex::http
