// The main view and its script bridge: navigation and permission policy, the bridge's message
// handler, routing of invokes to plugins and the program, event delivery, the reload after a web
// process ends, and the hidden fetch views.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

#include <gio/gunixfdlist.h>
#include <nlohmann/json.hpp>

#include "platform/shell/app_core.h"
#include "platform/shell/base/gobject_ptr.h"
#include "platform/shell/base/guard.h"
#include "platform/shell/base/log.h"
#include "platform/shell/bridge/bridge_message.h"
#include "platform/shell/bridge/bridge_script.h"
#include "platform/shell/bridge/large_answer.h"
#include "platform/shell/fetch/fetch_process_meter.h"
#include "platform/shell/fetch/fetch_view.h"
#include "platform/shell/plugins/permissions.h"
#include "platform/shell/schemes/page_scheme.h"

namespace lumadrift::shell {
namespace {

using nlohmann::json;

gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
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

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  gboolean handled = FALSE;
  if (!guarded("a navigation decision", [&] { handled = decide_policy(decision, type); })) {
    webkit_policy_decision_ignore(decision);  // a failed check refuses the navigation
    handled = TRUE;
  }
  return handled;
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request))
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  return TRUE;
}

// A crashed or killed web process leaves the view blank: load the page again, unless it keeps
// crashing (then a reload would only crash again).
gboolean on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto& core = *static_cast<AppCore*>(data);
  guarded("the web process restart", [&] {
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                           : "was terminated";
    if (core.quitting.load() || view != core.main_view) return;
    if (!core.reloads.allow(g_get_monotonic_time())) {
      log(LogLevel::Error, "🪟 [shell] The web process {} again; the page is not reloaded", why);
      return;
    }
    log(LogLevel::Warn, "🪟 [shell] The web process {}; reloading the page", why);
    webkit_web_view_reload(view);
  });
  return FALSE;
}

// The start-up benchmarks' report: the page's navigation start and first paint (its paint timing
// entry, waited for), both as wall-clock nanoseconds, then the program ends.
constexpr const char* kBenchPaintTimes =
    "return await new Promise((resolve) => {"
    "  const read = () => {"
    "    const first = performance.getEntriesByType('paint')[0];"
    "    if (first) resolve(`${performance.timeOrigin} ${performance.timeOrigin + first.startTime}`);"
    "    else setTimeout(read, 20);"
    "  };"
    "  read();"
    "});";

void on_bench_paint_times(GObject* view, GAsyncResult* result, gpointer) {
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  char* text = value ? jsc_value_to_string(value) : nullptr;
  double origin = 0, paint = 0;
  if (text && std::sscanf(text, "%lf %lf", &origin, &paint) == 2)
    std::printf("NAVIGATION_START_NS=%lld\nFIRST_PAINT_NS=%lld\n", static_cast<long long>(origin * 1e6),
                static_cast<long long>(paint * 1e6));
  std::fflush(stdout);
  std::_Exit(0);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto& core = *static_cast<AppCore*>(data);
  // A new document has none of the old page's callbacks.
  if (event == WEBKIT_LOAD_COMMITTED)
    guarded("a page load", [&] {
      core.events.clear();
      core.delivery.reset();
      ++core.page_generation;
    });
  // The start-up benchmarks measure process start to the page's load-finished, navigation start and
  // first paint, without a WebDriver session in the way.
  if (event == WEBKIT_LOAD_FINISHED && std::getenv("LUMADRIFT_BENCH_EXIT_ON_LOAD")) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::printf("LOAD_FINISHED_NS=%lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    std::fflush(stdout);
    webkit_web_view_call_async_javascript_function(view, kBenchPaintTimes, -1, nullptr, nullptr, nullptr, nullptr,
                                                   on_bench_paint_times, nullptr);
  }
}

void on_view_close(WebKitWebView*, gpointer data) {
  auto& core = *static_cast<AppCore*>(data);
  if (core.main_window) gtk_widget_destroy(core.main_window);
}

