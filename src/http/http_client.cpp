/*
 * Sends HTTP requests through libcurl, with one background thread driving the transfers of a
 * client on a multi handle. A send builds a Transfer in the caller, queues it under the mutex and
 * wakes the thread, which moves it into its own table, runs it and sends the outcome back over the
 * channel the coroutine awaits. Ownership travels the same way, as a unique_ptr whose target never
 * moves. Stopping is final: queued and running transfers complete with a failure, and later sends
 * are refused. The free functions at the end parse and shorten URLs and word status codes.
 */
#include "http/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <unordered_map>

#include "runtime/channel.h"

namespace brindlex::http {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The limit of three digits also keeps std::stoi in is_loopback_host from overflowing.
bool all_digits(std::string_view s) {
  return !s.empty() && s.size() <= 3 &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// libcurl's process-wide set-up, once, before the first handle.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The system's CA bundle (libcurl's default file) followed by `extra_file`.
Result<std::string> ca_bundle_with(const std::string& extra_file) {
  // The extra file must be readable or the request fails; a missing system bundle is tolerated and
  // leaves only the extra certificates.
  auto extra = read_file(extra_file);
  if (!extra) return Error{"builder error: cannot read the CA file " + extra_file};
  std::string bundle;
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (info && info->cainfo) {
    if (auto system = read_file(info->cainfo)) bundle = std::move(*system);
  }
  // Keeps the two PEM texts on separate lines when the system's file does not end in a line break.
  bundle += '\n';
  bundle += *extra;
  return bundle;
}

// Everything one transfer needs, kept together on the heap because libcurl holds raw pointers into
// it: the body, the CA bundle, the error buffer and the Transfer itself as the write callback's
// user data. It must outlive the easy handle's use and must not be copied or moved.
struct Transfer {
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  Request request;
  Response response;
  char errbuf[CURL_ERROR_SIZE] = {};
  std::string ca_bundle;  // the system's CAs and the request's extra ones
  runtime::UnboundedSender<Outcome> done;

  explicit Transfer(runtime::UnboundedSender<Outcome> tx) : done(std::move(tx)) {}
  // The handle goes first because it still refers to the header list. It must already be out of
  // the multi handle by then, which finish and the stopping branch of run see to.
  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    if (headers) curl_slist_free_all(headers);
  }
};

// Runs on the client's thread, inside curl_multi_perform. The limit is tested before appending:
// with a limit of 10 and 8 bytes held, a chunk of 3 makes 11, so the body is dropped and the flag
// set. Exactly 10 would still be kept.
std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t bytes = size * n;
  if (t->response.body.size() + bytes > t->request.max_body_bytes) {
    t->response.body_too_large = true;
    t->response.body.clear();
    // A count other than the bytes offered makes libcurl fail with CURLE_WRITE_ERROR; finish uses
    // the flag to tell this from a real failure.
    return 0;  // ends the transfer
  }
  t->response.body.append(data, bytes);
  if (t->request.on_progress) {
    BodyProgress p;
    // Asked of the handle here, since response.status is filled in only when the transfer
    // finishes.
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &p.status);
    // libcurl reports -1 for an unknown length, which leaves `announced` empty.
    curl_off_t length = -1;
    if (curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length >= 0)
      p.announced = static_cast<std::uint64_t>(length);
    p.chunk = bytes;
    t->request.on_progress(p);
  }
  return bytes;
}

Failure failure_of(CURLcode code, const Transfer& t) {
  Failure f;
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      f.kind = Failure::Kind::Timeout;
      break;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      f.kind = Failure::Kind::Connect;
      break;
    default:
      f.kind = Failure::Kind::Other;
  }
  // The error buffer has the more specific text; it stays empty when libcurl wrote nothing, and
  // then the code's general text serves.
  const char* detail = t.errbuf[0] ? t.errbuf : curl_easy_strerror(code);
  f.message = std::string("error sending request: ") + detail;
  return f;
}

// mu_ guards pending_ and stopping_, the state shared with callers. active_ and the work on multi_
// belong to the thread; other threads may only call curl_multi_wakeup on it, which libcurl allows
// from anywhere.
class CurlClient final : public HttpClient {
 public:
  CurlClient() {
    global_init();
    multi_ = curl_multi_init();
    // Started last, since run uses multi_ at once.
    thread_ = std::thread([this] { run(); });
  }
  ~CurlClient() override {
    // The thread must have ended before multi_ is freed, as it polls that handle.
    stop();
    curl_multi_cleanup(multi_);
  }

