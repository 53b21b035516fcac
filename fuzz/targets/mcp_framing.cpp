// links: ld_mcp
// How an MCP server's bytes are cut into messages before they are read, per transport; the first byte
// picks the transport, the second where a stream is split in two pieces.
//   0: stdio: the child's output, one message per line, read from a file as from the child's pipe,
//      with a small line limit so that overlong lines are met.
//   1: an event stream answering a POST or the server's own GET: each "message" event's data is one
//      message (or a batch).
//   2: a JSON body answering a POST.
// Every line is delivered once or reported as oversized, never longer than the limit.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/base/error.h"
#include "platform/http/sse.h"
#include "platform/mcp/inbound.h"
#include "platform/mcp/stdio_transport.h"

namespace mcp = lumadrift::mcp;

namespace {

constexpr size_t kLineLimit = 512;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "mcp framing: %s\n", what);
  std::abort();
}

void read_message(std::string_view text) {
  const auto message = mcp::parse_server_message(text);
  if (message && message->is_array()) {
    for (const auto& item : *message) (void)item.is_object();
  }
}

void stdio_lines(std::string_view bytes) {
  const int fd = memfd_create("server-output", MFD_CLOEXEC);
  if (fd < 0) return;
  for (size_t at = 0; at < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n <= 0) fail("could not write the scratch file");
    at += static_cast<size_t>(n);
  }
  ::lseek(fd, 0, SEEK_SET);
  size_t delivered = 0;
  const bool ok = mcp::read_server_lines(
      fd, kLineLimit,
      [&](std::string_view line) {
        ++delivered;
        if (line.size() > kLineLimit) fail("a line over the limit was delivered");
        if (line.find('\n') != std::string_view::npos) fail("a delivered line holds a newline");
        read_message(line);
      },
      [&](const mcp::OversizedMessage& message) {
        ++delivered;
        if (message.size() <= kLineLimit) fail("a line within the limit was reported as oversized");
        (void)message.response_id();
      });
  ::close(fd);
  if (!ok) fail("reading a file failed");
  // A last line without its newline is cut off: the server left before finishing it.
  if (delivered != static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n'))) {
    fail("a line was lost or delivered twice");
  }
}

void event_stream(std::string_view bytes, size_t cut) {
  lumadrift::http::SseParser parser(lumadrift::http::SseLimits{kLineLimit * 4, kLineLimit * 8});
  const auto take = [](const std::vector<lumadrift::http::SseEvent>& events) {
    for (const auto& event : events) {
      if (event.event == "message" && !event.data.empty()) read_message(event.data);
    }
  };
  try {
    take(parser.feed(bytes.substr(0, cut)));
    take(parser.feed(bytes.substr(cut)));
    take(parser.finish());
  } catch (const lumadrift::Error&) {
    // An event over the limit ends the stream by name.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
  switch (data[0] % 3) {
    case 0: stdio_lines(rest); break;
    case 1: event_stream(rest, std::min(size_t{data[1]} * 7, rest.size())); break;
    default: read_message(rest); break;
  }
  return 0;
}
