#include "app/src/startup/startup_failure_dialog.h"

#include <gtk/gtk.h>

#include <fmt/format.h>

namespace lumadrift::app {

StartupFailureText startup_failure_text(std::string_view message, const std::filesystem::path& data_dir) {
  std::string_view detail = message;
  if (detail.starts_with("FATAL: ")) detail.remove_prefix(7);
  StartupFailureText text;
  text.title = "LumaDrift cannot start";
  text.primary = "LumaDrift cannot open its data folder";
  text.secondary = fmt::format(
      "{}\n\n"
      "Data folder: {}\n\n"
      "What you can do:\n"
      "• Check that the folder and the files in it belong to you and can be written, and that the disk has "
      "free space.\n"
      "• If data.db is damaged, quit, move data.db (with data.db-wal and data.db-shm if present) out of the "
      "folder to keep it, and start again to begin with an empty store, or put a backup in its place.\n\n"
      "Nothing in the folder was changed or deleted.",
      detail, data_dir.string());
  return text;
}

bool startup_failure_dialog_available() { return gdk_display_get_default() != nullptr; }

void show_startup_failure(std::string_view message, const std::filesystem::path& data_dir) {
  if (!startup_failure_dialog_available()) return;
  // A window made before the set-up stays out of the way: the dialog is the only thing shown.
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* w = toplevels; w != nullptr; w = w->next) gtk_widget_hide(GTK_WIDGET(w->data));
  g_list_free(toplevels);

  const StartupFailureText text = startup_failure_text(message, data_dir);
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s",
                                             text.primary.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.secondary.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), text.title.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), "_Quit", GTK_RESPONSE_CLOSE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  // The paths and the error can be copied into a report.
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
  GList* labels = gtk_container_get_children(GTK_CONTAINER(area));
  for (GList* l = labels; l != nullptr; l = l->next) {
    if (GTK_IS_LABEL(l->data)) gtk_label_set_selectable(GTK_LABEL(l->data), TRUE);
  }
  g_list_free(labels);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

}  // namespace lumadrift::app
