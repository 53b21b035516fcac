#pragma once
// Plugin commands ("plugin:<name>|<command>") run inside the shell after the permission check.

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "platform/shell/base/app_handle.h"
#include "platform/shell/bridge/responder.h"

namespace lumadrift::shell {

struct PluginCall {
  AppHandle app;
  std::string command;  // "write_text_file"
  std::shared_ptr<const nlohmann::json> args;
  std::shared_ptr<const nlohmann::json> options;  // null when the page sent none
  std::string webview_label;
  Responder responder;
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // Called on the main thread. Returns false when the plugin has no such command; otherwise the
  // plugin answers through call.responder (at once or later, from any thread).
  virtual bool handle(const PluginCall& call) = 0;
};

// The core plugins, which the shell adds itself.
std::unique_ptr<Plugin> make_event_plugin();
std::unique_ptr<Plugin> make_window_plugin();
std::unique_ptr<Plugin> make_app_plugin();
std::unique_ptr<Plugin> make_resources_plugin();

// The plugins the program registers.
std::unique_ptr<Plugin> make_updater_plugin();
std::unique_ptr<Plugin> make_process_plugin();
std::unique_ptr<Plugin> make_opener_plugin();
std::unique_ptr<Plugin> make_dialog_plugin();
std::unique_ptr<Plugin> make_fs_plugin();

// The most a file-system read returns to the page.
inline constexpr std::size_t kReadFileCap = std::size_t{32} * 1024 * 1024;

}  // namespace lumadrift::shell
