#pragma once
// TlsLoopbackServer: an HTTPS peer on 127.0.0.1 with a certificate made for the test, answering
// every request with one fixed response, for tests of what a client does over TLS (redirects
// between schemes). A client trusts it through ClientOptions::ca_certificates_pem.

#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace lumadrift::http::testing {

class TlsLoopbackServer {
 public:
  // `response`: the raw bytes sent after each request's head ("HTTP/1.1 302 Found\r\n...").
  explicit TlsLoopbackServer(std::string response);
  ~TlsLoopbackServer();
  TlsLoopbackServer(const TlsLoopbackServer&) = delete;
  TlsLoopbackServer& operator=(const TlsLoopbackServer&) = delete;

  // The self-signed certificate (for 127.0.0.1) in PEM form.
  const std::string& certificate_pem() const { return certificate_pem_; }
  // "https://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path) const;

 private:
  struct Tls;
  void serve();

  std::unique_ptr<Tls> tls_;
  std::string response_;
  std::string certificate_pem_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace lumadrift::http::testing
