// The answer receiver, loaded by WebKit into the page's process: it takes each answer the core sent
// as a user message, in it or in a sealed memory file (platform/shell/bridge/large_answer.h), makes
// the page's string from the bytes (from a file, the value they hold) and hands it to the bridge
// script's `__answer`, or, for a long list of flat rows of strings in a file, hands `__rows` the
// parts the page builds the rows from (string_rows.h); it hands the core's batches of events to
// `__deliver` as strings, so that no script is made of them; and it marks each new document of the
// main frame, so the bridge script tells the core it is there.

#include <gio/gunixfdlist.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include "platform/shell/bridge/web_extension/string_rows.h"

#define ANSWER_MESSAGE "lumadrift-answer"
#define ANSWER_PART_MESSAGE "lumadrift-answer-part"
#define EVENTS_MESSAGE "lumadrift-events"
#define PAGE_ORIGIN "lumadrift://localhost/"
// How a resolved answer's envelope begins and ends around its value (platform/shell/bridge/responder.cpp).
#define RESOLVED_HEAD "{\"ok\":true,\"value\":"
#define RESOLVED_TAIL "}"

// The same web context also loads other sites in hidden views: only the program's page is touched.
static gboolean is_own_page(const char* uri) { return uri && strncmp(uri, PAGE_ORIGIN, strlen(PAGE_ORIGIN)) == 0; }

// The bridge script's function `name` (window.__LUMADRIFT__[name]) in the main frame, or NULL when
// the page has none.
static JSCValue* bridge_function(WebKitWebPage* page, const char* name) {
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, webkit_script_world_get_default());
  JSCValue* bridge = jsc_context_get_value(context, "__LUMADRIFT__");
  JSCValue* function = jsc_value_is_object(bridge) ? jsc_value_object_get_property(bridge, name) : NULL;
  if (function && !jsc_value_is_function(function)) g_clear_object(&function);
  g_object_unref(bridge);
  g_object_unref(context);  // the function holds its context
  return function;
}

// Calls window.__LUMADRIFT__[function](name, text) in the main frame, `function` being "__answer"
// or, for a leading piece of an answer, "__part"; `text` is the answer's JSON text as a string, or
// the object it holds, already parsed; null reports a failure.
static void hand_to_page(WebKitWebPage* page, const char* function, const char* name, JSCValue* text) {
  JSCValue* answer = bridge_function(page, function);
  if (!answer) return;
  JSCValue* result = text ? jsc_value_function_call(answer, G_TYPE_STRING, name, JSC_TYPE_VALUE, text, G_TYPE_NONE)
                          : jsc_value_function_call(answer, G_TYPE_STRING, name, G_TYPE_NONE);
  if (result) g_object_unref(result);
  g_object_unref(answer);
}

// Calls window.__LUMADRIFT__.__deliver(batch) in the main frame with the batch's JSON text as a
// string, and replies once it has run, so the core sends the next batch only then.
static void deliver_events(WebKitWebPage* page, WebKitUserMessage* message) {
  GVariant* parameters = webkit_user_message_get_parameters(message);
  JSCValue* deliver = is_own_page(webkit_web_page_get_uri(page)) && parameters &&
                              g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)"))
                          ? bridge_function(page, "__deliver")
                          : NULL;
  if (deliver) {
    const char* batch = NULL;
    g_variant_get(parameters, "(&s)", &batch);
    JSCValue* result = jsc_value_function_call(deliver, G_TYPE_STRING, batch, G_TYPE_NONE);
    if (result) g_object_unref(result);
    g_object_unref(deliver);
  }
  // Replied to whatever the page is showing: the core's next delivery waits for it.
  webkit_user_message_send_reply(message, webkit_user_message_new(EVENTS_MESSAGE, NULL));
}

// An answer that came in the message itself: its name and the envelope's bytes.
static void hand_text_to_page(WebKitWebPage* page, const char* function, GVariant* parameters) {
  const char* name = NULL;
  GVariant* bytes = NULL;
  g_variant_get(parameters, "(&s@ay)", &name, &bytes);
  gsize size = 0;
  const char* data = g_variant_get_fixed_array(bytes, &size, 1);
  // A byte string ends in its NUL, which is not part of the text.
  if (size > 0 && data[size - 1] == '\0') --size;
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, webkit_script_world_get_default());
  GBytes* view = g_bytes_new_static(data, size);
  JSCValue* text = jsc_value_new_string_from_bytes(context, view);
  g_bytes_unref(view);
  g_object_unref(context);
  hand_to_page(page, function, name, text);
  g_object_unref(text);
  g_variant_unref(bytes);
}

