// The dialog plugin: GTK's native file choosers and message dialogs, shown without blocking the
// event loop. A path the user picks joins the file-system and asset scopes for the rest of the run.

#include <filesystem>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "platform/base/error.h"
#include "platform/shell/base/gobject_ptr.h"
#include "platform/shell/base/guard.h"
#include "platform/shell/plugins/plugin.h"

namespace lumadrift::shell {
namespace {

using nlohmann::json;

// The fallback covers a non-object, a missing key and a value that is not a string, but not an
// empty string: {"title": ""} yields "". The contains() test must come first, because indexing a
// const json object with an absent key is undefined.
std::string text_of(const json& o, const char* key, const std::string& fallback = {}) {
  return o.is_object() && o.contains(key) && o[key].is_string() ? o[key].get<std::string>() : fallback;
}
// Only a JSON true counts; 1 and "true" both read as false.
bool flag_of(const json& o, const char* key) {
  return o.is_object() && o.contains(key) && o[key].is_boolean() && o[key].get<bool>();
}

GtkWindow* parent_of(const PluginCall& call) { return call.app.main_window(); }

// State that outlives show_file_dialog while the user decides. The copied call shares ownership of
// the arguments and carries the responder, so the answer can be given long after handle() has
// returned.
struct FileDialog {
  PluginCall call;
  bool save;
  bool multiple;
  bool directory;
};

void answer_file_dialog(GtkFileChooser* chooser, gint response, FileDialog& dialog);

// Takes over both the heap state and the dialog reference, so each is let go on every way out. It
// may therefore run only once for each dialog shown.
void on_file_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<FileDialog> d(static_cast<FileDialog*>(data));
  // The dialog's own reference, taken when it was made, ends with this answer.
  const auto owned = GObjectPtr<GtkNativeDialog>::adopt(dialog);
  // A failure leaves the responder unanswered, and a dropped responder rejects the call.
  guarded("the file dialog", [&] { answer_file_dialog(GTK_FILE_CHOOSER(dialog), response, *d); });
}

// Anything but an accepted choice answers null. An accepted one answers a list if several files
// were allowed, even when one was picked: ["/a/x.txt"] with multiple, "/a/x.txt" without.
void answer_file_dialog(GtkFileChooser* chooser, gint response, FileDialog& dialog) {
  FileDialog* d = &dialog;
  json result = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    // The caller owns both the list and its strings. Each name is copied before its g_free, and
    // g_slist_free then releases only the list nodes.
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    json picked = json::array();
    for (GSList* f = files; f; f = f->next) {
      std::string path = static_cast<char*>(f->data);
      // The user chose this path; the page may now read or write exactly it.
      d->call.app.allow_user_path(path, d->directory);
      picked.push_back(path);
      g_free(f->data);
    }
    g_slist_free(files);
    // GTK leaves out choices that have no local file name, so an accepted dialog can still give an
    // empty list; the test keeps picked[0] from reading past it.
    if (!picked.empty()) result = d->multiple ? picked : picked[0];
  }
  d->call.responder.resolve(result);
}

void show_file_dialog(const PluginCall& call, bool save) {
  const json& a = *call.args;
  // Options may sit under "options" or directly in the arguments. This only refers into call.args
  // and copies nothing.
  const json& o = a.is_object() && a.contains("options") ? a["options"] : a;
  // Saving ignores both flags, so a save dialog always asks for a single file.
  bool directory = !save && flag_of(o, "directory");
  bool multiple = !save && flag_of(o, "multiple");
  GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = text_of(o, "title", save ? "Save" : "Open");
  // Held until the response handler takes the reference, so a failure while it is set up drops it.
  auto owned = GObjectPtr<GtkFileChooserNative>::adopt(
      gtk_file_chooser_native_new(title.c_str(), parent_of(call), action, nullptr, nullptr));
  GtkFileChooserNative* dialog = owned.get();
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  std::string default_path = text_of(o, "defaultPath");
  if (!default_path.empty()) {
    std::filesystem::path p(default_path);
    std::error_code ec;
    // The error_code overloads make an absent or unreadable path count as "not a directory"
    // instead of throwing. For a save with "/home/u/a.txt", where only /home/u exists, the dialog
    // opens in /home/u with a.txt filled in. A bare "a.txt" has no parent, so only the name is
    // set. When opening, the name part is dropped.
    if (std::filesystem::is_directory(p, ec)) {
      gtk_file_chooser_set_current_folder(chooser, p.c_str());
    } else {
      if (p.has_parent_path() && std::filesystem::is_directory(p.parent_path(), ec))
        gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
      if (save) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
    }
  }
  if (o.is_object() && o.contains("filters") && o["filters"].is_array()) {
    for (const json& f : o["filters"]) {
      // A new filter carries a floating reference that the chooser takes over in add_filter, so it
      // is not released here. An extension is given without its dot: "png" becomes the pattern
      // "*.png".
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, text_of(f, "name").c_str());
      if (f.contains("extensions") && f["extensions"].is_array())
        for (const json& ext : f["extensions"])
          if (ext.is_string()) gtk_file_filter_add_pattern(filter, ("*." + ext.get<std::string>()).c_str());
      gtk_file_chooser_add_filter(chooser, filter);
    }
  }
  // Freed by on_file_response, so it has to be connected before the dialog is shown and can be
  // answered.
  auto* data = new FileDialog{call, save, multiple, directory};
  g_signal_connect(dialog, "response", G_CALLBACK(on_file_response), data);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  owned.release();  // on_file_response owns it from here
}

