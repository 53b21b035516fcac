#include "agent-core/src/documents/decode_worker/worker_loop.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <new>
#include <string>
#include <string_view>

#include "agent-core/src/documents/decode_worker/confinement.h"
#include "agent-core/src/documents/decode_worker/jobs.h"
#include "agent-core/src/documents/decode_worker/limits.h"
#include "agent-core/src/documents/decode_worker/protocol.h"
#include "agent-core/src/documents/office/office.h"
#include "agent-core/src/documents/progress.h"
#include "platform/base/error.h"

namespace lumadrift::agent::decode_worker {
namespace {

constexpr uint64_t kMaxRequestBytes = 1 << 20;

// An allocation past the address-space limit ends the worker at once, with the status the caller
// reads as "out of memory": unwinding through a decoder that ran out midway helps nobody.
[[noreturn]] void out_of_memory() {
  static const char text[] = "decoder: out of memory\n";
  (void)!::write(2, text, sizeof text - 1);
  ::_exit(kOutOfMemoryExit);
}

// The input's bytes, mapped read-only (an empty input maps nothing).
std::string_view map_input() {
  struct stat status {};
  if (::fstat(kInputFd, &status) != 0) throw Error("the decoder has no input");
  if (!S_ISREG(status.st_mode)) throw Error("the decoder's input is not a file");
  if (status.st_size == 0) return {};
  void* at = ::mmap(nullptr, static_cast<size_t>(status.st_size), PROT_READ, MAP_PRIVATE, kInputFd, 0);
  if (at == MAP_FAILED) {
    if (errno == ENOMEM) out_of_memory();
    throw Error("the decoder could not map its input");
  }
  return {static_cast<const char*>(at), static_cast<size_t>(status.st_size)};
}

void reply_failure(std::string_view text, std::string_view type) {
  write_frame(kChannelFd, FrameType::Reply, Json{{"ok", false}, {"error", text}, {"type", type}}.dump());
}

}  // namespace

int run_decode_worker(int argc, char** argv) {
  std::set_new_handler(out_of_memory);
  try {
    apply_limit_arguments(argc, argv);
  } catch (const Error& e) {
    std::fprintf(stderr, "decoder: %s\n", e.what());
    return 2;
  }
  try {
    int passed = -1;
    const std::optional<Frame> request = read_request(kChannelFd, kMaxRequestBytes, passed);
    if (!request) return 0;  // a spare the program no longer needs
    if (passed < 0 || ::dup2(passed, kInputFd) != kInputFd) throw Error("the decoder got no input");
    if (passed != kInputFd) ::close(passed);
    const Json message = parse_json(request->payload);
    const JobKind* job = find_job(message.value("job", std::string()));
    if (!job) {
      reply_failure("unknown decoder job", "decoder");
      return 0;
    }
    if (job->prepare) job->prepare();
    const std::string note = confine_worker();
    if (!note.empty()) std::fprintf(stderr, "decoder: %s\n", note.c_str());
    const std::string_view input = map_input();
    set_decode_step_sink([] { write_frame(kChannelFd, FrameType::Progress, {}); });
    JobOutput output;
    try {
      output = job->run(message.contains("params") ? message["params"] : Json::object(), input);
    } catch (const office::OfficeError& e) {
      reply_failure(e.what(), "office");
      return 0;
    } catch (const std::bad_alloc&) {
      out_of_memory();
    } catch (const std::exception& e) {
      reply_failure(e.what(), "decoder");
      return 0;
    }
    set_decode_step_sink({});
    Json reply{{"ok", true}, {"result", std::move(output.result)}, {"blobs", output.blobs.size()}};
    write_frame(kChannelFd, FrameType::Reply, reply.dump());
    for (const std::string& blob : output.blobs) write_frame(kChannelFd, FrameType::Blob, blob);
    return 0;
  } catch (const std::bad_alloc&) {
    out_of_memory();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "decoder: %s\n", e.what());
    return 2;
  }
}

}  // namespace lumadrift::agent::decode_worker
