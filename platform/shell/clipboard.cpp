/*
 * Copies an RGBA image to the desktop clipboard from any calling thread. The public function
 * either runs the GTK work directly or posts it to the main loop and waits on a future, which
 * carries completion or the thrown Error back to the caller.
 */
#include "platform/shell/clipboard.h"

#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <future>

#include "platform/base/error.h"
#include "platform/shell/base/gobject_ptr.h"
#include "platform/shell/base/main_thread.h"

namespace lumadrift::shell {
namespace {

void copy_on_main(uint32_t width, uint32_t height, std::string& rgba) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) {
    throw Error(
        "Failed to access clipboard: The selected clipboard is not supported with the current system configuration.");
  }
  GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
  if (!clipboard) throw Error("Failed to access clipboard: The native clipboard is not accessible.");
  // The row stride, width * 4, is passed to GdkPixbuf as an int: a width of 536870911 gives
  // 2147483644, which still fits.
  if (width == 0 || height == 0 || width > INT32_MAX / 4 || height > INT32_MAX) {
    throw Error(
        "Failed to copy image: The image or the text that was about the be transferred to/from the clipboard could not "
        "be converted to the appropriate format.");
  }
  // The pixbuf reads the caller's buffer; the clipboard keeps its own copy once set.
  const auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_data(
      reinterpret_cast<const guchar*>(rgba.data()), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(width),
      static_cast<int>(height), static_cast<int>(width * 4), nullptr, nullptr));
  if (!pixbuf) {
    throw Error(
        "Failed to copy image: The image or the text that was about the be transferred to/from the clipboard could not "
        "be converted to the appropriate format.");
  }
  gtk_clipboard_set_image(clipboard, pixbuf.get());
  // A null target list offers every format for storing; it has to come before the store call,
  // which otherwise has nothing to hand over.
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  // Hands the contents to the clipboard manager; without one this returns after GTK's own wait.
  gtk_clipboard_store(clipboard);
}

}  // namespace

void copy_image_to_clipboard(uint32_t width, uint32_t height, std::string rgba) {
  // Waiting here for a posted job would block the very loop that has to run it.
  if (on_main_thread()) {
    copy_on_main(width, height, rgba);
    return;
  }
  // Shared with the job, so a job that runs after the wait below has timed out still has a valid
  // promise to fulfil.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> result = done->get_future();
  post_to_main([done, width, height, rgba = std::move(rgba)]() mutable {
    try {
      copy_on_main(width, height, rgba);
      done->set_value();
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  });
  if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    throw Error(
        "Failed to access clipboard: Unknown error while interacting with the clipboard: the main loop did not answer");
  }
  // Rethrows on this thread what the job threw.
  result.get();
}

}  // namespace lumadrift::shell
