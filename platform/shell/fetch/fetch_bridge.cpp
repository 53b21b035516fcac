/*
 * Takes pages posted by hidden web views and passes each to the fetch waiting for it. A fetch
 * registers its view and gets an id with a queue; the scheme handler calls deliver, which looks
 * the id up, compares the view and puts a text or an error in that queue. The bridge's mutex
 * guards the map and the handle, while each queue has its own. Entries stay until forget is
 * called.
 */
#include "platform/shell/fetch/fetch_bridge.h"

#include <sys/random.h>

#include "platform/base/encoding.h"
#include "platform/base/error.h"
#include "platform/shell/base/log.h"
#include "platform/shell/schemes/page_scheme.h"

namespace lumadrift::shell {

void FetchDelivery::push(std::string text) {
  {
    std::lock_guard lock(mutex_);
    items_.push_back({std::move(text), std::nullopt});
  }
  // Notified after the lock is released, so a woken waiter does not run straight into a held
  // mutex.
  cv_.notify_all();
}

void FetchDelivery::fail(std::string message) {
  {
    std::lock_guard lock(mutex_);
    items_.push_back({{}, std::move(message)});
  }
  cv_.notify_all();
}

std::string FetchDelivery::take_front() {
  Item item = std::move(items_.front());
  // Popped before the throw, so an error is reported once and later items can still be taken.
  items_.pop_front();
  if (item.error) throw Error(std::move(*item.error));
  return std::move(item.text);
}

std::optional<std::string> FetchDelivery::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate is tested before sleeping and after each wake-up: an item queued earlier returns
  // at once, even with a zero timeout, and a spurious wake-up does not end the wait.
  if (!cv_.wait_for(lock, timeout, [&] { return !items_.empty(); })) return std::nullopt;
  return take_front();
}

std::optional<std::string> FetchDelivery::try_take() {
  std::lock_guard lock(mutex_);
  if (items_.empty()) return std::nullopt;
  return take_front();
}

std::string random_id_128() {
  uint8_t bytes[16];
  size_t got = 0;
  // getrandom may be interrupted or return fewer bytes than asked, so the loop goes on from what
  // it has.
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error("the system's random source failed");
    }
    got += static_cast<size_t>(n);
  }
  return hex_encode(std::span<const uint8_t>(bytes, sizeof bytes));
}

WebviewFetchBridge& WebviewFetchBridge::instance() {
  static WebviewFetchBridge bridge;
  return bridge;
}

WebviewFetchBridge::Waiting WebviewFetchBridge::register_waiting(const WebKitWebView* owner_view) {
  Waiting w{random_id_128(), std::make_shared<FetchDelivery>()};
  std::lock_guard lock(mutex_);
  waiting_.emplace(w.id, Entry{owner_view, w.delivery});
  return w;
}

void WebviewFetchBridge::forget(std::string_view id) {
  std::lock_guard lock(mutex_);
  // Only the map's reference goes; a fetch that still holds its queue can go on reading it.
  if (auto it = waiting_.find(id); it != waiting_.end()) waiting_.erase(it);
}

std::string_view WebviewFetchBridge::id_of(std::string_view uri) {
  constexpr std::string_view marker = "id=";
  auto start = uri.find(marker);
  if (start == std::string_view::npos) return {};
  std::string_view rest = uri.substr(start + marker.size());
  // For "id=abcid=def" the rest is "abcid=def", which is cut to "abc".
  if (auto next = rest.find(marker); next != std::string_view::npos) rest = rest.substr(0, next);
  if (auto amp = rest.find('&'); amp != std::string_view::npos) rest = rest.substr(0, amp);
  return rest;
}

std::string_view WebviewFetchBridge::deliver(std::string_view uri, std::string_view body,
                                             const WebKitWebView* from_view) {
  std::string_view id = id_of(uri);
  if (id.empty()) {
    log(LogLevel::Warn, "[webview] Delivery without id: {}", uri);
    return "ignored";
  }
  // Holding a reference lets the code below use the queue without the map's lock, even if the id
  // is forgotten meanwhile.
  std::shared_ptr<FetchDelivery> target;
  {
    std::lock_guard lock(mutex_);
    auto it = waiting_.find(id);
    if (it != waiting_.end() && from_view != nullptr && it->second.owner == from_view) target = it->second.delivery;
  }
  // Tested before the unknown-id case, so an oversized body is "ignored" whoever sent it, but only
  // the owner's request fails the fetch.
  if (body.size() > kFetchBodyCap) {
    log(LogLevel::Warn, "[webview] Delivery over {} bytes refused for id: {}", kFetchBodyCap, id);
    if (target)
      target->fail(fmt::format("the fetched page is larger than {} MiB", kFetchBodyCap / (std::size_t{1024} * 1024)));
    return "ignored";
  }
  if (!target) {
    log(LogLevel::Warn, "[webview] Delivery for unknown id: {}", id);
    return "unknown";
  }
  target->push(utf8_lossy(body));
  return "ok";
}

SchemeResponse fetch_scheme_response(const SchemeRequest& request) {
  // A truncated body is longer than the cap, so deliver() sees it is too large.
  std::string_view word = WebviewFetchBridge::instance().deliver(request.uri, request.body, request.web_view);
  SchemeResponse response;
  response.content_type = "text/plain";
  // Lets a page of another origin read the answer.
  response.headers.emplace_back("Access-Control-Allow-Origin", "*");
  response.body = std::string(word);
  return response;
}

void WebviewFetchBridge::set_app_handle(std::shared_ptr<AppHandle> handle) {
  std::lock_guard lock(mutex_);
  if (!app_handle_) app_handle_ = std::move(handle);
}

std::shared_ptr<AppHandle> WebviewFetchBridge::app_handle() const {
  std::lock_guard lock(mutex_);
  return app_handle_;
}

}  // namespace lumadrift::shell
