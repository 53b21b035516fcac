#pragma once
// Internal: one libcurl transfer driven from the calling thread, and the state that Client copies
// share. Only the HTTP layer's own .cpp files include this.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "platform/http/client.h"

namespace lumadrift::http::detail {

// What Client copies share: the options, a DNS and TLS-session cache, and idle multi handles whose
// connection caches let a later request reuse a kept-alive connection.
struct ClientCore {
  explicit ClientCore(ClientOptions options);
  ~ClientCore();
  ClientCore(const ClientCore&) = delete;
  ClientCore& operator=(const ClientCore&) = delete;

  CURLM* take_multi();
  void give_back_multi(CURLM* multi);

  const ClientOptions options;
  CURLSH* share = nullptr;
  std::mutex share_locks[CURL_LOCK_DATA_LAST];

 private:
  std::mutex pool_mutex_;
  std::vector<CURLM*> idle_multis_;
};

// Reached from the cancellation callback, possibly on another thread and possibly after the
// transfer is gone: hence shared, and the multi handle is cleared under the mutex before it goes.
struct Waker {
  std::mutex mutex;
  CURLM* multi = nullptr;
  std::atomic<bool> cancelled{false};
};

class Transfer {
 public:
  Transfer(std::shared_ptr<ClientCore> core, const Request& request, const runtime::CancellationToken& token);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Drives the transfer until the final response head is in.
  void wait_for_head();
  std::optional<std::string> next_chunk();

  int status() const { return status_; }
  size_t max_body_bytes() const { return max_body_bytes_; }
  const Headers& headers() const { return headers_; }

 private:
  using Clock = std::chrono::steady_clock;

  // The constructor's steps, in order.
  void set_connection_options(const Request& request);
  void set_method(const std::string& method);
  void set_callbacks();
  void start(const runtime::CancellationToken& token);

  template <typename Ready>
  void pump(Ready ready);
  [[noreturn]] void fail(HttpError error);
  HttpError error_for(CURLcode code) const;
  HttpError idle_error() const;
  bool connected() const;
  void collect_done();

  // libcurl's callbacks: each catches everything and leaves the failure in callback_failure_.
  // Every socket is opened close-on-exec, so a child process or a restarted program inherits none;
  // the request's address check refuses a socket before it connects.
  static curl_socket_t on_open_socket(void* self, curlsocktype purpose, curl_sockaddr* address);
  static size_t on_header(char* data, size_t size, size_t count, void* self);
  static size_t on_body(char* data, size_t size, size_t count, void* self);
  static int on_progress(void* self, curl_off_t dl_total, curl_off_t dl_now, curl_off_t ul_total,
                         curl_off_t ul_now) noexcept;
  size_t take_header_line(std::string_view line);

  std::shared_ptr<ClientCore> core_;
  std::string url_;
  std::string host_;
  std::string body_;
  std::chrono::milliseconds idle_timeout_;
  size_t max_body_bytes_;

  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  curl_slist* header_list_ = nullptr;
  std::shared_ptr<Waker> waker_;
  runtime::CancellationToken::Registration registration_;
  char error_buffer_[CURL_ERROR_SIZE] = {};
  std::function<bool(const sockaddr&)> allow_address_;
  std::string refused_address_;  // the address the check refused, when it did

  int status_ = 0;
  Headers headers_;
  bool location_seen_ = false;
  bool follow_redirects_ = true;  // this request's, the client's unless the request says
  bool head_done_ = false;

  std::string pending_;
  bool done_ = false;
  CURLcode result_ = CURLE_OK;
  std::optional<HttpError> failure_;
  std::string callback_failure_;  // why a callback stopped the transfer; empty when none did
  bool connected_ = false;
  Clock::time_point last_activity_;
  curl_off_t last_dl_ = 0;
  curl_off_t last_ul_ = 0;
};

}  // namespace lumadrift::http::detail