  boost::asio::awaitable<Outcome> send(Request request) override {
    auto [tx, rx] = runtime::UnboundedChannel<Outcome>::create();
    auto prepared = prepare(std::move(request), std::move(tx));
    if (!prepared.ok()) co_return prepared.error_failure();
    {
      std::lock_guard lk(mu_);
      // Tested under the same lock in which run takes the queue and reads the flag, so a transfer
      // is either refused here or seen by the thread; none can be queued after its last look.
      if (stopping_) co_return Failure{Failure::Kind::Other, "the program is stopping"};
      pending_.push_back(std::move(prepared.value()));
    }
    // Without this the thread could sit in curl_multi_poll for up to a second before it sees the
    // new transfer.
    curl_multi_wakeup(multi_);
    auto outcome = co_await rx.recv();
    if (!outcome) co_return Failure{Failure::Kind::Other, "the program is stopping"};
    co_return std::move(*outcome);
  }

  void stop() override {
    {
      std::lock_guard lk(mu_);
      if (stopping_) {
        if (!thread_.joinable()) return;
      }
      stopping_ = true;
    }
    curl_multi_wakeup(multi_);
    // A thread cannot join itself, which matters if stop is called from on_progress.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  }

 private:
  class Prepared : public ValueOr<std::unique_ptr<Transfer>, Failure> {
   public:
    using ValueOr<std::unique_ptr<Transfer>, Failure>::ValueOr;
    const Failure& error_failure() const { return error_value(); }
  };

  // Checks the request and sets up its easy handle without touching the multi handle, so it can
  // run on the caller's side. A refusal returns early and the unique_ptr frees what was made so
  // far.
  static Prepared prepare(Request request, runtime::UnboundedSender<Outcome> tx) {
    UrlParts url = parse_url(request.url);
    if (url.scheme.empty())
      return Failure{Failure::Kind::Other,
                     "builder error: the address is not an http or https URL"};
    auto t = std::make_unique<Transfer>(std::move(tx));
    // Moved in before any option is set, because the pointers given to libcurl below must point
    // into the Transfer's own copy.
    t->request = std::move(request);
    CURL* e = curl_easy_init();
    if (!e) return Failure{Failure::Kind::Other, "builder error: no transfer handle"};
    t->easy = e;
    const Request& r = t->request;
    if (r.https_only && url.scheme != "https")
      return Failure{Failure::Kind::Other, "builder error: the address is not an https URL"};
    if (!r.extra_ca_file.empty()) {
      auto bundle = ca_bundle_with(r.extra_ca_file);
      if (!bundle.ok()) return Failure{Failure::Kind::Other, bundle.error()};
      t->ca_bundle = std::move(*bundle);
    }
    curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, r.https_only ? "https" : "http,https");
    if (r.max_redirects > 0) {
      curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
      curl_easy_setopt(e, CURLOPT_MAXREDIRS, r.max_redirects);
      // Redirects have their own protocol list; without it an https_only request could be led on
      // to plain http.
      curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, r.https_only ? "https" : "http,https");
    } else {
      curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    }
    if (!t->ca_bundle.empty()) {
      // The blob replaces libcurl's default CA file, which is why the bundle includes the system's
      // certificates. With NOCOPY libcurl reads the string in place, so ca_bundle must not change
      // from here on.
      curl_blob blob{t->ca_bundle.data(), t->ca_bundle.size(), CURL_BLOB_NOCOPY};
      curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
    }
    if (r.stall_timeout.count() > 0) {
      // Fails the transfer when it stays below 1 byte per second for the given time. libcurl
      // counts whole seconds: 2500 ms becomes 2, and 400 ms is raised from 0 to 1, since 0 would
      // switch the rule off.
      curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME,
                       std::max(1L, static_cast<long>(r.stall_timeout.count() / 1000)));
    }
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_VERBOSE, 0L);
    // Keeps libcurl from using signals for timeouts, which is unsafe in a program with several
    // threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // An empty string turns proxies off, including those named in environment variables.
    if (is_loopback_host(url.host)) curl_easy_setopt(e, CURLOPT_PROXY, "");
    if (r.get) {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else {
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      // libcurl does not copy this body; the explicit size lets it hold zero bytes.
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body.data());
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    }
    // Zero is special to libcurl: no limit for the total time, its own default for connecting.
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(r.total_timeout.count()));
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r.connect_timeout.count()));
    for (const auto& [name, value] : r.headers) {
      // "Name;" is libcurl's way to send a header with an empty value.
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      t->headers = curl_slist_append(t->headers, line.c_str());
    }
    // A name with no value removes the header libcurl would otherwise add to some POSTs, and with
    // it the wait for a 100 answer.
    t->headers = curl_slist_append(t->headers, "Expect:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
    curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
    return Prepared(std::move(t));
  }

  void finish(CURL* easy, CURLcode code) {
    auto it = active_.find(easy);
    if (it == active_.end()) return;
    // Taken out of the map first, so the Transfer lives until this method returns, after its
    // handle has left the multi handle.
    std::unique_ptr<Transfer> t = std::move(it->second);
    active_.erase(it);
    curl_multi_remove_handle(multi_, easy);
    // A body over the limit still counts as an answer, with its status and the flag set.
    if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && t->response.body_too_large)) {
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &t->response.status);
      t->done.send(Outcome(std::move(t->response)));
    } else {
      t->done.send(Outcome(failure_of(code, *t)));
    }
  }

  // Each round takes the queued transfers, adds them, lets libcurl do what it can without
  // blocking, reports the finished ones and then waits for activity.
  void run() {
    for (;;) {
      std::deque<std::unique_ptr<Transfer>> fresh;
      bool stopping;
      {
        std::lock_guard lk(mu_);
        fresh.swap(pending_);
        stopping = stopping_;
      }
      if (stopping) {
        // These were never added to the multi handle, so unlike the active ones they need no
        // removal.
        for (auto& t : fresh)
          t->done.send(Failure{Failure::Kind::Other, "the program is stopping"});
        for (auto& [easy, t] : active_) {
          curl_multi_remove_handle(multi_, easy);
          t->done.send(Failure{Failure::Kind::Other, "the program is stopping"});
        }
        active_.clear();
        return;
      }
      for (auto& t : fresh) {
        CURL* easy = t->easy;
        curl_multi_add_handle(multi_, easy);
        active_.emplace(easy, std::move(t));
      }
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        // The handle and result are passed by value because finish removes the handle, after which
        // msg is no longer valid.
        if (msg->msg == CURLMSG_DONE) finish(msg->easy_handle, msg->data.result);
      }
      // Ends early on socket activity, a libcurl timer or a wakeup; the 1000 ms is only an upper
      // bound.
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
  }

  CURLM* multi_ = nullptr;
  std::mutex mu_;
  std::deque<std::unique_ptr<Transfer>> pending_;
  bool stopping_ = false;
  std::unordered_map<CURL*, std::unique_ptr<Transfer>> active_;  // the thread's own
  std::thread thread_;
};