// The bridge keeps no script value or context past the message's own signal: WebKit's window-side
// script context is its own, released on its timer, and a value made on it after a command's wait
// could outlive it. So the message is read and replied to at once, and the answer goes later by the
// call's name, as plain data, to the page's process (a user message its receiver hands to the page)
// or as the arguments of a script the view runs.

// Hands the page the answer of call `name`: the envelope's text as the arguments of the bridge's
// `__answer` (or a leading piece's text, of its `__part`), for a page whose process has no receiver.
void evaluate_answer(AppCore& core, const std::string& name, std::string text, bool part = false) {
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    GCharPtr valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
    text = valid.get();
  }
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "name", "s", name.c_str());
  g_variant_dict_insert_value(&args, "text", g_variant_new_string(text.c_str()));
  // Held here and let go after the call: the view reads the arguments but does not take a floating
  // reference, which left every answer's text allocated.
  GVariant* arguments = g_variant_ref_sink(g_variant_dict_end(&args));
  webkit_web_view_call_async_javascript_function(
      core.main_view,
      part ? "window.__LUMADRIFT__ && window.__LUMADRIFT__.__part(name, text);"
           : "window.__LUMADRIFT__ && window.__LUMADRIFT__.__answer(name, text);",
      -1, arguments, nullptr, nullptr, nullptr, nullptr, nullptr);
  g_variant_unref(arguments);
}

// A text answer sent to the receiver, until it replies.
struct SentAnswer {
  std::shared_ptr<AppCore> core;
  uint64_t generation;
  std::string name;
  std::string text;
  bool part;
};

// Finishes a message sent to the page's receiver: true when the receiver did not know it.
bool finish_page_message(GObject* view, GAsyncResult* result) {
  GError* error = nullptr;
  if (WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, &error))
    g_object_unref(reply);
  const bool unhandled =
      error && g_error_matches(error, WEBKIT_USER_MESSAGE_ERROR, WEBKIT_USER_MESSAGE_UNHANDLED_MESSAGE);
  if (error) g_error_free(error);
  return unhandled;
}

void on_answer_sent(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<SentAnswer> sent(static_cast<SentAnswer*>(data));
  guarded("an answer to the page", [&] {
    const bool unhandled = finish_page_message(view, result);
    AppCore& core = *sent->core;
    // A receiver that does not know the message (one left from another version): this page gets its
    // answers and events as scripts from now on.
    if (unhandled && core.main_view && core.page_generation == sent->generation) {
      core.receiver_generation = kNoReceiver;
      evaluate_answer(core, sent->name, std::move(sent->text), sent->part);
    }
  });
}

// Sends the answer of call `name` to the page that made the call, on the main thread; an answer for
// a document the view no longer shows is dropped (its calls went with it).
void send_answer(AppCore& core, uint64_t generation, const std::string& name, Answer answer) {
  if (!core.main_view || core.page_generation != generation) return;
  const bool receiver = core.receiver_generation == generation;
  const bool part = answer.part();
  const std::string message_name(part ? kAnswerPartMessageName : kAnswerMessageName);
  if (answer.in_file() && receiver) {
    const size_t size = answer.size();
    int file = answer.release_file();
    auto fds = GObjectPtr<GUnixFDList>::adopt(g_unix_fd_list_new_from_array(&file, 1));  // takes the descriptor
    WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
        message_name.c_str(), g_variant_new("(st)", name.c_str(), static_cast<guint64>(size)), fds.get());
    webkit_web_view_send_message_to_page(core.main_view, message, nullptr, nullptr, nullptr);
    return;
  }
  std::string text = std::move(answer).text();
  if (!receiver) {
    evaluate_answer(core, name, std::move(text), part);
    return;
  }
  auto sent = std::make_unique<SentAnswer>(SentAnswer{core.shared_from_this(), generation, name, {}, part});
  // Bytes, not a GVariant string: the receiver makes the page's string from them as from a file.
  GVariant* parameters = g_variant_new("(s@ay)", name.c_str(), g_variant_new_bytestring(text.c_str()));
  sent->text = std::move(text);
  WebKitUserMessage* message = webkit_user_message_new(message_name.c_str(), parameters);
  webkit_web_view_send_message_to_page(core.main_view, message, nullptr, on_answer_sent, sent.release());
}

