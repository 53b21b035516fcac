/*
 * Runs the application on GTK's main thread and joins the web view to the program's handlers.
 * build() moves what the builder collected into one AppCore, sets up the WebKit context and last
 * of all publishes the core in g_core, through which the C callbacks reach it. run() then creates
 * the window from inside the loop. Page requests come in through the scheme callbacks and leave
 * through finish(); page commands go through on_invoke_message to route_invoke; events go back in
 * batches through drain_events. Both ways of ending, a destroyed window and request_exit, share
 * the quitting flag.
 */
#include "platform/shell/app.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include <nlohmann/json.hpp>

#include "platform/base/error.h"
#include "platform/base/json.h"
#include "platform/shell/app_core.h"
#include "platform/shell/asset_scheme.h"
#include "platform/shell/asset_table.h"
#include "platform/shell/bridge_script.h"
#include "platform/shell/fetch_view.h"
#include "platform/shell/log.h"
#include "platform/shell/main_thread.h"
#include "platform/shell/page_scheme.h"
#include "platform/shell/permissions.h"

namespace lumadrift::shell {
namespace {

using nlohmann::json;

// GTK callbacks reach the application through this one pointer; a process has one application.
AppCore* g_core = nullptr;

template <typename F>
struct Gfree {
  F* p;
  ~Gfree() { g_free(p); }
};

// ---- custom schemes ----------------------------------------------------------------------------

std::string read_body(WebKitURISchemeRequest* request, size_t limit, bool& truncated) {
  // Collects the request body in blocks of up to 64 KiB. A request without a body gives an empty
  // string with truncated false.
  std::string body;
  truncated = false;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return body;
  char buffer[65536];
  while (true) {
    gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
    // 0 is the end of the stream and a negative value an error; both end the loop.
    if (n <= 0) break;
    // At this point the body holds at most limit bytes. An oversized one is cut at limit + 1: with
    // a limit of 100, 80 bytes held and 50 just read, min(50, 101 - 80) appends 21 and the body
    // ends at 101 bytes with truncated set. The inner min keeps the unsigned subtraction from
    // wrapping.
    if (body.size() + static_cast<size_t>(n) > limit) {
      truncated = true;
      body.append(buffer, std::min(static_cast<size_t>(n), limit + 1 - std::min(body.size(), limit + 1)));
      break;
    }
    body.append(buffer, static_cast<size_t>(n));
  }
  g_object_unref(stream);
  return body;
}

void finish(WebKitURISchemeRequest* request, SchemeResponse response) {
  // WebKit reads the stream after this function has returned, so the body moves to the heap and
  // belongs to the GBytes, whose free function deletes it when the last reference goes.
  auto* body = new std::string(std::move(response.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(r, static_cast<guint>(response.status), nullptr);
  if (!response.content_type.empty()) webkit_uri_scheme_response_set_content_type(r, response.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(r, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, r);
  // The request, the response and the stream each took their own reference to what they use, so
  // these three calls give up only the local ones.
  g_object_unref(r);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Copies what a handler needs out of WebKit's request. A body_limit of 0 means the body is not
// read at all; a missing method counts as GET, and a missing Range header leaves range as it was
// constructed.
SchemeRequest to_scheme_request(WebKitURISchemeRequest* request, size_t body_limit) {
  SchemeRequest r;
  r.uri = webkit_uri_scheme_request_get_uri(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  r.method = method ? method : "GET";
  if (body_limit > 0) r.body = read_body(request, body_limit, r.body_truncated);
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request))
    if (const char* range = soup_message_headers_get_one(h, "Range")) r.range = range;
  // Passed on as a plain pointer; no reference is taken here.
  r.web_view = webkit_uri_scheme_request_get_web_view(request);
  return r;
}

// Each path answers through finish() and then returns, since a request that is never finished
// stays pending in the page.
void on_page_scheme(WebKitURISchemeRequest* request, gpointer) {
  if (!g_core || !g_core->context.assets) {
    finish(request, SchemeResponse{500, "text/plain", {}, "asset not found: /index.html"});
    return;
  }
  // Only the main view shows the program's page; hidden fetch views get nothing of it.
  if (webkit_uri_scheme_request_get_web_view(request) != g_core->main_view) {
    finish(request, SchemeResponse{403, "text/plain", {}, "forbidden"});
    return;
  }
  finish(request, serve_page_request(*g_core->context.assets, g_core->context.config,
                                     webkit_uri_scheme_request_get_uri(request)));
}

void on_asset_scheme(WebKitURISchemeRequest* request, gpointer) {
  if (!g_core || webkit_uri_scheme_request_get_web_view(request) != g_core->main_view) {
    finish(request, SchemeResponse{403, "text/plain", {}, "forbidden"});
    return;
  }
  // The limit of 0 skips the body; serving a local file needs only the URI and the Range header,
  // and asset_scope decides which paths may be served.
  SchemeRequest r = to_scheme_request(request, 0);
  finish(request, serve_local_asset(g_core->asset_scope, r.uri, r.range));
}

void on_custom_scheme(WebKitURISchemeRequest* request, gpointer data) {
  // data is the address of an entry in core->schemes, handed over in build(). That entry has to
  // stay at its address for as long as the web context can call back.
  auto* scheme = static_cast<AppCore::Scheme*>(data);
  finish(request, scheme->handler(to_scheme_request(request, scheme->body_limit)));
}

// ---- the main view ------------------------------------------------------------------------------

bool is_own_page(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  // The slash after the origin is part of the comparison, so a longer host name that only begins
  // with the same text does not match. The bare origin without a slash is accepted separately.
  return u.substr(0, kPageOrigin.size() + 1) == std::string(kPageOrigin) + "/" || u == kPageOrigin;
}

// TRUE tells WebKit that the decision has been made here, FALSE leaves it to the default handling.
// New windows are always ignored; response decisions are left to WebKit.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(req);
  // Sub-frames are governed by frame-src 'none'; the top frame never leaves the program's origin.
  if (!is_own_page(uri) && std::strcmp(uri, "about:blank") != 0) {
    log(LogLevel::Warn, "🪟 [shell] Navigation away from the app refused: {}", uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// Returning null refuses to open a new view, for instance for window.open. The main view and the
// fetch views both use it.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Clipboard access is granted and every other kind of request denied. TRUE keeps WebKit's default
// handler from deciding again.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request))
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  // A new document has none of the old page's callbacks.
  if (event == WEBKIT_LOAD_COMMITTED && g_core) g_core->events.clear();
  // The start-up benchmark measures process start to the page's load-finished.
  if (event == WEBKIT_LOAD_FINISHED && std::getenv("LUMADRIFT_BENCH_EXIT_ON_LOAD")) {
    // Wall-clock time in nanoseconds, so that another process can subtract its own start time: 5 s
    // and 7 ns print as 5000000007.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::printf("LOAD_FINISHED_NS=%lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    // _Exit runs no destructors and flushes no streams, so the line would be lost in the buffer
    // without this.
    std::fflush(stdout);
    std::_Exit(0);
  }
}

void on_view_close(WebKitWebView*, gpointer) {
  // Destroying the widget directly emits no delete-event, so this way of closing reports Destroyed
  // through on_destroy but no CloseRequested.
  if (g_core && g_core->main_window) gtk_widget_destroy(g_core->main_window);
}

gboolean on_invoke_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  JSCContext* js = jsc_value_get_context(value);
  // The reply and the script context must outlive this callback, because the answer may be given
  // after it returns. The closure below releases both references once it has replied, so it is
  // good for one call.
  g_object_ref(js);
  webkit_script_message_reply_ref(reply);
  Responder responder([reply, js](std::string envelope) {
    JSCValue* v = jsc_value_new_from_json(js, envelope.c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  });
  // Each early return from here on answers through the responder first; the page would otherwise
  // wait for a reply that never comes.
  if (!g_core) {
    responder.reject("the application is shutting down");
    return TRUE;
  }
  // A value with no JSON form, such as undefined, gives a null pointer and is read as "null". Text
  // that fails to parse also becomes a JSON null, so both end in the "invalid invoke message"
  // branch.
  char* text = jsc_value_to_json(value, 0);
  json message = try_parse_json(text ? text : "null", DuplicateKeys::KeepLast).value_or(json());
  g_free(text);
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
    responder.reject("invalid invoke message");
    return TRUE;
  }
  // Missing args become an empty object, while args that are present pass unchanged whatever their
  // type. Options that are missing or null become a null pointer.
  auto args = std::make_shared<const json>(message.contains("args") ? message["args"] : json::object());
  std::shared_ptr<const json> options;
  if (message.contains("options") && !message["options"].is_null()) options = std::make_shared<const json>(message["options"]);
  // Taken from the address the view shows now, not from anything in the message.
  bool local = is_own_page(webkit_web_view_get_uri(g_core->main_view));
  g_core->route_invoke(message["cmd"].get<std::string>(), std::move(args), std::move(options), g_core->main_label,
                       local, responder);
  return TRUE;
}

// ---- windows ------------------------------------------------------------------------------------

void window_event(const WindowEvent& e) {
  // Events are dropped silently when the program has set no window handler.
  if (!g_core || !g_core->window_handler) return;
  AppHandle h = g_core->handle();
  g_core->window_handler(h, g_core->main_label, e);
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer) {
  // FALSE, here and in on_focus_out, lets GTK go on with its own focus handling.
  window_event({WindowEventKind::Focused, true});
  return FALSE;
}
gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer) {
  window_event({WindowEventKind::Focused, false});
  return FALSE;
}
// Both events are announcements: the handlers have no way to veto. Returning FALSE makes GTK
// destroy the window, which leads on to on_destroy.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) {
  window_event({WindowEventKind::CloseRequested});
  if (g_core && g_core->run_handler) {
    AppHandle h = g_core->handle();
    g_core->run_handler(h, {RunEventKind::ExitRequested});
  }
  return FALSE;  // let it close
}
void on_destroy(GtkWidget*, gpointer) {
  // Sent before the pointers are cleared, so the handler still finds the core as it was. Once
  // main_view is null, drain_events discards what is queued.
  window_event({WindowEventKind::Destroyed});
  if (!g_core) return;
  g_core->main_window = nullptr;
  g_core->main_view = nullptr;
  // exchange returns the old value, so only the first of on_destroy and request_exit ends the
  // loop.
  if (!g_core->quitting.exchange(true)) gtk_main_quit();
}

// Builds the view with its bridge and signal handlers but loads nothing. The result is still a
// floating GTK object; the window takes ownership when create_windows adds it.
WebKitWebView* new_main_view(AppCore& core) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // Injected at document start, so the bridge exists before the page's own scripts run, and only
  // in the top frame.
  WebKitUserScript* script =
      webkit_user_script_new(std::string(bridge_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, std::string(kBridgeHandlerName).c_str(),
                                                                         nullptr);
  // The detail after "::" must equal the handler name registered above, or messages from the page
  // never reach on_invoke_message.
  g_signal_connect(ucm, ("script-message-with-reply-received::" + std::string(kBridgeHandlerName)).c_str(),
                   G_CALLBACK(on_invoke_message), nullptr);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, std::getenv("LUMADRIFT_DEVTOOLS") != nullptr);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", core.web_context,
                                            "user-content-manager", ucm, "settings", settings,
                                            "is-controlled-by-automation", core.options.automation ? TRUE : FALSE,
                                            nullptr));
  // The view holds its own references to the settings and the content manager by now.
  g_object_unref(settings);
  g_object_unref(ucm);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), nullptr);
  return view;
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer) {
  // The driver gets the existing main view instead of a new one; new_main_view marked it as
  // controlled by automation when that option is on.
  return g_core ? g_core->main_view : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "lumadrift");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), nullptr);
}

