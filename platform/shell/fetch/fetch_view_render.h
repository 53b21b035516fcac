#pragma once
// Rendering an outside page in a hidden fetch view: the page loads with its scripts in a view of
// its own (no script bridge, ephemeral storage, no new windows, no downloads), and once it has
// loaded and settled a script in an isolated world posts the document's HTML to the fetch scheme
// under an id only that view may deliver to. The caller's thread waits for the delivery; the view
// lives and dies on the main thread.
//
// Every address the view is about to visit (redirects, the page's own navigations, its frames) is
// first put to `may_visit` on a worker; a refused one is not loaded, and when that was the page
// itself the render fails. Every request the view makes, sub-resources and WebSockets included,
// goes through the request's proxy: the view's own network session is given it (loopback not
// excepted), and the proxy's credential challenge is answered; a server's is declined.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "platform/runtime/cancellation.h"

namespace lumadrift::shell {

class AppHandle;

struct FetchViewRequest {
  std::string url;
  std::chrono::milliseconds timeout{30'000};
  // A document larger than this ends the render with "page too large".
  std::size_t max_bytes = std::size_t{10} << 20;
  // Whether the view may go to an address; runs on a worker and may block (name lookups). Empty:
  // every address.
  std::function<bool(const std::string& uri)> may_visit;
  // How long the page's scripts get after its load event before the document is taken.
  std::chrono::milliseconds settle{500};
  // The proxy ("http://127.0.0.1:<port>") and the credential it asks for. Empty: the view's
  // requests go out directly.
  std::string proxy_url;
  std::string proxy_username;
  std::string proxy_password;
};

// Returns the rendered document's HTML. Throws lumadrift::Error when the page cannot be loaded or
// delivered, is too large, times out or the token fires. Never call it on the main thread (it
// would wait for the thread that does the work); it refuses to.
std::string render_in_fetch_view(const AppHandle& app, const FetchViewRequest& request,
                                 const runtime::CancellationToken& token);

}  // namespace lumadrift::shell
