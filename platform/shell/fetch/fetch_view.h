#pragma once
// A hidden web view for fetching outside pages: its own user content manager (no script bridge)
// and ephemeral website data, in an off-screen window, in a web context of its own whose page
// processes are held to kFetchViewMemoryLimitMb. Main thread only; destroyed with the object.

#include <string>
#include <string_view>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace lumadrift::shell {

// The memory a fetch view's web process may use; past it WebKit ends the process.
inline constexpr unsigned kFetchViewMemoryLimitMb = 512;

class FetchView {
 public:
  FetchView(GtkWidget* offscreen_window, WebKitWebView* web_view) : window_(offscreen_window), view_(web_view) {}
  ~FetchView();
  FetchView(const FetchView&) = delete;
  FetchView& operator=(const FetchView&) = delete;

  // Also the owner identity for WebviewFetchBridge::register_waiting.
  WebKitWebView* web_view() const { return view_; }
  void load_uri(const std::string& uri);
  void load_html(const std::string& html, const std::string& base_uri);

 private:
  GtkWidget* window_;  // owns the view
  WebKitWebView* view_;
};

}  // namespace lumadrift::shell