// The window icon comes from the page's own application icon, scaled to 32 x 32.
void set_window_icon(GtkWindow* window, const AssetTable& assets) {
  auto png = assets.get("/lumadrift-icon.png");
  // Without the asset the window simply keeps its default icon.
  if (!png) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* full = gdk_pixbuf_loader_get_pixbuf(loader)) {
      // The loader owns the full-size image, but the scaled copy belongs to this function and is
      // released after the window has taken its own reference.
      GdkPixbuf* icon = gdk_pixbuf_scale_simple(full, 32, 32, GDK_INTERP_BILINEAR);
      gtk_window_set_icon(window, icon);
      g_object_unref(icon);
    }
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
}

// Runs once for each time it is scheduled; emit and deliver_to_callback schedule it again when the
// queue asks for it.
gboolean drain_idle(gpointer) {
  if (g_core) g_core->drain_events();
  return G_SOURCE_REMOVE;
}

}  // namespace

// ---- AppCore ------------------------------------------------------------------------------------

void AppCore::create_windows() {
  for (const WindowConfig& w : context.config.windows) {
    // The first pass sets main_window, so a second configured window throws here, and run() turns
    // that into a failed start. With no windows configured the loop does nothing.
    if (main_window) throw Error::format("only one window is supported; cannot create \"{}\"", w.label);
    main_label = w.label;
    // Must be set before the load below: the page and asset scheme callbacks compare the
    // requesting view with main_view and answer 403 to any other.
    main_view = new_main_view(*this);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    main_window = window;
    gtk_window_set_title(GTK_WINDOW(window), w.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), w.width, w.height);
    gtk_window_set_resizable(GTK_WINDOW(window), w.resizable);
    gtk_window_set_decorated(GTK_WINDOW(window), w.decorations);
    gtk_window_set_accept_focus(GTK_WINDOW(window), w.focus);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(main_view));
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), nullptr);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), nullptr);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), nullptr);
    set_window_icon(GTK_WINDOW(window), *context.assets);
    if (w.maximized) gtk_window_maximize(GTK_WINDOW(window));
    if (w.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window));
    std::string page = w.url;
    // The origin ends without a slash, so "index.html" becomes "/index.html" and an empty url
    // becomes "/".
    if (page.empty() || page.front() != '/') page.insert(page.begin(), '/');
    webkit_web_view_load_uri(main_view, (std::string(kPageOrigin) + page).c_str());
    gtk_widget_grab_focus(GTK_WIDGET(main_view));
    if (w.visible) gtk_widget_show_all(window);
  }
}

