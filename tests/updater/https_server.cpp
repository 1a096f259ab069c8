/*
 * Makes a throw-away certificate authority and runs a TLS server on loopback that gives prepared
 * answers. TestCa builds both certificates in memory and keeps them as PEM text, which HttpsServer
 * loads into its TLS context before it starts its thread. That thread takes one connection at a
 * time, reads one request, records its path and sends the matching route or a 404. The routes and
 * the recorded paths are shared with the test's thread under a mutex, and the destructor stops and
 * joins the thread before it releases the socket and the context.
 */
#include "updater/https_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace brindlex::testing {

namespace {

std::string pem_of_cert(X509* x) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, x);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // `data` points into the BIO's own buffer, so the bytes are copied before BIO_free.
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

std::string pem_of_key(EVP_PKEY* k) {
  BIO* bio = BIO_new(BIO_s_mem());
  // No cipher and no password callback: the key is written unencrypted and can be loaded without a
  // prompt.
  PEM_write_bio_PrivateKey(bio, k, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

// Some values are computed from the certificates in the context: "hash" from the subject's public
// key, "keyid" from the issuer's key identifier. X509_add_ext stores a copy, so the extension is
// freed here.
void add_ext(X509* issuer, X509* subject, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, subject, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("certificate extension refused");
  X509_add_ext(subject, ext, -1);
  X509_EXTENSION_free(ext);
}

// The caller still has to set the issuer, add extensions and sign, and it owns the result.
X509* new_cert(EVP_PKEY* key, const char* cn, long serial) {
  X509* x = X509_new();
  // The field counts from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 2 * 86400);
  X509_set_pubkey(x, key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  return x;
}

bool read_request(SSL* ssl, std::string& path) {
  std::string head;
  char buf[4096];
  // The head may arrive in several reads, so it is collected up to the blank line. The size limit
  // stops a client that never sends one.
  while (head.find("\r\n\r\n") == std::string::npos) {
    int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0 || head.size() > 65536) return false;
    head.append(buf, static_cast<std::size_t>(n));
  }
  auto sp1 = head.find(' ');
  auto sp2 = head.find(' ', sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) return false;
  // For "GET /latest.json HTTP/1.1" the spaces are at 3 and 16, so 12 characters from position 4
  // are taken: "/latest.json".
  path = head.substr(sp1 + 1, sp2 - sp1 - 1);
  return true;
}

bool write_all(SSL* ssl, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    // Pieces small enough that a client sees several chunks.
    int n = SSL_write(ssl, data.data() + done,
                      static_cast<int>(std::min<std::size_t>(16384, data.size() - done)));
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

TestCa::TestCa() {
  EVP_PKEY* ca_key = EVP_EC_gen("P-256");
  EVP_PKEY* server_key = EVP_EC_gen("P-256");
  if (!ca_key || !server_key) throw std::runtime_error("key generation failed");
  X509* ca = new_cert(ca_key, "Updater Test CA", 1);
  X509_set_issuer_name(ca, X509_get_subject_name(ca));
  add_ext(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
  add_ext(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
  // Must be there before the server certificate's "keyid" extension, which is copied from it.
  add_ext(ca, ca, NID_subject_key_identifier, "hash");
  // Signing comes last, as the signature covers the name and extensions set above.
  X509_sign(ca, ca_key, EVP_sha256());

  X509* server = new_cert(server_key, "127.0.0.1", 2);
  X509_set_issuer_name(server, X509_get_subject_name(ca));
  add_ext(ca, server, NID_basic_constraints, "critical,CA:FALSE");
  // Clients that connect to an IP address look for it in this extension.
  add_ext(ca, server, NID_subject_alt_name, "IP:127.0.0.1");
  add_ext(ca, server, NID_ext_key_usage, "serverAuth");
  add_ext(ca, server, NID_authority_key_identifier, "keyid");
  X509_sign(server, ca_key, EVP_sha256());

  ca_pem = pem_of_cert(ca);
  cert_pem = pem_of_cert(server);
  key_pem = pem_of_key(server_key);
  X509_free(ca);
  X509_free(server);
  EVP_PKEY_free(ca_key);
  EVP_PKEY_free(server_key);
}

HttpsServer::HttpsServer(const TestCa& ca) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  BIO* cert_bio = BIO_new_mem_buf(ca.cert_pem.data(), static_cast<int>(ca.cert_pem.size()));
  X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  BIO* key_bio = BIO_new_mem_buf(ca.key_pem.data(), static_cast<int>(ca.key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  if (!cert || !key || SSL_CTX_use_certificate(ctx, cert) != 1 ||
      SSL_CTX_use_PrivateKey(ctx, key) != 1)
    throw std::runtime_error("server certificate refused");
  // The context holds its own references to both, so these can go.
  X509_free(cert);
  EVP_PKEY_free(key);
  BIO_free(cert_bio);
  BIO_free(key_bio);
  ctx_ = ctx;

  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free one; getsockname reads it back below.
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 16) != 0)
    throw std::runtime_error("cannot listen on loopback");
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, because serve() uses the context and the listening socket. A client that
  // connects earlier waits in the backlog.
  thread_ = std::thread([this] { serve(); });
}

HttpsServer::~HttpsServer() {
  // serve() sees the flag within about 100 ms when idle, or after the connection it is answering.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  ::close(listen_fd_);
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

std::string HttpsServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpsServer::route(const std::string& path, Route r) {
  std::lock_guard lk(mu_);
  routes_[path] = std::move(r);
}

std::vector<std::string> HttpsServer::requests() const {
  std::lock_guard lk(mu_);
  return requests_;
}

void HttpsServer::serve() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The timeout makes the loop look at stop_ again even when no client comes.
    if (::poll(&p, 1, 100) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Ten seconds for each blocked read or write, so a silent client cannot hold up the thread,
    // and with it the destructor, for good.
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    answer(fd);
    ::close(fd);
  }
}

void HttpsServer::answer(int fd) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
  SSL_set_fd(ssl, fd);
  std::string path;
  if (SSL_accept(ssl) == 1 && read_request(ssl, path)) {
    Route r{404, {}, "no such path", false};
    {
      std::lock_guard lk(mu_);
      requests_.push_back(path);
      // Copied, so the lock is not held while a slow client reads the answer.
      if (auto it = routes_.find(path); it != routes_.end()) r = it->second;
    }
    std::string head = "HTTP/1.1 " + std::to_string(r.status) + " Status\r\nConnection: close\r\n";
    for (const auto& [name, value] : r.headers) head += name + ": " + value + "\r\n";
    std::string body;
    if (r.chunked) {
      head += "Transfer-Encoding: chunked\r\n";
      // A body of 20000 bytes goes out as chunks of 8192, 8192 and 3616 bytes, with the sizes in
      // hex: 2000, 2000 and e20.
      for (std::size_t at = 0; at < r.body.size(); at += 8192) {
        std::string piece = r.body.substr(at, 8192);
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        body += size + piece + "\r\n";
      }
      // The zero-size chunk ends the body; an empty body consists of just this.
      body += "0\r\n\r\n";
    } else {
      head += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
      body = r.body;
    }
    head += "\r\n";
    if (write_all(ssl, head) && write_all(ssl, body)) SSL_shutdown(ssl);
  }
  SSL_free(ssl);
  // OpenSSL's error queue belongs to the thread, so errors from this connection would otherwise
  // still be there for the next.
  ERR_clear_error();
}

}  // namespace brindlex::testing
