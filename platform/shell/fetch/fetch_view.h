#pragma once
// A hidden web view for fetching outside pages: its own user content manager (no script bridge)
// and ephemeral website data, in an off-screen window, in a web context of its own whose page
// processes are held to kFetchViewMemoryLimitMb. Main thread only; destroyed with the object.

#include <string>
#include <string_view>

#include <fmt/format.h>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace lumadrift::shell {

// The memory a fetched page may use: its web process (past it WebKit ends the process), and that
// process together with what the network processes took on for the fetch views (past it the
// process meter ends the renders). Set below the 400 MB a hostile input may cost the machine, so a
// page that grows quickly is ended within it between two measures.
inline constexpr unsigned kFetchViewMemoryLimitMb = 320;

// The failure of a render whose page needs more than that, in its page process or in what the
// network process keeps for it. The fetch chain knows it by its start (kRenderMemoryFailure in the
// page fetch).
inline std::string fetch_memory_failure() {
  return fmt::format("the page needs more memory than a fetched page may use ({} MB)", kFetchViewMemoryLimitMb);
}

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