void AppCore::route_invoke(const std::string& cmd, std::shared_ptr<const json> args,
                           std::shared_ptr<const json> options, const std::string& label, bool local_origin,
                           Responder responder) {
  // Plugin commands are recognised by their form. Permission is checked before the plugin is
  // looked up, so a refused command gets the refusal even when no such plugin exists.
  if (auto parsed = parse_plugin_command(cmd)) {
    if (auto refusal = check_plugin_permission(context.permissions, cmd, label, local_origin)) {
      responder.reject(*refusal);
      return;
    }
    auto it = plugins.find(parsed->plugin);
    if (it == plugins.end()) {
      responder.reject(fmt::format("plugin {} not found", parsed->plugin));
      return;
    }
    // args and options are moved, but the responder is copied, because the lines below still need
    // it to reject.
    PluginCall call{handle(), parsed->command, std::move(args), std::move(options), label, responder};
    try {
      // false from handle() means that the plugin does not know the command; an exception is
      // passed to the page as its message.
      if (!it->second->handle(call)) responder.reject(fmt::format("Command {} not found", cmd));
    } catch (const std::exception& e) {
      responder.reject(std::string(e.what()));
    }
    return;
  }
  if (!invoke) {
    responder.reject(fmt::format("Command {} not found", cmd));
    return;
  }
  AppHandle h = handle();
  try {
    invoke(h, Invocation{cmd, std::move(args), std::move(options), label, responder});
  } catch (const std::exception& e) {
    responder.reject(std::string(e.what()));
  }
}