struct Reason {
  long code;
  const char* text;
};

// Searched from the top by status_text; a code not listed, such as 306, gets the "<unknown status
// code>" text.
constexpr Reason kReasons[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

}  // namespace

namespace {
std::mutex shared_mu;
std::shared_ptr<HttpClient> shared_client;  // guarded by shared_mu
}  // namespace

// The pointer is not reset on stopping, so after stop_shared this returns the stopped client,
// whose sends fail.
std::shared_ptr<HttpClient> HttpClient::shared() {
  std::lock_guard lk(shared_mu);
  if (!shared_client) shared_client = create();
  return shared_client;
}

void HttpClient::stop_shared() {
  std::shared_ptr<HttpClient> client;
  {
    std::lock_guard lk(shared_mu);
    // Copied so that stop, which waits for the thread, runs without shared_mu held.
    client = shared_client;
  }
  if (client) client->stop();
}

std::shared_ptr<HttpClient> HttpClient::create() {
  return std::make_shared<CurlClient>();
}

std::string status_text(long status) {
  for (const auto& r : kReasons) {
    if (r.code == status) return std::to_string(status) + " " + r.text;
  }
  return std::to_string(status) + " <unknown status code>";
}

std::string redact_url(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const std::size_t start = scheme_end + 3;
  std::size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  const auto at = url.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, start)) + std::string(url.substr(start + at + 1));
}

bool is_loopback_host(std::string_view host) {
  if (lower(host) == "localhost" || host == "::1") return true;
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  std::size_t pos = 0;
  while (pos <= host.size()) {
    std::size_t dot = host.find('.', pos);
    if (dot == std::string_view::npos) dot = host.size();
    auto part = host.substr(pos, dot - pos);
    if (!all_digits(part) || std::stoi(std::string(part)) > 255) return false;
    ++parts;
    pos = dot + 1;
  }
  return parts == 4;
}

UrlParts parse_url(std::string_view url) {
  global_init();
  UrlParts out;
  CURLU* h = curl_url();
  if (!h) return out;
  const std::string text(url);
  // With no flags set, libcurl refuses a text without a scheme, so "host/path" leaves both parts
  // empty.
  if (curl_url_set(h, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(h, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(h, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      std::string s = lower(scheme);
      if (s == "http" || s == "https") {
        out.scheme = s;
        out.host = host;
        // Turns "[::1]" into "::1", the form is_loopback_host compares with.
        if (out.host.size() >= 2 && out.host.front() == '[' && out.host.back() == ']')
          out.host = out.host.substr(1, out.host.size() - 2);
      }
    }
    // Freed on every path; a part that was not obtained is still null, which curl_free accepts.
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(h);
  return out;
}

}  // namespace brindlex::http
