/*
 * Wraps closures as one-shot sources on GLib's default main context, and remembers which thread
 * was named the main one.
 */
#include "platform/shell/base/main_thread.h"

#include <glib.h>

#include <atomic>

#include "platform/shell/base/guard.h"

namespace lumadrift::shell {
namespace {

std::atomic<GThread*> g_main_thread{nullptr};

}  // namespace

void set_main_thread() { g_main_thread = g_thread_self(); }

void post_to_main(std::function<void()> work) {
  // Boxed because the C callback carries one pointer; the destroy notify frees it after the run.
  auto* boxed = new std::function<void()>(std::move(work));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        guarded("work posted to the main thread", [data] { (*static_cast<std::function<void()>*>(data))(); });
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// False on every thread until set_main_thread() has run.
bool on_main_thread() { return g_main_thread.load() == g_thread_self(); }

}  // namespace lumadrift::shell
