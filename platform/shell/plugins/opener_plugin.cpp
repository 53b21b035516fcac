// The opener plugin: links in the desktop's default handler, files shown in the file manager.

#include <filesystem>

#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include "platform/base/error.h"
#include "platform/shell/base/gobject_ptr.h"
#include "platform/shell/base/guard.h"
#include "platform/shell/plugins/permissions.h"
#include "platform/shell/plugins/plugin.h"

namespace lumadrift::shell {
namespace {

using nlohmann::json;

// Starts the desktop's handler and returns; the page is answered from the callback. The responder
// is moved to the heap because a lambda used as a C callback cannot capture, and the callback's
// unique_ptr frees it.
void launch_uri(const std::string& uri, Responder responder) {
  auto* boxed = new Responder(std::move(responder));
  g_app_info_launch_default_for_uri_async(
      uri.c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Responder> r(static_cast<Responder*>(data));
        GError* error = nullptr;
        // GLib fills the error only on failure. Its message is copied into the rejection before
        // g_clear_error frees it, and clearing a null error does nothing.
        bool opened = g_app_info_launch_default_for_uri_finish(result, &error);
        guarded("opening a link", [&] {
          if (opened)
            r->resolve(nullptr);
          else
            r->reject(std::string("Failed to open: ") + (error ? error->message : "unknown error"));
        });
        g_clear_error(&error);
      },
      boxed);
}

class OpenerPlugin : public Plugin {
 public:
  std::string_view name() const override { return "opener"; }
  bool handle(const PluginCall& call) override {
    const json& a = *call.args;
    if (call.command == "open_url") {
      if (!a.contains("url") || !a["url"].is_string()) throw Error("invalid args: missing url");
      std::string url = a["url"].get<std::string>();
      // Only web, mail and phone links leave the program; file: and custom schemes never do.
      const char* schemes[] = {"http:", "https:", "mailto:", "tel:"};
      bool scheme_ok = false;
      for (const char* s : schemes) scheme_ok = scheme_ok || url.rfind(s, 0) == 0;
      // A listed scheme alone is not enough; the whole URL must also match a pattern of the opener
      // scope.
      if (!scheme_ok || !url_in_scope(call.app.permissions(), url)) throw Error("Not allowed to open url " + url);
      launch_uri(url, call.responder);
    } else if (call.command == "reveal_item_in_dir") {
      // "paths" wins over "path", and a single path is wrapped in a list so one check serves both.
      // Only the first entry is used.
      json paths = a.contains("paths") ? a["paths"] : a.contains("path") ? json::array({a["path"]}) : json();
      if (!paths.is_array() || paths.empty() || !paths[0].is_string()) throw Error("invalid args: missing path");
      std::filesystem::path path(paths[0].get<std::string>());
      std::error_code ec;
      if (!path.is_absolute() || !std::filesystem::exists(path, ec))
        throw Error("path does not exist: " + path.string());
      const auto folder = GObjectPtr<GFile>::adopt(g_file_new_for_path(path.parent_path().c_str()));
      const GCharPtr uri(g_file_get_uri(folder.get()));
      launch_uri(uri.get(), call.responder);
    } else {
      return false;
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_opener_plugin() { return std::make_unique<OpenerPlugin>(); }

}  // namespace lumadrift::shell
