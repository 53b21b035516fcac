/*
 * Runs one page render between two threads. The caller's thread posts the start to the main
 * thread, then waits in short steps for HTML or a failure, and posts the close on every way out.
 * On the main thread WebKit's signals drive the work: a finished load arms a settle timer, its
 * expiry runs the posting script, and address checks go to a worker and come back. One shared
 * Render ties these together; its mutex covers what both threads use, and signal and timer
 * callbacks hold it weakly and drop out once it is closed.
 */
#include "platform/shell/fetch/fetch_view_render.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/base/error.h"
#include "platform/runtime/runtime.h"
#include "platform/shell/base/app_handle.h"
#include "platform/shell/base/gobject_ptr.h"
#include "platform/shell/base/guard.h"
#include "platform/shell/base/log.h"
#include "platform/shell/base/main_thread.h"
#include "platform/shell/fetch/fetch_bridge.h"
#include "platform/shell/fetch/fetch_process_meter.h"
#include "platform/shell/fetch/fetch_view.h"

namespace lumadrift::shell {
namespace {

using Clock = std::chrono::steady_clock;

// The world the posting script runs in: the page's own scripts cannot see its variables or replace
// the functions it calls.
constexpr const char* kWorld = "lumadrift-fetch";

// Posts the document to the fetch scheme. A page whose content policy forbids the request still
// yields its document, as the script's value.
constexpr const char* kPostScript = R"JS(
  const html = document.documentElement ? document.documentElement.outerHTML : '';
  if (html.length > limit) return 'too large';
  try {
    const answer = await fetch(address, {method: 'POST', body: html});
    return await answer.text();
  } catch (e) {
    return {html};
  }
)JS";

// The waiting thread, the posted tasks and an address check under way share ownership. WebKit and
// GLib callbacks get a Weak instead, so a late callback finds either nothing or a closed render.
struct Render {
  Render(AppHandle a, FetchViewRequest r) : app(std::move(a)), request(std::move(r)) {}

  const AppHandle app;
  const FetchViewRequest request;

  // Main thread only.
  std::unique_ptr<FetchView> view;
  // GLib's id of the pending settle timer, 0 when there is none. It must go back to 0 once the
  // timer has fired, because GLib complains about removing a source that no longer exists.
  guint settle_source = 0;
  // Set by close and never cleared. The view is gone after that, so handlers test this before they
  // touch it.
  bool closed = false;
  bool loaded = false;         // the page finished loading at least once
  bool first_decision = true;  // the first navigation is to request.url, checked before the start
  std::string refused;         // the last address refused, for the failure text
  uint64_t meter_id = 0;       // FetchProcessMeter's, once the view exists

  // Shared with the waiting thread.
  std::mutex mutex;
  // Signalled when the delivery or a failure is set; the waiter tests both under the mutex, so a
  // signal sent before it waits is not lost.
  std::condition_variable cv;
  std::shared_ptr<FetchDelivery> delivery;
  std::string id;
  std::optional<std::string> failure;

  // The first failure wins. When the process meter ends a render, it reports the memory text and
  // then terminates the page process; the termination handler's more general message comes second
  // and is dropped.
  void fail(std::string message) {
    {
      std::lock_guard lock(mutex);
      if (!failure) failure = std::move(message);
    }
    cv.notify_all();
  }
};

using Weak = std::weak_ptr<Render>;

// Frees the reference made in connect, when GLib lets go of the signal's closure.
void free_weak(gpointer data, GClosure*) { delete static_cast<Weak*>(data); }

void stop_settling(Render& r) {
  if (r.settle_source != 0) g_source_remove(r.settle_source);
  r.settle_source = 0;
}

// Takes over the Weak that on_settled allocated before anything else, so it is freed on every
// path. The call is finished even when the render is gone, since the result and the error belong
// to this callback.
void on_posted(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Weak> weak(static_cast<Weak*>(data));
  GError* error = nullptr;
  const auto held_value = GObjectPtr<JSCValue>::adopt(
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error));
  JSCValue* value = held_value.get();
  guarded("the fetch view's delivery", [&] {
    auto r = weak->lock();
    if (!r || r->closed) return;
    if (value == nullptr) {
      r->fail(fmt::format("the web view could not read the page: {}", error ? error->message : "unknown error"));
      return;
    }
    if (jsc_value_is_object(value) && !jsc_value_is_null(value)) {
      // The page refused the post; its document came back as the value instead.
      const auto html = GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property(value, "html"));
      const GCharPtr text(html ? jsc_value_to_string(html.get()) : nullptr);
      std::shared_ptr<FetchDelivery> delivery;
      {
        // The pointer is copied under the lock and the push happens outside it, so the render's
        // mutex is not held while the delivery does its own work.
        std::lock_guard lock(r->mutex);
        delivery = r->delivery;
      }
      if (delivery && text) delivery->push(text.get());
      return;
    }
    const GCharPtr word(jsc_value_to_string(value));
    const std::string answer = word ? word.get() : "";
    if (answer == "too large") r->fail("page too large");
    // "ok": the bridge has queued the document; "ignored" for an oversized body has failed the
    // delivery already.
    else if (answer != "ok" && answer != "ignored")
      r->fail(fmt::format("the page's content was not delivered ({})", answer));
  });
  // Outside the guarded body, so the error is freed after an early return or an exception too; it
  // does nothing when no error was set.
  g_clear_error(&error);
}

