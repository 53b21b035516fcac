/*
 * Runs a small HTTPS server for tests on a loopback port chosen by the kernel. The constructor
 * makes a key and a self-signed certificate, keeps the certificate's PEM text for clients to
 * trust, opens the listening socket and last starts the thread that runs serve(). That thread
 * reads other members without a lock, so they must be ready before it starts and stay unchanged
 * until the destructor has joined it.
 */
#include "platform/http/testing/tls_loopback.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <fmt/format.h>

#include "platform/base/error.h"

namespace lumadrift::http::testing {

struct TlsLoopbackServer::Tls {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  SSL_CTX* ctx = nullptr;
  // Runs even when the server's constructor throws, since tls_ is built by then; the OpenSSL free
  // functions accept null.
  ~Tls() {
    SSL_CTX_free(ctx);
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

namespace {

void add_extension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is passed as both issuer and subject, as it signs itself.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) throw Error("tls loopback: cannot make a certificate extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

}  // namespace

TlsLoopbackServer::TlsLoopbackServer(std::string response)
    : tls_(std::make_unique<Tls>()), response_(std::move(response)) {
  tls_->key = EVP_EC_gen("P-256");
  tls_->cert = X509_new();
  if (tls_->key == nullptr || tls_->cert == nullptr) throw Error("tls loopback: cannot make a key");
  X509* cert = tls_->cert;
  // Versions count from zero: 2 is X.509 v3, which extensions require.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Valid from an hour ago to an hour ahead, which tolerates small clock differences.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, tls_->key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  add_extension(cert, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(cert, NID_subject_alt_name, "IP:127.0.0.1");
  // Signed last, because the signature covers the fields and extensions set above.
  if (X509_sign(cert, tls_->key, EVP_sha256()) == 0) throw Error("tls loopback: cannot sign the certificate");

  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  // data points into the BIO's memory, so it is copied before BIO_free.
  certificate_pem_.assign(data, static_cast<size_t>(length));
  BIO_free(bio);

  tls_->ctx = SSL_CTX_new(TLS_server_method());
  if (tls_->ctx == nullptr || SSL_CTX_use_certificate(tls_->ctx, cert) != 1 ||
      SSL_CTX_use_PrivateKey(tls_->ctx, tls_->key) != 1) {
    throw Error("tls loopback: cannot set up TLS");
  }

  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(listen_fd_, 8) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    // The destructor does not run when the constructor throws, so the socket is closed here.
    if (listen_fd_ >= 0) ::close(listen_fd_);
    throw Error("tls loopback: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

TlsLoopbackServer::~TlsLoopbackServer() {
  // Wakes the accept() of the serving thread, which then ends.
  ::shutdown(listen_fd_, SHUT_RDWR);
  // Joined before the close, so that accept4() cannot meet a reused descriptor number.
  if (thread_.joinable()) thread_.join();
  ::close(listen_fd_);
}

std::string TlsLoopbackServer::url(std::string_view path) const {
  return fmt::format("https://127.0.0.1:{}{}", port_, path);
}

void TlsLoopbackServer::serve() {
  for (;;) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    SSL* ssl = SSL_new(tls_->ctx);
    SSL_set_fd(ssl, fd);
    // A client that rejects the certificate can fail the handshake here; the loop then goes on to
    // the next connection.
    if (SSL_accept(ssl) == 1) {
      std::string head;
      char buffer[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0) break;
        head.append(buffer, static_cast<size_t>(n));
      }
      SSL_write(ssl, response_.data(), static_cast<int>(response_.size()));
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ::close(fd);
  }
}

}  // namespace lumadrift::http::testing
