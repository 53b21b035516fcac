// The main window: its events, its icon, the exit and the event loop's run.

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/base/error.h"
#include "platform/shell/app_core.h"
#include "platform/shell/base/gobject_ptr.h"
#include "platform/shell/base/guard.h"
#include "platform/shell/base/log.h"
#include "platform/shell/base/main_thread.h"
#include "platform/shell/schemes/asset_table.h"
#include "platform/shell/schemes/page_scheme.h"

namespace lumadrift::shell {
namespace {

// Returning FALSE from the focus handlers lets GTK go on with its own handling of the event.
gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<AppCore*>(data)->window_event({WindowEventKind::Focused, true});
  return FALSE;
}
gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<AppCore*>(data)->window_event({WindowEventKind::Focused, false});
  return FALSE;
}
// Both events go out while the window still exists. FALSE then lets GTK destroy it, which leads to
// on_destroy.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto& core = *static_cast<AppCore*>(data);
  core.window_event({WindowEventKind::CloseRequested});
  core.run_event({RunEventKind::ExitRequested});
  return FALSE;  // let it close
}
// The pointers are cleared because the widgets are going away. The exchange on quitting makes sure
// that gtk_main_quit is called once, whether the window's end or request_exit gets there first.
void on_destroy(GtkWidget*, gpointer data) {
  auto& core = *static_cast<AppCore*>(data);
  core.window_event({WindowEventKind::Destroyed});
  core.main_window = nullptr;
  core.main_view = nullptr;
  if (!core.quitting.exchange(true)) gtk_main_quit();
}

// The window icon comes from the page's own application icon, scaled to 32 x 32.
void set_window_icon(GtkWindow* window, const AssetTable& assets) {
  auto png = assets.get("/lumadrift-icon.png");
  if (!png) return;
  auto loader = GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
  if (gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png->data()), png->size(), nullptr) &&
      gdk_pixbuf_loader_close(loader.get(), nullptr)) {
    // The loader owns the full-size image, so it is only borrowed; the scaled copy is a new
    // reference and is adopted.
    if (GdkPixbuf* full = gdk_pixbuf_loader_get_pixbuf(loader.get())) {
      auto icon = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_scale_simple(full, 32, 32, GDK_INTERP_BILINEAR));
      gtk_window_set_icon(window, icon.get());
    }
  } else {
    // A GdkPixbufLoader must be closed before its last reference goes, even when the write failed.
    gdk_pixbuf_loader_close(loader.get(), nullptr);
  }
}

}  // namespace

void AppCore::window_event(const WindowEvent& e) {
  if (!window_handler) return;
  guarded("the window event handler", [&] {
    AppHandle h = handle();
    window_handler(h, main_label, e);
  });
}

void AppCore::run_event(const RunEvent& e) {
  if (!run_handler) return;
  guarded("the run event handler", [&] {
    AppHandle h = handle();
    run_handler(h, e);
  });
}

// An empty window list creates nothing. With two entries the first window is built and the second
// throws, which App::run turns into exit status 101.
void AppCore::create_windows() {
  for (const WindowConfig& w : context.config.windows) {
    if (main_window) throw Error::format("only one window is supported; cannot create \"{}\"", w.label);
    main_label = w.label;
    main_view = new_main_view(*this);
    // The page starts loading before the window is made: the load starts the web and network
    // processes, which get ready while the window, its icon and its first layout are built here.
    std::string page = w.url;
    // "index.html" becomes "/index.html" and an empty url becomes "/", so the origin and the path
    // always join with a slash.
    if (page.empty() || page.front() != '/') page.insert(page.begin(), '/');
    webkit_web_view_load_uri(main_view, (std::string(kPageOrigin) + page).c_str());
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    main_window = window;
    gtk_window_set_title(GTK_WINDOW(window), w.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), w.width, w.height);
    gtk_window_set_resizable(GTK_WINDOW(window), w.resizable);
    gtk_window_set_decorated(GTK_WINDOW(window), w.decorations);
    gtk_window_set_accept_focus(GTK_WINDOW(window), w.focus);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(main_view));
    // The handlers get a bare pointer to this core, so it must outlive the window.
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), this);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), this);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
    set_window_icon(GTK_WINDOW(window), *context.assets);
    if (w.maximized) gtk_window_maximize(GTK_WINDOW(window));
    if (w.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window));
    gtk_widget_grab_focus(GTK_WIDGET(main_view));
    if (w.visible) gtk_widget_show_all(window);
  }
}

// May run after the caller has returned, so the task holds a shared reference to the core. The
// first check drops requests made once quitting has begun, leaving exit_code alone. The second is
// needed because the ExitRequested handler may itself have closed the window and ended the loop.
void AppCore::request_exit(int code) {
  post_to_main([self = shared_from_this(), code] {
    if (self->quitting.load()) return;
    self->exit_code = code;
    self->run_event({RunEventKind::ExitRequested});
    if (!self->quitting.exchange(true)) gtk_main_quit();
  });
}

int App::run(RunEventHandler on_run_event) {
  core_->run_handler = std::move(on_run_event);
  // Queued before gtk_main, so windows and setup are made inside the running loop, and Ready
  // follows only when both succeeded.
  post_to_main([core = core_] {
    AppHandle h = core->handle();
    try {
      core->create_windows();
      if (core->setup) core->setup(h);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Failed to setup app: %s\n", e.what());
      // _Exit ends the process at once, without running destructors or atexit handlers on a
      // half-built app.
      std::_Exit(101);
    } catch (...) {
      std::fputs("Failed to setup app: an exception of unknown type\n", stderr);
      std::_Exit(101);
    }
    core->run_event({RunEventKind::Ready});
  });
  gtk_main();
  core_->run_event({RunEventKind::Exit, core_->exit_code});
  if (core_->restart_requested && !core_->options.argv.empty()) {
    // The pointers refer to the strings in options.argv, which must stay unchanged until execv;
    // the closing null is required by execv.
    std::vector<char*> argv;
    for (auto& a : core_->options.argv) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv("/proc/self/exe", argv.data());
    // execv returns only on failure, so a successful restart never gets here; after a failed one
    // the normal exit code is returned.
    log(LogLevel::Error, "🪟 [shell] Restart failed: {}", std::strerror(errno));
  }
  return core_->exit_code;
}

}  // namespace lumadrift::shell