void AppCore::drain_events() {
  // A batch is taken even when there is no view, so the queue still empties and the loop ends.
  while (auto batch = events.take_batch()) {
    if (!main_view) continue;  // nobody to deliver to; drop
    // The batch text becomes the argument of the call. The two && tests make the script do nothing
    // in a document without the bridge.
    std::string script = "window.__LUMADRIFT__&&window.__LUMADRIFT__.__deliver(" + *batch + ")";
    webkit_web_view_evaluate_javascript(main_view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }
}

// Only posts the work, so any thread may call it; the captured shared pointer keeps the core alive
// until then. Once the loop is ending, later requests are ignored: after exit(3), a following
// exit(0) leaves the code at 3.
void AppCore::request_exit(int code) {
  post_to_main([self = shared_from_this(), code] {
    if (self->quitting.load()) return;
    self->exit_code = code;
    if (self->run_handler) {
      AppHandle h = self->handle();
      self->run_handler(h, {RunEventKind::ExitRequested});
    }
    // Tested again because the handler above may itself have closed the window and so already
    // ended the loop.
    if (!self->quitting.exchange(true)) gtk_main_quit();
  });
}

// ---- AppHandle ----------------------------------------------------------------------------------

void AppHandle::emit(std::string_view event, const json& payload) const {
  // A true result asks for a drain to be scheduled. The idle source runs on the main loop, where
  // the web view may be used, whichever thread emitted the event.
  if (core_->events.emit(event, payload)) g_idle_add_full(G_PRIORITY_DEFAULT, drain_idle, nullptr, nullptr);
}
void AppHandle::deliver_to_callback(int64_t callback, const json& message) const {
  if (core_->events.push(callback, message)) g_idle_add_full(G_PRIORITY_DEFAULT, drain_idle, nullptr, nullptr);
}
ManagedState& AppHandle::state() const { return core_->state; }
const PathResolver& AppHandle::paths() const { return core_->paths; }
const AppConfig& AppHandle::config() const { return core_->context.config; }
const PermissionSet& AppHandle::permissions() const { return core_->context.permissions; }
void AppHandle::exit(int code) const { core_->request_exit(code); }
void AppHandle::restart() const {
  // Idle work of equal priority runs in the order it was added, so the flag is set before the exit
  // request is handled and run() sees it after the loop.
  post_to_main([core = core_] { core->restart_requested = true; });
  core_->request_exit(0);
}
void AppHandle::allow_user_path(const std::filesystem::path& path, bool recursive) const {
  // The grant goes to both scopes, so a path the user picked can also be loaded through the asset
  // scheme. recursive admits the whole tree, otherwise only that one path.
  for (PathScope* scope : {&core_->fs_scope, &core_->asset_scope}) {
    if (recursive)
      scope->allow_tree(path);
    else
      scope->allow_exact(path);
  }
}

// The view shares the main web context but is ephemeral, and its new content manager carries
// neither the bridge script nor the message handler. As it is not main_view, the page and asset
// schemes refuse it.
std::unique_ptr<FetchView> AppHandle::create_fetch_view() const {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", core_->web_context,
                                            "user-content-manager", ucm, "is-ephemeral", TRUE, nullptr));
  g_object_unref(ucm);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  // Never appears on screen; its default size gives the page 1280 x 900 to lay itself out in.
  GtkWidget* window = gtk_offscreen_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 900);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  return std::make_unique<FetchView>(window, view);
}