// Replies to the script message within its signal, where WebKit keeps the message's value and its
// context alive: the refusal's envelope, or null when the answer follows by name.
void reply_now(WebKitScriptMessageReply* reply, JSCValue* message, const std::string* envelope) {
  JSCContext* context = jsc_value_get_context(message);
  auto value = GObjectPtr<JSCValue>::adopt(envelope ? jsc_value_new_string(context, envelope->c_str())
                                                    : jsc_value_new_null(context));
  webkit_script_message_reply_return_value(reply, value.get());
}

std::string refusal_envelope(const std::string& why) {
  return json{{"ok", false}, {"error", why}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

void receive_invoke(AppCore& core, JSCValue* value, WebKitScriptMessageReply* reply, bool& replied) {
  GCharPtr text(jsc_value_to_json(value, 0));
  std::string message = text ? text.get() : "null";
  // Only the top frame of the main view, showing the program's own page, reaches the core: the
  // token proves the message comes from the bridge script, which runs in that frame alone.
  if (!core.main_view || !is_own_page(webkit_web_view_get_uri(core.main_view))) {
    const std::string refusal = refusal_envelope("the command bridge answers only the program's own page");
    reply_now(reply, value, &refusal);
    replied = true;
    return;
  }
  BridgeCall call;
  try {
    call = read_bridge_message(message, core.bridge_token);
  } catch (const std::exception& e) {
    log(LogLevel::Warn, "🪟 [shell] Invoke refused: {}", e.what());
    const std::string refusal = refusal_envelope(e.what());
    reply_now(reply, value, &refusal);
    replied = true;
    return;
  }
  reply_now(reply, value, nullptr);
  replied = true;
  // Only plain data waits for the answer; it may come from any thread, and reaches the page on the
  // main thread.
  Responder responder([core = core.shared_from_this(), generation = core.page_generation,
                       name = call.id](Answer answer) { send_answer(*core, generation, name, std::move(answer)); },
                      call.command);
  if (call.receiver) {
    responder.allow_memory_files();
    core.receiver_generation = core.page_generation;  // its process takes events as messages too
  }
  core.route_invoke(call.command, std::move(call.args), std::move(call.options), core.main_label, true, responder);
}

gboolean on_invoke_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  // A failure after the reply still answers: a responder dropped unanswered rejects.
  bool replied = false;
  if (!guarded("an invoke", [&] { receive_invoke(*static_cast<AppCore*>(data), value, reply, replied); }) && !replied) {
    const std::string refusal = refusal_envelope("the command could not be received");
    reply_now(reply, value, &refusal);
  }
  return TRUE;
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<AppCore*>(data)->main_view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "lumadrift");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

}  // namespace

bool is_own_page(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  return u.substr(0, kPageOrigin.size() + 1) == std::string(kPageOrigin) + "/" || u == kPageOrigin;
}

// True when the machine has a GPU render node. Without one, WebKit composites every frame through a
// software OpenGL (Mesa's llvmpipe), which takes several cores while a reply streams and still
// delivers fewer frames than painting the page directly.
bool has_gpu_render_node() {
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/dev/dri", ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with("renderD")) return true;
  return false;
}

GtkWidget* refuse_new_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

