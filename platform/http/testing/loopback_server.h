#pragma once
// LoopbackServer: a real HTTP server on 127.0.0.1 and a free port, for tests that need a peer
// speaking the wire protocol. Add routes to server() before start(); start() returns once the
// socket accepts connections. Handlers run on the server's worker threads.

#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include <httplib.h>

#include "platform/runtime/cancellation.h"

namespace lumadrift::http {

class LoopbackServer {
 public:
  LoopbackServer();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  httplib::Server& server();

  void start();
  int port() const;
  // "http://127.0.0.1:<port>" followed by `path` (which should begin with "/").
  std::string url(std::string_view path) const;
  // Cancels stopping(), then stops the server and joins its thread. Safe to call twice.
  void stop();

  // Cancelled when the server stops: handlers that stall on purpose wait on it (wait_for) so that
  // stop() never hangs on them.
  const runtime::CancellationToken& stopping() const;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  runtime::CancellationToken stopping_;
  int port_ = 0;
  int listen_socket_ = -1;  // the listening socket, known once bound
};

// Also reachable as http::testing::LoopbackServer. Inside namespace lumadrift::http write
// ::testing:: for GoogleTest's names.
namespace testing {
using lumadrift::http::LoopbackServer;
}

}  // namespace lumadrift::http
