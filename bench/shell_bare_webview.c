/* The reference for the start-up and memory benchmarks: a bare WebKitGTK window with the same
   sandbox and size, loading a small page; prints the wall-clock time of its load-finished, of its
   navigation start (the page's time origin) and of its first paint (the page's paint timing entry) and exits, or with
   --stay keeps the window open (its idle memory is measured from outside). */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <webkit2/webkit2.h>

/* The first paint comes at or after load-finished for so small a page: the page waits for its entry.
   The answer is "<navigation start> <first paint>", both in milliseconds since the epoch. */
static const char first_paint_script[] =
    "return await new Promise((resolve) => {"
    "  const read = () => {"
    "    const e = performance.getEntriesByType('paint');"
    "    const first = e.find((p) => p.name === 'first-paint') ?? e.find((p) => p.name === 'first-contentful-paint');"
    "    if (first) resolve(`${performance.timeOrigin} ${performance.timeOrigin + first.startTime}`);"
    "    else setTimeout(read, 20);"
    "  };"
    "  read();"
    "});";

static void on_first_paint(GObject* view, GAsyncResult* result, gpointer data) {
  (void)data;
  GError* error = NULL;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  double origin = 0, paint = 0;
  char* text = value ? jsc_value_to_string(value) : NULL;
  if (text && sscanf(text, "%lf %lf", &origin, &paint) == 2) {
    printf("NAVIGATION_START_NS=%lld\nFIRST_PAINT_NS=%lld\n", (long long)(origin * 1e6), (long long)(paint * 1e6));
  } else if (value) {
    fprintf(stderr, "no first paint: %s\n", text ? text : "?");
  } else {
    fprintf(stderr, "no first paint: %s\n", error ? error->message : "?");
    g_clear_error(&error);
  }
  g_free(text);
  if (value) g_object_unref(value);
  fflush(stdout);
  _Exit(0);
}

static void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  printf("LOAD_FINISHED_NS=%lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
  fflush(stdout);
  /* A window that stays is a memory reference: it runs nothing beyond its page. */
  if (*(const int*)data) return;
  webkit_web_view_call_async_javascript_function(view, first_paint_script, -1, NULL, NULL, NULL, NULL, on_first_paint,
                                                 data);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  static int stay = 0;
  for (int i = 1; i < argc; i++) stay = stay || strcmp(argv[i], "--stay") == 0;
  WebKitWebContext* ctx = webkit_web_context_new();
  webkit_web_context_set_sandbox_enabled(ctx, TRUE);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, NULL));
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), &stay);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><html><body><div id=root>hello</div></body></html>",
                            "https://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
