/*
 * Turns a StartupFailure into the words of an error dialog and shows that dialog with GTK.
 * startup_failure_text works from the struct's fields alone, without touching the disk or GTK, so
 * its wording can be checked where there is no display. show_startup_failure takes that text,
 * makes it fit for GTK and blocks until the user closes the dialog. The body keeps one order: the
 * error and the folder, the advice on access, the advice on a damaged file, and last what this
 * start did to the files.
 */
#include "app/src/startup/startup_failure_dialog.h"

#include <gtk/gtk.h>

#include <fmt/format.h>

namespace lumadrift::app {

namespace {

// `last` goes before the final name only: with " and ", three names give "a, b and c". A single
// name stands alone and an empty list gives an empty text.
std::string join_names(const std::vector<std::string>& names, std::string_view last) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? std::string(last) : ", ";
    text += names[i];
  }
  return text;
}

// The file's companions as the advice names them: its rollback journal always (the store writes
// one), a write-ahead log and its index only when they lie there.
std::vector<std::string> companion_names(const StartupFailure& failure, const std::string& file) {
  // The journal is put in unconditionally, so the loop skips its suffix to avoid naming it twice:
  // data.db with {"-journal", "-wal"} gives data.db-journal and data.db-wal.
  std::vector<std::string> names{file + "-journal"};
  for (const auto& suffix : failure.companions) {
    if (suffix != "-journal") names.push_back(file + suffix);
  }
  return names;
}

}  // namespace

StartupFailureText startup_failure_text(const StartupFailure& failure) {
  std::string_view detail = failure.message;
  // 7 is the length of "FATAL: ". A message without the prefix passes unchanged.
  if (detail.starts_with("FATAL: ")) detail.remove_prefix(7);
  StartupFailureText text;
  text.title = "LumaDrift cannot start";
  // Without a data folder there is no file to give advice on, so the error is the whole text.
  if (failure.data_dir.empty()) {
    text.primary = "LumaDrift cannot start";
    text.secondary = std::string(detail);
    return text;
  }
  const std::string file = failure.file.empty() ? std::string() : failure.file.filename().string();
  // Chooses the advice on damage: data.local.db matches, while data.db and an unknown file take
  // the main store's advice.
  const bool local = file.ends_with(".local.db");
  text.primary = file.empty() ? "LumaDrift cannot open its data folder" : fmt::format("LumaDrift cannot open {}", file);

  std::string body = fmt::format("{}\n\nData folder: {}\n", detail, failure.data_dir.string());
  if (!file.empty()) body += fmt::format("File: {}\n", file);
  body += "\nWhat you can do:\n";
  // StartupFailure carries no error code, so the cause is read from the message; the match is
  // case-sensitive.
  const bool read_only = detail.find("readonly database") != std::string_view::npos ||
                         detail.find("Permission denied") != std::string_view::npos;
  // The advice needs a name even when the file is unknown. The primary text then speaks of the
  // folder only, and the "File:" line is left out.
  const std::string named = file.empty() ? "data.db" : file;
  if (read_only) {
    body += fmt::format(
        "• {} can be read but not written. Make it, its folder and {}-journal (if present) writable for you "
        "(they must belong to you), then start again. Do not move or replace the file: it is not damaged.\n",
        named, named);
  } else {
    body +=
        "• Check that the folder and the files in it belong to you and can be written, and that the disk has free "
        "space.\n";
  }
  const std::vector<std::string> companions = companion_names(failure, named);
  const std::string together = fmt::format("{} together with {} if present", named, join_names(companions, " and "));
  if (local) {
    body += fmt::format(
        "• If {} is damaged, quit and move {} out of the folder to keep them; leave data.db where it is. The "
        "next start makes a new {}: it holds only this device's input and translation history, your "
        "conversations are in data.db.\n",
        named, together, named);
  } else {
    body += fmt::format(
        "• If {} is damaged, quit and move {} out of the folder to keep them: they belong together, and a "
        "journal left behind would be applied to the next {}. Then start again to begin with an empty store, "
        "or put a backup of {} in its place (with no journal beside it).\n",
        named, together, named, named);
  }
  // The copies decide the ending, so the "deleted nothing" sentence is not used once copies were
  // made. copied_companions holds suffixes, which become names here ("-journal" gives
  // data.db-journal); copies holds whole paths.
  if (!failure.copies.empty()) {
    std::vector<std::string> copied;
    for (const auto& suffix : failure.copied_companions) copied.push_back(named + suffix);
    body += fmt::format("\nBefore opening {}, LumaDrift copied it and {}, as they were, to:\n", named,
                        join_names(copied, " and "));
    for (const auto& copy : failure.copies) body += fmt::format("  {}\n", copy.string());
    if (failure.restored) {
      body += fmt::format(
          "Applying {} changed {}, so {} was put back as it was before this start; {} is now only in the copy.",
          join_names(copied, " and "), named, named, join_names(copied, " and "));
    } else {
      body += fmt::format("SQLite applied {} to {} when it opened it.", join_names(copied, " and "), named);
    }
  } else {
    body += "\nLumaDrift deleted nothing that was in the folder.";
  }
  text.secondary = std::move(body);
  return text;
}

bool startup_failure_dialog_available() { return gdk_display_get_default() != nullptr; }

void show_startup_failure(const StartupFailure& failure) {
  if (!startup_failure_dialog_available()) return;
  // A window made before the set-up stays out of the way: the dialog is the only thing shown.
  GList* toplevels = gtk_window_list_toplevels();
  // This runs before the dialog is made, so the dialog is not in the list. Freeing the list leaves
  // the windows themselves alone.
  for (GList* w = toplevels; w != nullptr; w = w->next) gtk_widget_hide(GTK_WIDGET(w->data));
  g_list_free(toplevels);

  StartupFailureText text = startup_failure_text(failure);
  // A path the dialog names may not be UTF-8 (the failure may be just that); GTK draws only UTF-8.
  for (std::string* part : {&text.title, &text.primary, &text.secondary}) {
    // Invalid bytes become replacement characters in a newly allocated string, which is copied
    // into the text before it is freed.
    gchar* valid = g_utf8_make_valid(part->c_str(), static_cast<gssize>(part->size()));
    *part = valid;
    g_free(valid);
  }
  // The text goes in through "%s" because a path may hold a percent sign, which would otherwise be
  // read as a format.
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
  // Shows the dialog and runs a nested main loop until it is answered or closed. The response is
  // ignored, as quitting is the only choice.
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

}  // namespace lumadrift::app