// Hands a file's text to window.__LUMADRIFT__.__rows(name, answer, values, table, keys) when it is a
// list of flat rows of strings (a leading piece, or a resolved answer's envelope around one when
// `answer`): the values' text as a string, the table as an Int32Array and the member names as
// strings. FALSE when it is of another shape or the page has no __rows: the text is then parsed.
static gboolean hand_rows_to_page(WebKitWebPage* page, const char* name, gboolean answer, const char* text,
                                  size_t size) {
  if (answer) {
    const size_t head = strlen(RESOLVED_HEAD), tail = strlen(RESOLVED_TAIL);
    if (size < head + tail || memcmp(text, RESOLVED_HEAD, head) != 0 ||
        memcmp(text + size - tail, RESOLVED_TAIL, tail) != 0)
      return FALSE;
    text += head;
    size -= head + tail;
  }
  // The cheapest test first: a list of rows opens with its first row.
  if (size < 2 || text[0] != '[' || (text[1] != '{' && text[1] != ']')) return FALSE;
  JSCValue* rows_function = bridge_function(page, "__rows");
  if (!rows_function) return FALSE;
  StringRows rows;
  if (!string_rows_read(text, size, &rows)) {
    g_object_unref(rows_function);
    return FALSE;
  }
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, webkit_script_world_get_default());
  GBytes* view = g_bytes_new_static(rows.values, rows.values_size);
  JSCValue* values = jsc_value_new_string_from_bytes(context, view);
  g_bytes_unref(view);
  JSCValue* table = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_INT32, rows.table_size);
  memcpy(jsc_value_typed_array_get_data(table, NULL), rows.table, rows.table_size * sizeof(int32_t));
  char* names[STRING_ROWS_MOST_KEYS + 1];
  for (size_t i = 0; i < rows.key_count; ++i) names[i] = g_strndup(rows.keys[i], rows.key_sizes[i]);
  names[rows.key_count] = NULL;
  JSCValue* keys = jsc_value_new_array_from_strv(context, (const char* const*)names);
  for (size_t i = 0; i < rows.key_count; ++i) g_free(names[i]);
  string_rows_free(&rows);
  JSCValue* result = jsc_value_function_call(rows_function, G_TYPE_STRING, name, G_TYPE_BOOLEAN, answer, JSC_TYPE_VALUE,
                                             values, JSC_TYPE_VALUE, table, JSC_TYPE_VALUE, keys, G_TYPE_NONE);
  if (result) g_object_unref(result);
  g_object_unref(keys);
  g_object_unref(table);
  g_object_unref(values);
  g_object_unref(context);
  g_object_unref(rows_function);
  return TRUE;
}

static gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer data) {
  (void)data;
  if (strcmp(webkit_user_message_get_name(message), EVENTS_MESSAGE) == 0) {
    deliver_events(page, message);
    return TRUE;
  }
  const char* function = strcmp(webkit_user_message_get_name(message), ANSWER_MESSAGE) == 0        ? "__answer"
                         : strcmp(webkit_user_message_get_name(message), ANSWER_PART_MESSAGE) == 0 ? "__part"
                                                                                                   : NULL;
  if (!function) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  if (!is_own_page(webkit_web_page_get_uri(page))) return TRUE;
  if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(say)"))) {
    hand_text_to_page(page, function, parameters);
    // A message that is never replied to reaches its sender as unhandled, which would take this
    // answer, and the ones after it, for a page without a receiver and hand them over again.
    webkit_user_message_send_reply(message, webkit_user_message_new(webkit_user_message_get_name(message), NULL));
    return TRUE;
  }
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(st)"))) return TRUE;
  const char* name = NULL;
  guint64 size = 0;
  g_variant_get(parameters, "(&st)", &name, &size);
  JSCValue* value = NULL;
  int fd = fds && g_unix_fd_list_get_length(fds) == 1 ? g_unix_fd_list_get(fds, 0, NULL) : -1;
  struct stat st;
  // The file holds the text and a NUL; anything else is not read.
  if (fd >= 0 && fstat(fd, &st) == 0 && (guint64)st.st_size == size + 1) {
    // Populated at once: every byte is read, and one call maps the pages faster than a fault for
    // each.
    const char* bytes = mmap(NULL, size + 1, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (bytes != MAP_FAILED) {
      // Parsed here, from the text decoded once: a page's string of it would be a second copy of
      // the decoded text, 2 MB for each piece of a listing, which the page parsed in turn.
      // The file's NUL ends the text, and no other byte may be one.
      if (bytes[size] == '\0' && !memchr(bytes, '\0', size)) {
        if (hand_rows_to_page(page, name, strcmp(function, "__answer") == 0, bytes, size)) {
          munmap((void*)bytes, size + 1);
          close(fd);
          return TRUE;
        }
        WebKitFrame* frame = webkit_web_page_get_main_frame(page);
        JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, webkit_script_world_get_default());
        value = jsc_value_new_from_json(context, bytes);
        g_object_unref(context);
        // An envelope is an object and a piece an array: anything else was not the core's answer
        // (and a string would be taken for the text).
        if (value && !jsc_value_is_object(value)) g_clear_object(&value);
      }
      munmap((void*)bytes, size + 1);
    }
  }
  if (fd >= 0) close(fd);
  hand_to_page(page, function, name, value);
  if (value) g_object_unref(value);
  return TRUE;
}

static void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer data) {
  (void)page;
  (void)data;
  if (!webkit_frame_is_main_frame(frame) || !is_own_page(webkit_frame_get_uri(frame))) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* result =
      jsc_context_evaluate(context, "Object.defineProperty(window, '__LUMADRIFT_RECEIVER__', { value: true })", -1);
  if (result) g_object_unref(result);
  g_object_unref(context);
}

static void on_page_created(WebKitWebExtension* extension, WebKitWebPage* page, gpointer data) {
  (void)extension;
  (void)data;
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), NULL);
}

G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), NULL);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   NULL);
}
