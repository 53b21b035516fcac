#include "app/src/commands/e2e.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "platform/base/text_parts.h"
#include "platform/shell/fetch/fetch_bridge.h"
#include "platform/shell/fetch/fetch_view.h"

namespace lumadrift::app {
namespace {

using nlohmann::json;

// Loads a blank page in two hidden fetch views: the first owns a waiting id and posts to it
// ("ok"), then posts an unknown id and one without id; the second posts the first one's id, which
// must not count because it is not the owner.
struct WvfProbe {
  shell::Responder responder;
  std::unique_ptr<shell::FetchView> owner, stranger;
  shell::WebviewFetchBridge::Waiting waiting;
  json result = json::object();
  int loaded = 0;
};

const char* kProbeScript = R"JS(
  queries = JSON.parse(queries);
  const post = async (query, body) => (await fetch('lumadrift-wvf://localhost/done' + query,
      {method: 'POST', body})).text();
  const out = {};
  for (const [name, query] of Object.entries(queries)) out[name] = await post(query, body);
  out.bridge = typeof window.__LUMADRIFT__ + '/' +
      typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.lumadrift);
  out.page = await fetch('lumadrift://localhost/index.html').then((r) => String(r.status), () => 'refused');
  return out;
)JS";

void run_probe(WvfProbe* probe, shell::FetchView& view, const json& queries, std::function<void(json)> done) {
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert(&dict, "queries", "s", queries.dump().c_str());
  g_variant_dict_insert(&dict, "body", "s", "<html>caf\xc3\xa9 fetched</html>");
  GVariant* vars = g_variant_dict_end(&dict);
  auto* cb = new std::function<void(json)>(std::move(done));
  webkit_web_view_call_async_javascript_function(
      WEBKIT_WEB_VIEW(view.web_view()), kProbeScript, -1, vars, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        std::unique_ptr<std::function<void(json)>> f(static_cast<std::function<void(json)>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
        if (!value) {
          (*f)(json{{"error", error ? error->message : "failed"}});
          g_clear_error(&error);
          return;
        }
        char* text = jsc_value_to_json(value, 0);
        (*f)(json::parse(text ? text : "null", nullptr, false));
        g_free(text);
        g_object_unref(value);
      },
      cb);
  (void)probe;
}

void on_probe_loaded(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* probe = static_cast<WvfProbe*>(data);
  if (++probe->loaded < 2) return;
  std::string id = probe->waiting.id;
  run_probe(probe, *probe->stranger, json{{"stolen", "?id=" + id}}, [probe, id](json stranger) {
    probe->result["stranger"] = std::move(stranger);
    run_probe(probe, *probe->owner, json{{"owner", "?id=" + id}, {"unknown", "?id=0123"}, {"none", "?x=1"}},
              [probe](json owner) {
                std::unique_ptr<WvfProbe> done(probe);
                done->result["owner"] = std::move(owner);
                std::vector<std::string> delivered;
                while (auto text = done->waiting.delivery->try_take()) delivered.push_back(*text);
                done->result["delivered"] = delivered;
                shell::WebviewFetchBridge::instance().forget(done->waiting.id);
                done->responder.resolve(done->result);
              });
  });
}

// Answers calls after their delays from a few worker threads, so answers come out of order and
// from threads other than the main one, as the core's long tasks answer.
class LateAnswers {
 public:
  static LateAnswers& instance() {
    static LateAnswers* const answers = new LateAnswers();  // workers outlive every caller
    return *answers;
  }

  void add(std::chrono::milliseconds delay, shell::Responder responder, json value) {
    {
      std::lock_guard lock(mutex_);
      due_.emplace(std::chrono::steady_clock::now() + delay, Due{std::move(responder), std::move(value)});
    }
    changed_.notify_one();
  }

 private:
  struct Due {
    shell::Responder responder;
    json value;
  };

  LateAnswers() {
    for (int i = 0; i < 4; ++i) std::thread([this] { work(); }).detach();
  }

  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (due_.empty()) {
        changed_.wait(lock);
        continue;
      }
      const auto when = due_.begin()->first;
      if (when > std::chrono::steady_clock::now()) {
        changed_.wait_until(lock, when);
        continue;
      }
      Due due = std::move(due_.begin()->second);
      due_.erase(due_.begin());
      lock.unlock();
      due.responder.resolve(due.value);
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::multimap<std::chrono::steady_clock::time_point, Due> due_;
};

}  // namespace

shell::InvokeHandler with_e2e_commands(shell::InvokeHandler next) {
  return [next = std::move(next)](shell::AppHandle& app, shell::Invocation call) {
    const json& args = *call.args;
    if (call.command == "__e2e_echo") {
      call.responder.resolve(args);
    } else if (call.command == "__e2e_reject") {
      call.responder.reject(args.contains("error") ? args["error"] : json("rejected"));
    } else if (call.command == "__e2e_pieces") {
      // {"pieces": [array, ...], "value": array} or {"pieces": [...], "error": e}: the arrays sent
      // ahead where the page takes pieces, then the answer (a page that takes none gets them joined).
      json joined = json::array();
      for (const json& piece : args.value("pieces", json::array())) {
        if (call.responder.takes_parts()) {
          TextParts part;
          part.append(piece.dump());
          call.responder.send_part(part);
        } else {
          joined.insert(joined.end(), piece.begin(), piece.end());
        }
      }
      if (args.contains("error")) {
        call.responder.reject(args["error"]);
      } else {
        const json& value = args.value("value", json::array());
        joined.insert(joined.end(), value.begin(), value.end());
        call.responder.resolve(joined);
      }
    } else if (call.command == "__e2e_emit") {
      // From another thread, as the core's tasks emit.
      std::thread([app, args, responder = call.responder] {
        for (const json& payload : args.value("payloads", json::array())) app.emit(args.value("event", ""), payload);
        responder.resolve(nullptr);
      }).detach();
    } else if (call.command == "__e2e_answer_later") {
      // {"after_ms": n, "value": v}: resolves with v from a worker thread n ms later.
      LateAnswers::instance().add(std::chrono::milliseconds(args.value("after_ms", 0)), call.responder,
                                  args.value("value", json()));
    } else if (call.command == "__e2e_paths") {
      call.responder.resolve(
          json{{"appData", app.paths().app_data_dir().string()}, {"cache", app.paths().app_cache_dir().string()}});
    } else if (call.command == "__e2e_theme_changes") {
      // How often GTK's dark-window setting was written since the first ask (which starts counting):
      // each write restyles the whole window.
      static int changes = -1;
      if (changes < 0) {
        changes = 0;
        g_signal_connect(gtk_settings_get_default(), "notify::gtk-application-prefer-dark-theme",
                         G_CALLBACK(+[](GObject*, GParamSpec*, gpointer) { ++changes; }), nullptr);
      }
      call.responder.resolve(changes);
    } else if (call.command == "__e2e_wvf_probe") {
      auto* probe =
          new WvfProbe{call.responder, app.create_fetch_view(), app.create_fetch_view(), {}, json::object(), 0};
      probe->waiting = shell::WebviewFetchBridge::instance().register_waiting(probe->owner->web_view());
      for (auto* view : {probe->owner.get(), probe->stranger.get()}) {
        g_signal_connect(view->web_view(), "load-changed", G_CALLBACK(on_probe_loaded), probe);
        view->load_html("<html><body>probe</body></html>", "http://127.0.0.1:9/");
      }
    } else {
      next(app, std::move(call));
    }
  };
}

}  // namespace lumadrift::app
