#pragma once
// The web view tier of the program's page fetches: a page rendered in a hidden view of the running
// desktop shell, its scripts confined to that view.

#include "agent-core/src/web_fetch/page_fetch.h"

namespace lumadrift::shell {
class AppHandle;
}

namespace lumadrift::app {

// A renderer that drives a fresh hidden fetch view of `app` per page, on the main thread, and
// waits for the page's delivery through the fetch bridge on the calling worker.
agent::web::PageRenderer webview_renderer(const shell::AppHandle& app);

}  // namespace lumadrift::app