// State kept until the user answers. The kind field holds the command name and decides the form of
// the answer; the page's own "kind" argument sets the icon instead.
struct MessageDialog {
  PluginCall call;
  std::string kind;  // message, ask, confirm
};

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<MessageDialog> d(static_cast<MessageDialog*>(data));
  guarded("the message dialog", [&] {
    // Closing the window gives a response that is neither OK nor YES, so ask and confirm answer
    // false, just as for No and Cancel. A "message" answers "Ok" however it was closed.
    bool yes = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES;
    if (d->kind == "message")
      d->call.responder.resolve("Ok");
    else
      d->call.responder.resolve(yes);
  });
  // Placed outside the guarded block so that the window goes away even if answering fails.
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void show_message_dialog(const PluginCall& call) {
  const json& a = *call.args;
  std::string level = text_of(a, "kind", "info");
  GtkMessageType type = level == "warning" ? GTK_MESSAGE_WARNING
                        : level == "error" ? GTK_MESSAGE_ERROR
                                           : GTK_MESSAGE_INFO;
  // The "%s" format makes the page's text plain data, so a message such as "100%d" is shown as
  // written. GTK adds no buttons of its own, because the labelled ones follow below.
  GtkWidget* dialog = gtk_message_dialog_new(parent_of(call), GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s",
                                             text_of(a, "message").c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), text_of(a, "title", call.app.config().product_name).c_str());
  // The response ids carry the meaning, not the labels: a page may rename Yes to "Delete" and
  // on_message_response still reads it as true.
  if (call.command == "message") {
    gtk_dialog_add_button(GTK_DIALOG(dialog), text_of(a, "okButtonLabel", "Ok").c_str(), GTK_RESPONSE_OK);
  } else if (call.command == "ask") {
    gtk_dialog_add_button(GTK_DIALOG(dialog), text_of(a, "noButtonLabel", "No").c_str(), GTK_RESPONSE_NO);
    gtk_dialog_add_button(GTK_DIALOG(dialog), text_of(a, "yesButtonLabel", "Yes").c_str(), GTK_RESPONSE_YES);
  } else {
    gtk_dialog_add_button(GTK_DIALOG(dialog), text_of(a, "cancelButtonLabel", "Cancel").c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), text_of(a, "okButtonLabel", "Ok").c_str(), GTK_RESPONSE_OK);
  }
  auto* data = new MessageDialog{call, call.command};
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), data);
  // Returns at once, with the dialog modal to the main window; on_message_response later frees the
  // data and destroys the widget.
  gtk_widget_show_all(dialog);
}

// A true result means only that the command was recognised, as the page gets its answer once the
// user responds.
class DialogPlugin : public Plugin {
 public:
  std::string_view name() const override { return "dialog"; }
  bool handle(const PluginCall& call) override {
    if (call.command == "open" || call.command == "save")
      show_file_dialog(call, call.command == "save");
    else if (call.command == "message" || call.command == "ask" || call.command == "confirm")
      show_message_dialog(call);
    else
      return false;
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_dialog_plugin() { return std::make_unique<DialogPlugin>(); }

}  // namespace lumadrift::shell
