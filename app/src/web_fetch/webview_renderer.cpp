/*
 * Adapts the desktop shell's hidden fetch view to the renderer type that page fetches call,
 * copying each request field by field and passing the cancellation token through.
 */
#include "app/src/web_fetch/webview_renderer.h"

#include "platform/shell/base/app_handle.h"
#include "platform/shell/fetch/fetch_view_render.h"

namespace lumadrift::app {

agent::web::PageRenderer webview_renderer(const shell::AppHandle& app) {
  // The handle is captured by value because the renderer is kept and called after this function
  // has returned. A proxy port of 0 gives the view an empty proxy address.
  return [app](const agent::web::RenderRequest& request, const runtime::CancellationToken& token) {
    return shell::render_in_fetch_view(app,
                                       shell::FetchViewRequest{.url = request.url,
                                                               .timeout = request.timeout,
                                                               .max_bytes = request.max_bytes,
                                                               .may_visit = request.may_visit,
                                                               .proxy_url =
                                                                   request.proxy.port != 0 ? request.proxy.url() : "",
                                                               .proxy_username = request.proxy.username,
                                                               .proxy_password = request.proxy.password},
                                       token);
  };
}

}  // namespace lumadrift::app