FetchView::~FetchView() {
  // The window contains the view, so destroying it takes the view along.
  if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
}
void FetchView::load_uri(const std::string& uri) { webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view_), uri.c_str()); }
void FetchView::load_html(const std::string& html, const std::string& base_uri) {
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view_), html.c_str(), base_uri.c_str());
}

// ---- main thread --------------------------------------------------------------------------------

namespace {
// Null until build() sets it, so on_main_thread() returns false before that.
GThread* g_main_thread = nullptr;
}

// The work always goes through the loop, so a call made on the main thread returns before the work
// runs. GLib calls the last function when it drops the source, which frees the box even if the
// work never ran.
void post_to_main(std::function<void()> work) {
  auto* boxed = new std::function<void()>(std::move(work));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool on_main_thread() { return g_main_thread == g_thread_self(); }

// ---- builder ------------------------------------------------------------------------------------

AppBuilder::AppBuilder() = default;

AppBuilder& AppBuilder::register_uri_scheme(std::string scheme, SchemeHandler handler, size_t body_limit) {
  // Registering the same scheme again replaces the earlier handler and limit.
  schemes_[std::move(scheme)] = {std::move(handler), body_limit};
  return *this;
}
AppBuilder& AppBuilder::plugin(std::unique_ptr<Plugin> p) {
  // Appended without a check; two plugins with the same name are only noticed in build(), which
  // throws.
  plugins_.push_back(std::move(p));
  return *this;
}
AppBuilder& AppBuilder::on_window_event(WindowEventHandler h) {
  // A later call replaces the handler, as it also does for setup, invoke_handler and options.
  window_handler_ = std::move(h);
  return *this;
}
AppBuilder& AppBuilder::setup(SetupHook h) {
  setup_ = std::move(h);
  return *this;
}
AppBuilder& AppBuilder::invoke_handler(InvokeHandler h) {
  invoke_ = std::move(h);
  return *this;
}
AppBuilder& AppBuilder::options(BuildOptions o) {
  options_ = std::move(o);
  return *this;
}

// Turns the locale variables into language tags, best first and without duplicates. LANGUAGE
// "de_AT:en" with LANG "de_AT.UTF-8" gives de-AT, en: the tag from LANG loses ".UTF-8", becomes
// de-AT and is already there.
std::vector<std::string> preferred_languages() {
  std::vector<std::string> out;
  auto add = [&](std::string_view list) {
    while (!list.empty()) {
      auto colon = list.find(':');
      std::string tag(list.substr(0, colon));
      list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
      // Cuts the encoding and the modifier: "sr_RS@latin" becomes "sr_RS". "C.UTF-8" becomes "C"
      // and is skipped as naming no language.
      tag = tag.substr(0, tag.find_first_of(".@"));
      if (tag.empty() || tag == "C" || tag == "POSIX") continue;
      std::replace(tag.begin(), tag.end(), '_', '-');
      if (std::find(out.begin(), out.end(), tag) == out.end()) out.push_back(tag);
    }
  };
  // LANGUAGE is a priority list; the first of the other three that is set names the locale.
  if (const char* language = std::getenv("LANGUAGE")) add(language);
  for (const char* env : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(env);
    // An empty variable counts as unset. The search stops at the first one with a value even if it
    // adds nothing, so LC_ALL=C hides LANG.
    if (value && *value) {
      add(value);
      break;
    }
  }
  // The list is never empty.
  if (out.empty()) out.push_back("en-US");
  return out;
}

std::unique_ptr<App> AppBuilder::build(Context context) {
  if (g_core) throw Error("the application has already been built");
  if (!context.assets) throw Error("the generated context has no asset table");
  if (!gtk_init_check(nullptr, nullptr)) throw Error("cannot open the display");
  g_main_thread = g_thread_self();

  auto core = std::make_shared<AppCore>(std::move(context));
  core->options = std::move(options_);
  core->window_handler = std::move(window_handler_);
  core->setup = std::move(setup_);
  core->invoke = std::move(invoke_);
  for (auto& [name, scheme] : schemes_) core->schemes[name] = {std::move(scheme.handler), scheme.body_limit};

  std::vector<std::unique_ptr<Plugin>> all = std::move(plugins_);
  all.push_back(make_event_plugin());
  all.push_back(make_window_plugin());
  all.push_back(make_app_plugin());
  all.push_back(make_resources_plugin());
  for (auto& p : all) {
    // Copied before p is moved from, since the error message still needs the name. The built-in
    // plugins come last, so a program plugin that uses one of their names makes build() throw.
    std::string name(p->name());
    if (!core->plugins.emplace(name, std::move(p)).second) throw Error::format("plugin {} registered twice", name);
  }

  const auto data_dir = core->paths.app_data_dir();
  for (const auto& pattern : core->context.config.asset_scope) core->asset_scope.add_pattern(pattern, data_dir);
  for (const auto& pattern : core->context.permissions.fs_scope) core->fs_scope.add_pattern(pattern, data_dir);

  // WebKit takes its folders as UTF-8 text and silently falls back to folders relative to the
  // working directory for anything else; such a program cannot open its database either and stops
  // in its set-up, so the web view just keeps nothing on disk meanwhile.
  const std::string web_data_dir = (data_dir / "webview").string();
  const std::string web_cache_dir = (core->paths.app_cache_dir() / "webview").string();
  WebKitWebsiteDataManager* data = nullptr;
  if (g_utf8_validate(web_data_dir.data(), static_cast<gssize>(web_data_dir.size()), nullptr) &&
      g_utf8_validate(web_cache_dir.data(), static_cast<gssize>(web_cache_dir.size()), nullptr)) {
    data = webkit_website_data_manager_new("base-data-directory", web_data_dir.c_str(), "base-cache-directory",
                                           web_cache_dir.c_str(), nullptr);
  } else {
    log(LogLevel::Warn, "🪟 [shell] The data or cache folder is not UTF-8; the web view keeps no data on disk");
    data = webkit_website_data_manager_new_ephemeral();
  }
  core->web_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // WebKit wants this set before the context starts its first web process, so it belongs here,
  // ahead of any view.
  webkit_web_context_set_sandbox_enabled(core->web_context, core->options.sandbox ? TRUE : FALSE);
  webkit_web_context_set_cache_model(core->web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  std::vector<std::string> langs = preferred_languages();
  // These pointers refer to the strings in langs, which must stay unchanged until the call below;
  // the null at the end marks the end of the array.
  std::vector<const char*> lang_ptrs;
  for (const auto& l : langs) lang_ptrs.push_back(l.c_str());
  lang_ptrs.push_back(nullptr);
  webkit_web_context_set_preferred_languages(core->web_context, lang_ptrs.data());

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(core->web_context);
  std::vector<std::string> scheme_names = {std::string(kPageScheme), std::string(kAssetScheme)};
  for (const auto& [name, _] : core->schemes) scheme_names.push_back(name);
  // Secure keeps WebKit from treating these schemes as mixed content, and CORS-enabled lets the
  // page send cross-origin requests to them. The program's own schemes get the same treatment as
  // the two built-in ones.
  for (const auto& name : scheme_names) {
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
  }
  webkit_web_context_register_uri_scheme(core->web_context, std::string(kPageScheme).c_str(), on_page_scheme,
                                         nullptr, nullptr);
  webkit_web_context_register_uri_scheme(core->web_context, std::string(kAssetScheme).c_str(), on_asset_scheme,
                                         nullptr, nullptr);
  for (auto& [name, scheme] : core->schemes)
    webkit_web_context_register_uri_scheme(core->web_context, name.c_str(), on_custom_scheme, &scheme, nullptr);

  if (core->options.automation) {
    webkit_web_context_set_automation_allowed(core->web_context, TRUE);
    g_signal_connect(core->web_context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }
  // Set last, so a build() that throws leaves it null and the "already built" test does not trip
  // because of it.
  g_core = core.get();
  return std::make_unique<App>(core);
}

// ---- run ----------------------------------------------------------------------------------------

int App::run(RunEventHandler on_run_event) {
  core_->run_handler = std::move(on_run_event);
  // Windows and set-up run in one idle callback inside the loop. Page requests and commands are
  // dispatched by that same loop, so they wait until the set-up hook has returned, although the
  // load has already been requested.
  post_to_main([core = core_] {
    AppHandle h = core->handle();
    try {
      core->create_windows();
      if (core->setup) core->setup(h);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Failed to setup app: %s\n", e.what());
      // Ends the process at once with code 101; the loop does not return and no Exit event is
      // sent.
      std::_Exit(101);
    }
    if (core->run_handler) core->run_handler(h, {RunEventKind::Ready});
  });
  gtk_main();
  AppHandle h = core_->handle();
  if (core_->run_handler) core_->run_handler(h, {RunEventKind::Exit, core_->exit_code});
  if (core_->restart_requested && !core_->options.argv.empty()) {
    // The pointers refer to the strings kept in options.argv, and execv needs the closing null.
    // With an empty argv a requested restart becomes a plain exit.
    std::vector<char*> argv;
    for (auto& a : core_->options.argv) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv("/proc/self/exe", argv.data());
    // execv returns only when it fails; the process then ends normally with the exit code.
    log(LogLevel::Error, "🪟 [shell] Restart failed: {}", std::strerror(errno));
  }
  return core_->exit_code;
}

}  // namespace lumadrift::shell
