// The shell's own plugins: event, window, app, resources, and the process plugin.

#include <optional>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "platform/base/error.h"
#include "platform/shell/bridge/event_bus.h"
#include "platform/shell/plugins/plugin.h"

namespace lumadrift::shell {
namespace {

using nlohmann::json;

// Connects the page's event commands to the app's event bus. Arguments are checked before they are
// converted, so a missing or mistyped one throws before the bus or the responder is touched. Args
// that are not an object fail the same way, because contains() is then false.
class EventPlugin : public Plugin {
 public:
  std::string_view name() const override { return "event"; }
  bool handle(const PluginCall& call) override {
    const json& a = *call.args;
    EventBus& bus = call.app.events();
    if (call.command == "listen") {
      if (!a.contains("event") || !a["event"].is_string() || !a.contains("handler") ||
          !a["handler"].is_number_integer())
        throw Error("invalid args for command listen: expected event and handler");
      call.responder.resolve(bus.listen(a["event"].get<std::string>(), a["handler"].get<int64_t>()));
    } else if (call.command == "unlisten") {
      if (!a.contains("event") || !a["event"].is_string() || !a.contains("eventId") ||
          !a["eventId"].is_number_integer())
        throw Error("invalid args for command unlisten: expected event and eventId");
      bus.unlisten(a["event"].get<std::string>(), a["eventId"].get<uint64_t>());
      call.responder.resolve(nullptr);
    } else if (call.command == "emit" || call.command == "emit_to") {
      if (!a.contains("event") || !a["event"].is_string()) throw Error("invalid args for command emit: expected event");
      // A missing payload is sent as JSON null, so {"event": "x"} and {"event": "x", "payload":
      // null} emit the same thing.
      call.app.emit(a["event"].get<std::string>(), a.contains("payload") ? a["payload"] : json());
      call.responder.resolve(nullptr);
    } else {
      // The responder must stay untouched on this path, since false says that the plugin has no
      // such command.
      return false;
    }
    return true;
  }
};

// Remembers the last theme choice between calls, so one instance has to serve the whole run; a
// fresh one would start as if no choice had been made.
class WindowPlugin : public Plugin {
 public:
  std::string_view name() const override { return "window"; }
  bool handle(const PluginCall& call) override {
    GtkSettings* settings = gtk_settings_get_default();
    if (call.command == "set_theme") {
      const json& a = *call.args;
      // "value" wins over "theme" when both are present, even if it is null. With neither, the
      // result is null, which means following the desktop.
      json theme = a.contains("value") ? a["value"] : a.contains("theme") ? a["theme"] : json();
      if (!theme.is_null() && theme != "light" && theme != "dark")
        throw Error("invalid theme: expected \"light\", \"dark\" or null");
      // Every write of the setting makes GTK load its theme again and restyle the window (about
      // 20 ms on this thread, which the page's start-up commands wait behind), even when the value
      // stays the same; the page asks at every start, so only a change reaches GTK.
      const std::optional<bool> wanted = theme.is_null() ? std::nullopt : std::optional<bool>(theme == "dark");
      // The optional has three states, so "no choice" differs from an explicit light. From the
      // start, "light" compares false with nullopt and is written, a second "light" is skipped,
      // and null then resets the property.
      if (wanted != chosen_dark_) {
        // nullopt follows the desktop again.
        if (!wanted)
          gtk_settings_reset_property(settings, "gtk-application-prefer-dark-theme");
        else
          g_object_set(settings, "gtk-application-prefer-dark-theme", *wanted ? TRUE : FALSE, nullptr);
        // Updated only after the write, so the next request is compared with what GTK was last
        // given.
        chosen_dark_ = wanted;
      }
      call.responder.resolve(nullptr);
    } else if (call.command == "theme") {
      // GLib stores a gboolean, which is an int, through this pointer, so a C++ bool here would be
      // overrun. The answer is the setting's current value, so it also holds while no choice has
      // been made here.
      gboolean dark = FALSE;
      g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
      call.responder.resolve(dark ? "dark" : "light");
    } else if (call.command == "title") {
      GtkWindow* w = call.app.main_window();
      // Both a missing main window and a window without a title end up as an empty string, so no
      // null pointer reaches the responder.
      const char* title = w ? gtk_window_get_title(w) : nullptr;
      call.responder.resolve(title ? title : "");
    } else if (call.command == "is_focused") {
      GtkWindow* w = call.app.main_window();
      // The cast turns GTK's int into a real bool, and without a main window the answer is false.
      call.responder.resolve(w ? static_cast<bool>(gtk_window_has_toplevel_focus(w)) : false);
    } else {
      return false;
    }
    return true;
  }

 private:
  // The program's own choice of a dark window; none (as at start) while it follows the desktop.
  std::optional<bool> chosen_dark_;
};

// Answers at once from the app's configuration; the arguments are never read, so malformed ones
// make no difference.
class AppPlugin : public Plugin {
 public:
  std::string_view name() const override { return "app"; }
  bool handle(const PluginCall& call) override {
    const AppConfig& c = call.app.config();
    if (call.command == "version")
      call.responder.resolve(c.version);
    else if (call.command == "name")
      call.responder.resolve(c.product_name);
    else if (call.command == "identifier")
      call.responder.resolve(c.identifier);
    else
      return false;
    return true;
  }
};

class ResourcesPlugin : public Plugin {
 public:
  std::string_view name() const override { return "resources"; }
  bool handle(const PluginCall& call) override {
    if (call.command != "close") return false;
    // The page holds no native resources by id; closing one is always done.
    call.responder.resolve(nullptr);
    return true;
  }
};

class ProcessPlugin : public Plugin {
 public:
  std::string_view name() const override { return "process"; }
  bool handle(const PluginCall& call) override {
    if (call.command == "restart") {
      // The answer goes out before the restart is requested, because afterwards there may be no
      // process left to send it. The exit branch keeps the same order.
      call.responder.resolve(nullptr);
      call.app.restart();
    } else if (call.command == "exit") {
      const json& a = *call.args;
      call.responder.resolve(nullptr);
      // Only an integer code is used: {"code": 3} exits with 3, while "3", 2.5 or no code at all
      // gives 0.
      call.app.exit(a.contains("code") && a["code"].is_number_integer() ? a["code"].get<int>() : 0);
    } else {
      return false;
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_event_plugin() { return std::make_unique<EventPlugin>(); }
// Each call makes a separate plugin whose theme choice starts empty, so two instances would not
// know of each other's writes.
std::unique_ptr<Plugin> make_window_plugin() { return std::make_unique<WindowPlugin>(); }
std::unique_ptr<Plugin> make_app_plugin() { return std::make_unique<AppPlugin>(); }
std::unique_ptr<Plugin> make_resources_plugin() { return std::make_unique<ResourcesPlugin>(); }
std::unique_ptr<Plugin> make_process_plugin() { return std::make_unique<ProcessPlugin>(); }

}  // namespace lumadrift::shell