WebKitWebView* new_main_view(AppCore& core) {
  // Before the page's process starts: it loads the answer receiver from there.
  if (std::string folder = answer_receiver_folder(core.paths.resource_dir().string()); !folder.empty())
    webkit_web_context_set_web_extensions_directory(core.web_context, folder.c_str());
  auto ucm = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  WebKitUserScript* script =
      webkit_user_script_new(bridge_script(core.bridge_token).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm.get(), script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm.get(),
                                                                         std::string(kBridgeHandlerName).c_str(),
                                                                         nullptr);
  g_signal_connect(ucm.get(), ("script-message-with-reply-received::" + std::string(kBridgeHandlerName)).c_str(),
                   G_CALLBACK(on_invoke_message), &core);

  auto settings = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
  webkit_settings_set_enable_javascript(settings.get(), TRUE);
  webkit_settings_set_javascript_can_access_clipboard(settings.get(), TRUE);
  webkit_settings_set_enable_developer_extras(settings.get(), std::getenv("LUMADRIFT_DEVTOOLS") != nullptr);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings.get(), FALSE);
  // One page that never navigates away: a back-forward cache would only keep a second copy alive.
  webkit_settings_set_enable_page_cache(settings.get(), FALSE);
  if (!has_gpu_render_node())
    webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", core.web_context, "user-content-manager", ucm.get(), "settings",
                   settings.get(), "is-controlled-by-automation", core.options.automation ? TRUE : FALSE, nullptr));
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &core);
  g_signal_connect(view, "create", G_CALLBACK(refuse_new_view), &core);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), &core);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &core);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), &core);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &core);
  return view;
}

void allow_automation(AppCore& core) {
  webkit_web_context_set_automation_allowed(core.web_context, TRUE);
  g_signal_connect(core.web_context, "automation-started", G_CALLBACK(on_automation_started), &core);
}

void AppCore::route_invoke(const std::string& cmd, std::shared_ptr<const json> args,
                           std::shared_ptr<const json> options, const std::string& label, bool local_origin,
                           const Responder& responder) {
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
    PluginCall call{handle(), parsed->command, std::move(args), std::move(options), label, responder};
    try {
      if (!it->second->handle(call)) responder.reject(fmt::format("Command {} not found", cmd));
    } catch (const std::exception& e) {
      responder.reject(std::string(e.what()));
    } catch (...) {
      responder.reject(fmt::format("Command {} failed", cmd));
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
  } catch (...) {
    responder.reject(fmt::format("Command {} failed", cmd));
  }
}

namespace {

// A delivery, until the page has run it.
struct Delivery {
  std::shared_ptr<AppCore> core;
  uint64_t ticket;
  std::string batch;  // kept while it goes as a message, for a page process that does not take one
};

// The page has run `delivery` (or could not): the next one may start.
void end_delivery(const Delivery& delivery) {
  AppCore& core = *delivery.core;
  if (core.delivery.finish(delivery.ticket) && !core.events.empty()) core.drain_events();
}

void on_delivered(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Delivery> delivery(static_cast<Delivery*>(data));
  guarded("event delivery", [&] {
    GError* error = nullptr;
    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error))
      g_object_unref(value);
    // A failed evaluation (the page went away meanwhile) still ends the delivery.
    if (error) g_error_free(error);
    end_delivery(*delivery);
  });
}

// One evaluation or message carries at most this much: the page parses it in one task.
constexpr size_t kDeliveryBytes = 1 << 20;

// The batch as a script that the page runs. Only for a page whose process has no event receiver:
// the engine keeps the sources of the scripts it ran, with their compiled code, long after, and the
// events of a few long replies made that tens of megabytes.
void evaluate_delivery(AppCore& core, std::unique_ptr<Delivery> delivery) {
  std::string script = "window.__LUMADRIFT__&&window.__LUMADRIFT__.__deliver(" + delivery->batch + ")";
  std::string().swap(delivery->batch);
  webkit_web_view_evaluate_javascript(core.main_view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, on_delivered, delivery.release());
}

void on_message_delivered(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Delivery> delivery(static_cast<Delivery*>(data));
  guarded("event delivery", [&] {
    const bool unhandled = finish_page_message(view, result);
    AppCore& core = *delivery->core;
    // A receiver that does not know the message (one left from another version) has not delivered
    // it: this page gets this batch and the next ones as scripts.
    if (unhandled && core.main_view && core.delivery.current(delivery->ticket)) {
      core.receiver_generation = kNoReceiver;
      evaluate_delivery(core, std::move(delivery));
      return;
    }
    // A failed message (the page's process went away meanwhile) still ends the delivery.
    end_delivery(*delivery);
  });
}

}  // namespace

