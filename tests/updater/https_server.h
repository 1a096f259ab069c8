#pragma once
// A small HTTPS server on 127.0.0.1 for the updater's tests, with a
// throw-away certificate authority made in memory: the server's certificate
// (for IP 127.0.0.1) is signed by it, and only a client that trusts the CA's
// PEM accepts the server. One connection at a time, one request per
// connection; every wait is bounded.
//
//   TestCa ca;
//   HttpsServer server(ca);
//   server.route("/latest.json", {200, {}, manifest});
//   server.url("/latest.json")           // "https://127.0.0.1:<port>/latest.json"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace brindlex::testing {

struct TestCa {
  TestCa();
  std::string ca_pem;    // the authority's certificate
  std::string cert_pem;  // the server's certificate, signed by the authority
  std::string key_pem;   // the server's private key
};

struct Route {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool chunked = false;  // no Content-Length: the body goes in chunked form
};

class HttpsServer {
 public:
  explicit HttpsServer(const TestCa& ca);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path) const;
  void route(const std::string& path, Route r);
  // The paths asked for so far, in order.
  std::vector<std::string> requests() const;

 private:
  void serve();
  void answer(int fd);

  void* ctx_ = nullptr;  // SSL_CTX
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::map<std::string, Route> routes_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace brindlex::testing
