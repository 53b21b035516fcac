#include "platform/http/testing/loopback_server.h"

#include <chrono>

#include <netinet/in.h>
#include <sys/socket.h>

#include <fmt/format.h>

#include "platform/base/error.h"

namespace lumadrift::http {

LoopbackServer::LoopbackServer() : server_(std::make_unique<httplib::Server>()) {
  // Without it a reply's header and body writes wait on the client's delayed acknowledgement
  // (Nagle), and every exchange with a test server pauses for tens of milliseconds.
  server_->set_tcp_nodelay(true);
  // The listening socket is remembered so that start() can raise its backlog.
  server_->set_socket_options([this](socket_t sock) {
    httplib::default_socket_options(sock);
    listen_socket_ = sock;
  });
}

LoopbackServer::~LoopbackServer() { stop(); }

httplib::Server& LoopbackServer::server() { return *server_; }

void LoopbackServer::start() {
  if (thread_.joinable()) throw Error("loopback server already started");
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw Error("loopback server: cannot bind 127.0.0.1");
  // The library listens with a backlog of 5: when more connections arrive at once while the
  // accept thread waits for a core, the kernel drops the extra handshakes and the clients send
  // them again only after a second. Listening again on the bound socket raises the backlog.
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (listen_socket_ >= 0 && ::getsockname(listen_socket_, reinterpret_cast<sockaddr*>(&bound), &length) == 0 &&
      ntohs(bound.sin_port) == port_) {
    ::listen(listen_socket_, SOMAXCONN);
  }
  // The socket listens from here on; connections made before the accept loop runs wait in the
  // backlog, so the server is usable as soon as this returns.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server_->is_running() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

int LoopbackServer::port() const { return port_; }

std::string LoopbackServer::url(std::string_view path) const {
  return fmt::format("http://127.0.0.1:{}{}", port_, path);
}

void LoopbackServer::stop() {
  stopping_.cancel();
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

const runtime::CancellationToken& LoopbackServer::stopping() const { return stopping_; }

}  // namespace lumadrift::http