gboolean on_settled(gpointer data) {
  guarded("the fetch view's settle", [&] {
    auto r = static_cast<Weak*>(data)->lock();
    if (!r || r->closed) return;
    // Returning G_SOURCE_REMOVE destroys this timer, so its id is dropped first; otherwise a later
    // stop_settling would remove a dead source.
    r->settle_source = 0;
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    // The id is read without the mutex: only start writes it, on this same thread.
    const std::string address = fmt::format("{}://localhost/done?id={}", kFetchScheme, r->id);
    // The entries become the script's arguments, so their names must match the variables
    // kPostScript uses.
    g_variant_dict_insert(&dict, "address", "s", address.c_str());
    // The script compares this with a count of UTF-16 units, not bytes, so it is only a first
    // sieve; the waiting thread measures the bytes.
    g_variant_dict_insert(&dict, "limit", "d", static_cast<double>(r->request.max_bytes));
    webkit_web_view_call_async_javascript_function(r->view->web_view(), kPostScript, -1, g_variant_dict_end(&dict),
                                                   kWorld, nullptr, nullptr, on_posted, new Weak(r));
  });
  return G_SOURCE_REMOVE;
}

void free_weak_source(gpointer data) { delete static_cast<Weak*>(data); }

// Each new load cancels the settle timer and each finished one starts it afresh. With the default
// 500 ms, a page that finishes, then navigates by script 300 ms later, is read 500 ms after the
// second load finishes, not 200 ms into it.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  guarded("the fetch view's load", [&] {
    auto r = static_cast<Weak*>(data)->lock();
    if (!r || r->closed) return;
    // A page that navigates again is taken once its last load has settled.
    if (event == WEBKIT_LOAD_STARTED) stop_settling(*r);
    if (event != WEBKIT_LOAD_FINISHED) return;
    // An error status is the fetch's outcome, as for a plain request, not the error page's text.
    if (WebKitWebResource* main = webkit_web_view_get_main_resource(view)) {
      WebKitURIResponse* response = webkit_web_resource_get_response(main);
      // A load without a response counts as status 0 and so passes the error test.
      const guint status = response ? webkit_uri_response_get_status_code(response) : 0;
      if (status >= 400) {
        const char* uri = webkit_web_resource_get_uri(main);
        r->fail(fmt::format("HTTP {} for {}", status, uri ? uri : r->request.url));
        return;
      }
    }
    r->loaded = true;
    // Two finished events without a start between them must not leave two timers running, as only
    // one id is kept.
    stop_settling(*r);
    // A negative settle time becomes 0; cast straight to the unsigned type, -1 would turn into a
    // wait of about 49 days.
    const auto ms = static_cast<guint>(std::max<int64_t>(0, r->request.settle.count()));
    r->settle_source = g_timeout_add_full(G_PRIORITY_DEFAULT, ms, on_settled, new Weak(r), free_weak_source);
  });
}

// WebKit ends a fetch view's web process that passes its memory limit (or that crashes): the
// render fails at once instead of waiting for its time-out.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  guarded("the fetch view's ended process", [&] {
    auto r = static_cast<Weak*>(data)->lock();
    if (!r || r->closed) return;
    if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) {
      r->fail(fetch_memory_failure());
    } else {
      r->fail("the web view's page process ended before the page was read");
    }
  });
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  guarded("the fetch view's load failure", [&] {
    auto r = static_cast<Weak*>(data)->lock();
    if (!r || r->closed) return;
    // A later navigation that fails leaves the page that already loaded.
    if (r->loaded) return;
    // Ignoring a policy decision makes WebKit fail the load with a general error of its own; the
    // recorded refusal tells the caller the actual reason.
    if (!r->refused.empty()) {
      r->fail(r->refused);
      return;
    }
    // A load superseded by the next one is no failure.
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return;
    r->fail(fmt::format("the page could not be loaded: {} ({})", error->message, uri ? uri : ""));
  });
  return TRUE;  // no error page
}