void AppCore::drain_events() {
  if (!main_view) {
    while (events.take_batch()) {
    }  // nobody to deliver to; drop
    return;
  }
  if (!delivery.may_start()) return;  // the delivery in flight delivers the rest at its end
  auto batch = events.take_batch(SIZE_MAX, kDeliveryBytes);
  if (!batch) return;
  auto pending = std::make_unique<Delivery>(Delivery{shared_from_this(), delivery.start(), std::move(*batch)});
  if (receiver_generation != page_generation) {
    evaluate_delivery(*this, std::move(pending));
    return;
  }
  // The receiver hands the batch's text to the page's __deliver as a string: no script is made of it.
  // The bus writes its JSON with invalid UTF-8 replaced, as a GVariant string must be.
  WebKitUserMessage* message =
      webkit_user_message_new(std::string(kEventsMessageName).c_str(), g_variant_new("(s)", pending->batch.c_str()));
  webkit_web_view_send_message_to_page(main_view, message, nullptr, on_message_delivered, pending.release());
}

// ---- hidden fetch views -------------------------------------------------------------------------

namespace {

// The fetch views' context: web processes of their own under a memory limit (a page that needs more
// is ended, and its render fails with the limit's text), the program's fetch scheme for the
// delivery, and no web extension. Each view is ephemeral with a data manager of its own (its own
// proxy), which WebKit gives a view only in a context that keeps data; the context's folders stay
// empty.
WebKitWebContext* fetch_context(AppCore& core) {
  if (core.fetch_context) return core.fetch_context;
  FetchProcessMeter::instance().note_main_view_processes();
  const std::string data_dir = (core.paths.app_cache_dir() / "fetchview" / "data").string();
  const std::string cache_dir = (core.paths.app_cache_dir() / "fetchview" / "cache").string();
  GObjectPtr<WebKitWebsiteDataManager> data;
  if (g_utf8_validate(data_dir.data(), static_cast<gssize>(data_dir.size()), nullptr) &&
      g_utf8_validate(cache_dir.data(), static_cast<gssize>(cache_dir.size()), nullptr)) {
    data = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
  } else {
    data = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new_ephemeral());
  }
  WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(memory, kFetchViewMemoryLimitMb);
  webkit_memory_pressure_settings_set_conservative_threshold(memory, 0.5);
  webkit_memory_pressure_settings_set_strict_threshold(memory, 0.75);
  webkit_memory_pressure_settings_set_kill_threshold(memory, 1.0);
  webkit_memory_pressure_settings_set_poll_interval(memory, 0.5);
  core.fetch_context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data.get(),
                                                       "memory-pressure-settings", memory, nullptr));
  webkit_memory_pressure_settings_free(memory);
  webkit_web_context_set_sandbox_enabled(core.fetch_context, core.options.sandbox ? TRUE : FALSE);
  webkit_web_context_set_cache_model(core.fetch_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  std::vector<std::string> langs = preferred_languages();
  std::vector<const char*> lang_ptrs;
  lang_ptrs.reserve(langs.size() + 1);
  for (const auto& l : langs) lang_ptrs.push_back(l.c_str());
  lang_ptrs.push_back(nullptr);
  webkit_web_context_set_preferred_languages(core.fetch_context, lang_ptrs.data());
  register_scheme_on(core, core.fetch_context, std::string(kFetchScheme));
  return core.fetch_context;
}

}  // namespace

std::unique_ptr<FetchView> AppHandle::create_fetch_view() const {
  auto ucm = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", fetch_context(*core_),
                                            "user-content-manager", ucm.get(), "is-ephemeral", TRUE, nullptr));
  g_signal_connect(view, "create", G_CALLBACK(refuse_new_view), nullptr);
  GtkWidget* window = gtk_offscreen_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 900);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  return std::make_unique<FetchView>(window, view);
}

FetchView::~FetchView() {
  if (window_) gtk_widget_destroy(window_);
}
void FetchView::load_uri(const std::string& uri) { webkit_web_view_load_uri(view_, uri.c_str()); }
void FetchView::load_html(const std::string& html, const std::string& base_uri) {
  webkit_web_view_load_html(view_, html.c_str(), base_uri.c_str());
}

}  // namespace lumadrift::shell
