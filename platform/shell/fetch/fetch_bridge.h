#pragma once
// The receiving end of the hidden fetch views: a page loaded in such a view posts its finished
// HTML to "lumadrift-wvf://localhost/done?id=<id>", and the scheme handler hands the body to the
// fetch waiting under that id. A delivery counts only when it comes from the very view the id was
// issued to; ids are 128 random bits, so no other page can guess one.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell/schemes/scheme_response.h"

namespace lumadrift::shell {

class AppHandle;

inline constexpr std::string_view kFetchScheme = "lumadrift-wvf";
// Bodies above this size are refused unread ("ignored").
inline constexpr std::size_t kFetchBodyCap = std::size_t{32} * 1024 * 1024;

// Texts delivered to one waiting fetch, in arrival order. A delivery that failed (a body over the
// cap) arrives as an error: taking it throws lumadrift::Error, so the fetch ends with that error
// instead of an empty page.
class FetchDelivery {
 public:
  void push(std::string text);
  void fail(std::string message);
  std::optional<std::string> wait_for(std::chrono::milliseconds timeout);
  std::optional<std::string> try_take();

 private:
  struct Item {
    std::string text;
    std::optional<std::string> error;
  };
  std::string take_front();  // with the lock held and the queue not empty

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Item> items_;
};

class WebviewFetchBridge {
 public:
  static WebviewFetchBridge& instance();

  struct Waiting {
    std::string id;
    std::shared_ptr<FetchDelivery> delivery;
  };
  // Issues a fresh id that only `owner_view` (the hidden view that will post) may deliver to.
  Waiting register_waiting(const WebKitWebView* owner_view);
  void forget(std::string_view id);

  // Returns "ok", "unknown" or "ignored". `from_view` is the view that sent the request (null when
  // unknown); a request from any other view than the id's owner is "unknown". A body over the cap
  // is "ignored" and ends the owner's waiting fetch with an error. Never blocks.
  std::string_view deliver(std::string_view uri, std::string_view body, const WebKitWebView* from_view);

  // The id in a request URI: after the first "id=", up to the next "id=" or the end, cut at "&".
  static std::string_view id_of(std::string_view uri);

  // The application handle for the web-fetch subsystem; the first one stored stays.
  void set_app_handle(std::shared_ptr<AppHandle> handle);
  std::shared_ptr<AppHandle> app_handle() const;

 private:
  struct Entry {
    const WebKitWebView* owner;
    std::shared_ptr<FetchDelivery> delivery;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> waiting_;
  std::shared_ptr<AppHandle> app_handle_;
};

// The fetch scheme's handler: delivers the request's body and answers with the word.
SchemeResponse fetch_scheme_response(const SchemeRequest& request);

// 32 lower-case hex digits from the system's random source.
std::string random_id_128();

}  // namespace lumadrift::shell