// Both lambdas hold a reference to the decision, which keeps it open after the signal handler has
// returned, and a strong one to the render, whose may_visit is being run.
void decide_navigation(const std::shared_ptr<Render>& r, WebKitPolicyDecision* decision, std::string uri) {
  // Name lookups may block: the check runs on a worker, and WebKit waits for the answer.
  runtime::spawn_blocking([r, decision = GObjectPtr<WebKitPolicyDecision>::share(decision), uri = std::move(uri)] {
    // A check that throws counts as a refusal.
    const bool allowed = guarded(
        "the fetch view's address check", [&] { return r->request.may_visit(uri); }, false);
    post_to_main([r, decision, uri, allowed] {
      guarded("the fetch view's navigation", [&] {
        // The decision is answered even if the render has closed meanwhile; only the refusal text
        // is skipped then.
        if (allowed) {
          webkit_policy_decision_use(decision.get());
        } else {
          if (!r->closed) r->refused = fmt::format("refusing to fetch {} in the web view", uri);
          webkit_policy_decision_ignore(decision.get());
        }
      });
    });
  }).detach();
}

// TRUE tells WebKit that the decision is answered here, now or later; FALSE leaves it to WebKit's
// default, which lets the load go on.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  return guarded(
      "the fetch view's policy",
      [&]() -> gboolean {
        auto r = static_cast<Weak*>(data)->lock();
        if (!r || r->closed || type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
          webkit_policy_decision_ignore(decision);
          return TRUE;
        }
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
          // What the view cannot show would become a download: a fetch never writes files.
          auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
          if (webkit_response_policy_decision_is_mime_type_supported(response)) return FALSE;
          // Only the page itself sets the failure text; unsupported content in a frame is dropped
          // and the render carries on.
          if (webkit_response_policy_decision_is_main_frame_main_resource(response)) {
            const char* mime =
                webkit_uri_response_get_mime_type(webkit_response_policy_decision_get_response(response));
            r->refused = fmt::format("the web view cannot show {}", mime ? mime : "this content");
          }
          webkit_policy_decision_ignore(decision);
          return TRUE;
        }
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        std::string uri = raw ? raw : "";
        if (r->first_decision && uri == r->request.url) {
          r->first_decision = false;
          return FALSE;  // checked before the view was made
        }
        // Cleared whatever the first address was, so a later return to request.url is checked like
        // any other navigation.
        r->first_decision = false;
        // Documents made in the page itself reach no server.
        if (uri.starts_with("about:") || uri.starts_with("data:") || uri.starts_with("blob:")) return FALSE;
        if (!r->request.may_visit) return FALSE;
        decide_navigation(r, decision, std::move(uri));
        return TRUE;
      },
      gboolean{TRUE});
}

