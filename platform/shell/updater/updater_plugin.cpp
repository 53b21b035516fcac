// The updater plugin: check, download, install and download_and_install, each on a blocking
// worker so the window never waits for the network. Progress goes to the page's onEvent callback.

#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/base/error.h"
#include "platform/runtime/runtime.h"
#include "platform/shell/plugins/plugin.h"
#include "platform/shell/updater/updater.h"

namespace lumadrift::shell {
namespace {

using nlohmann::json;

// State carries over between calls here: check stores the release it found, download needs that
// release and stores the verified bytes, install needs those bytes. Called out of order, a step
// throws on the worker and the page gets a rejection. download_and_install runs the last two steps
// in one call but still needs an earlier check.
class UpdaterPlugin : public Plugin {
 public:
  std::string_view name() const override { return "updater"; }

  bool handle(const PluginCall& call) override {
    const std::string& c = call.command;
    // An unknown command is declined before any work is queued. The true returned at the end means
    // only that the command was taken; its outcome goes through the responder.
    if (c != "check" && c != "download" && c != "install" && c != "download_and_install") return false;
    AppHandle app = call.app;
    Responder responder = call.responder;
    std::optional<int64_t> on_event;
    // A missing or non-integer onEvent leaves the handler empty, and progress then sends nothing.
    if (call.args->is_object() && call.args->contains("onEvent") && (*call.args)["onEvent"].is_number_integer())
      on_event = (*call.args)["onEvent"].get<int64_t>();
    runtime::spawn_blocking([this, c, app, responder, on_event] {
      try {
        Updater updater(app.config().updater, app.config().version,
                        Updater::https_fetch(http::Client(http::ClientOptions{.user_agent = "LumaDrift-Updater"})));
        if (c == "check") {
          auto update = updater.check();
          {
            // Both fields change under one lock, so bytes downloaded for an earlier release cannot
            // be installed after a new check. An up-to-date answer clears pending_ as well; a
            // check that throws leaves both as they were.
            std::lock_guard lock(mutex_);
            pending_ = update;
            package_.reset();
          }
          if (!update) return responder.resolve(nullptr);
          responder.resolve(json{{"currentVersion", update->current_version},
                                 {"version", update->version},
                                 {"date", update->date},
                                 {"body", update->body},
                                 {"rawJson", json::parse(update->raw_json)}});
          return;
        }
        std::optional<UpdateInfo> update;
        std::optional<std::string> package;
        {
          // Works on copies, so the lock is not held during the download or the install.
          std::lock_guard lock(mutex_);
          update = pending_;
          package = package_;
        }
        if (!update) throw Error("no update is available; check for one first");
        if (c == "download" || c == "download_and_install") {
          progress(app, on_event, json{{"event", "Started"}, {"data", {{"contentLength", nullptr}}}});
          package = updater.download(*update);
          // download returns the whole body at once, so a single Progress event carries the full
          // size.
          progress(app, on_event, json{{"event", "Progress"}, {"data", {{"chunkLength", package->size()}}}});
          progress(app, on_event, json{{"event", "Finished"}});
          // Reached only once download has returned, so package_ never holds bytes whose signature
          // failed.
          std::lock_guard lock(mutex_);
          package_ = package;
        }
        if (c == "install" || c == "download_and_install") {
          if (!package) throw Error("the update has not been downloaded");
          install_package(*package, app.paths().resource_dir() / executable_name());
        }
        responder.resolve(nullptr);
      } catch (const std::exception& e) {
        responder.reject(std::string(e.what()));
      } catch (...) {
        responder.reject("the updater failed");
      }
    });
    return true;
  }

 private:
  static void progress(const AppHandle& app, std::optional<int64_t> handler, const json& message) {
    if (handler) app.deliver_to_callback(*handler, message);
  }
  static std::string executable_name() {
    // Only the file name is taken from the link; the folder comes from resource_dir. If the link
    // cannot be read, the name falls back to "lumadrift".
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? "lumadrift" : exe.filename().string();
  }

  std::mutex mutex_;
  std::optional<UpdateInfo> pending_;
  std::optional<std::string> package_;
};

}  // namespace

std::unique_ptr<Plugin> make_updater_plugin() { return std::make_unique<UpdaterPlugin>(); }

}  // namespace lumadrift::shell
