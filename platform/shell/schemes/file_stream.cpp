/*
 * Turns a response body into a GInputStream, either a slice of an open file or the text held in
 * memory. For files it defines a small GObject class that owns the descriptor and counts down the
 * bytes left, reading with pread on demand. GLib calls the read, close and finalize functions
 * through the class table filled in class_init.
 */
#include "platform/shell/schemes/file_stream.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace lumadrift::shell {
namespace {

// `parent` must stay the first member, since the casts between GInputStream and this type rely on
// a shared address.
struct FileSliceStream {
  GInputStream parent;
  int fd;
  uint64_t offset;     // of the next byte
  uint64_t remaining;  // bytes left to yield
};

struct FileSliceStreamClass {
  GInputStreamClass parent_class;
};

G_DEFINE_TYPE(FileSliceStream, file_slice_stream, G_TYPE_INPUT_STREAM)

gssize slice_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
  auto* self = reinterpret_cast<FileSliceStream*>(stream);
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
  // The slice ends here, not at the file's end: with 3 bytes remaining, a 4096-byte request reads
  // 3, and the next returns 0, which means end of stream.
  if (count > self->remaining) count = static_cast<gsize>(self->remaining);
  if (count == 0) return 0;
  while (true) {
    ssize_t n = ::pread(self->fd, buffer, count, static_cast<off_t>(self->offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is saved first because the calls that build the message may change it.
      int code = errno;
      g_set_error(error, G_IO_ERROR, g_io_error_from_errno(code), "cannot read the file: %s", g_strerror(code));
      return -1;
    }
    // A file that shrank while it was served ends early; the response is then short.
    if (n == 0) self->remaining = 0;
    self->offset += static_cast<uint64_t>(n);
    self->remaining -= static_cast<uint64_t>(n);
    return n;
  }
}

gboolean slice_close(GInputStream* stream, GCancellable*, GError**) {
  auto* self = reinterpret_cast<FileSliceStream*>(stream);
  if (self->fd >= 0) ::close(self->fd);
  // Marking the descriptor as gone keeps finalize from closing the same number again, which could
  // by then belong to another file.
  self->fd = -1;
  return TRUE;
}

void slice_finalize(GObject* object) {
  auto* self = reinterpret_cast<FileSliceStream*>(object);
  if (self->fd >= 0) ::close(self->fd);
  self->fd = -1;
  G_OBJECT_CLASS(file_slice_stream_parent_class)->finalize(object);
}

void file_slice_stream_class_init(FileSliceStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = slice_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = slice_read;
  G_INPUT_STREAM_CLASS(klass)->close_fn = slice_close;
}

void file_slice_stream_init(FileSliceStream* self) {
  // Zero is a valid descriptor, so -1 stands for none and is skipped by close and finalize.
  self->fd = -1;
  self->offset = 0;
  self->remaining = 0;
}

}  // namespace

GInputStream* file_slice_stream_new(int fd, uint64_t offset, uint64_t length) {
  auto* self = static_cast<FileSliceStream*>(g_object_new(file_slice_stream_get_type(), nullptr));
  self->fd = fd;
  self->offset = offset;
  self->remaining = length;
  return G_INPUT_STREAM(self);
}

GInputStream* response_body_stream(SchemeResponse& response, gint64& length) {
  if (response.file) {
    length = static_cast<gint64>(response.file->length);
    return file_slice_stream_new(response.file->release(), response.file->offset, response.file->length);
  }
  // The text moves to a heap string that the GBytes frees through its callback, so the bytes are
  // not copied and do not depend on the response's lifetime.
  auto* body = new std::string(std::move(response.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  length = static_cast<gint64>(g_bytes_get_size(bytes));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // The stream holds its own reference to the bytes.
  g_bytes_unref(bytes);
  return stream;
}

}  // namespace lumadrift::shell
