#pragma once
// Response bodies as GInputStreams, so WebKit pulls a file's bytes as it needs them instead of the
// shell reading the whole file on the GTK thread. Reads of a file stream are plain preads, which
// GLib's default asynchronous read runs on its worker threads.

#include <gio/gio.h>

#include "platform/shell/schemes/scheme_response.h"

namespace lumadrift::shell {

// A stream of `length` bytes of `fd` from `offset`; takes ownership of `fd` (closed with the stream).
GInputStream* file_slice_stream_new(int fd, uint64_t offset, uint64_t length);

// The body of `response` as a stream: its file slice when it has one (the descriptor moves into
// the stream), else its text. `length` receives the number of bytes the stream yields.
GInputStream* response_body_stream(SchemeResponse& response, gint64& length);

}  // namespace lumadrift::shell