gboolean on_authenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer data) {
  guarded("the fetch view's credential", [&] {
    auto r = static_cast<Weak*>(data)->lock();
    // A retry means the proxy has already turned this credential down; sending it again could
    // repeat without end.
    const bool ours = r && !r->closed && !r->request.proxy_url.empty() &&
                      webkit_authentication_request_is_for_proxy(request) &&
                      !webkit_authentication_request_is_retry(request);
    if (!ours) {
      webkit_authentication_request_cancel(request);
      return;
    }
    WebKitCredential* credential =
        webkit_credential_new(r->request.proxy_username.c_str(), r->request.proxy_password.c_str(),
                              WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
    webkit_authentication_request_authenticate(request, credential);
    webkit_credential_free(credential);
  });
  return TRUE;  // never the default dialog
}

// Gives the view's own network session the proxy; false when the view shares the main view's
// session, which must not be changed.
bool use_proxy(WebKitWebView* view, const std::string& proxy_url) {
  WebKitWebsiteDataManager* own = webkit_web_view_get_website_data_manager(view);
  WebKitWebsiteDataManager* shared = webkit_web_context_get_website_data_manager(webkit_web_view_get_context(view));
  if (own == nullptr || own == shared) return false;
  // An empty exception list, so loopback addresses go through the proxy as well.
  const char* const no_exceptions[] = {nullptr};
  WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(proxy_url.c_str(), no_exceptions);
  webkit_website_data_manager_set_network_proxy_settings(own, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
  webkit_network_proxy_settings_free(settings);
  return true;
}

// The view must exist already. G_CALLBACK erases the handler's type, so the compiler cannot check
// that its parameters fit the signal; the reference must stay the last one.
template <typename Handler>
void connect(const std::shared_ptr<Render>& r, const char* signal, Handler handler) {
  g_signal_connect_data(r->view->web_view(), signal, G_CALLBACK(handler), new Weak(r), free_weak, GConnectFlags{});
}

// The order matters: the proxy is set before any request can leave, and the registration, the
// handlers and the meter are in place before load_uri, so no event of the load is missed. An early
// return leaves the view for close to destroy.
void start(const std::shared_ptr<Render>& r) {
  if (r->closed) return;
  r->view = r->app.create_fetch_view();
  if (!r->request.proxy_url.empty() && !use_proxy(r->view->web_view(), r->request.proxy_url)) {
    r->fail("the web view cannot be given a proxy of its own");
    return;
  }
  WebviewFetchBridge::Waiting waiting = WebviewFetchBridge::instance().register_waiting(r->view->web_view());
  {
    std::lock_guard lock(r->mutex);
    r->id = waiting.id;
    r->delivery = waiting.delivery;
  }
  r->cv.notify_all();
  connect(r, "decide-policy", on_decide_policy);
  connect(r, "load-changed", on_load_changed);
  connect(r, "load-failed", on_load_failed);
  connect(r, "authenticate", on_authenticate);
  connect(r, "web-process-terminated", on_web_process_terminated);
  // The meter keeps this function until it is told to forget it, so it holds the render weakly.
  r->meter_id = FetchProcessMeter::instance().watch(r->view->web_view(), [weak = Weak(r)](const std::string& message) {
    if (auto render = weak.lock(); render && !render->closed) render->fail(message);
  });
  r->view->load_uri(r->request.url);
}

void close(const std::shared_ptr<Render>& r) {
  // Set first, so that handlers run by the view's destruction below find the render closed.
  r->closed = true;
  stop_settling(*r);
  std::string id;
  {
    std::lock_guard lock(r->mutex);
    id = r->id;
  }
  // The id is empty when start failed before registering, and meter_id is 0 when it failed before
  // watching.
  if (!id.empty()) WebviewFetchBridge::instance().forget(id);
  // Must come before the view is reset: the meter keeps a bare pointer to the web view and would
  // use it at its next measure.
  if (r->meter_id != 0) FetchProcessMeter::instance().forget(r->meter_id);
  r->view.reset();
}

}  // namespace

std::string render_in_fetch_view(const AppHandle& app, const FetchViewRequest& request,
                                 const runtime::CancellationToken& token) {
  if (on_main_thread()) throw Error("the web view cannot be waited for on the main thread");
  // Done before a view exists; on_decide_policy relies on it when it lets the first navigation
  // through unchecked.
  if (request.may_visit && !request.may_visit(request.url))
    throw Error::format("refusing to fetch {} in the web view", request.url);
  // Holds copies of the app handle and the request, because the main thread may still use them
  // after this function has returned.
  auto render = std::make_shared<Render>(app, request);
  post_to_main([render] {
    if (!guarded("the fetch view's start", [&] { start(render); })) render->fail("the web view could not be created");
  });
  // Runs on return and on every throw below. The close is posted after the start and nobody waits
  // for it, so the view is destroyed on the main thread, possibly after the caller has its result.
  struct Closer {
    std::shared_ptr<Render> render;
    ~Closer() {
      post_to_main([r = render] { guarded("the fetch view's close", [&] { close(r); }); });
    }
  } closer{render};

  const auto deadline = Clock::now() + request.timeout;
  while (true) {
    if (token.is_cancelled()) throw Error("the fetch was cancelled");
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) throw Error::format("the web view timed out loading {}", request.url);
    // Waits are at most 100 ms, so a cancelled token is noticed within about that time, and never
    // run past the deadline: with 30 ms left, the step is 30 ms.
    const auto step = std::min(left, std::chrono::milliseconds(100));
    std::shared_ptr<FetchDelivery> delivery;
    {
      std::unique_lock lock(render->mutex);
      // An early or spurious wake-up does no harm: the loop looks at everything again.
      if (!render->delivery && !render->failure) render->cv.wait_for(lock, step);
      if (render->failure) throw Error(*render->failure);
      delivery = render->delivery;
    }
    if (!delivery) continue;
    // Waits without the render's mutex, so fail can take it meanwhile; a failure set during this
    // wait is thrown on the next round.
    if (auto html = delivery->wait_for(step)) {
      // Counts bytes. With the default limit of 10485760, a document of 6000000 three-byte
      // characters passes the script's test but is 18000000 bytes here.
      if (html->size() > request.max_bytes) throw Error("page too large");
      return std::move(*html);
    }
  }
}

}  // namespace lumadrift::shell
