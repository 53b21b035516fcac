#include "agent-core/src/documents/decode_worker/worker_loop.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <vector>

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
constexpr auto kProgressInterval = std::chrono::milliseconds(50);

using Preparation = void (*)();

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

// What a spare does before its request: the job's preparation, then a run on a small input of the
// program's own (never outside bytes). A warm-up that fails leaves the job to do it all itself.
// Returns the preparation done (null: none).
Preparation warm_up(const JobKind& job) {
  Preparation done = nullptr;
  try {
    if (job.prepare) job.prepare();
    done = job.prepare;
    if (job.warm) job.warm();
  } catch (const std::bad_alloc&) {
    out_of_memory();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "decoder: warming up: %s\n", e.what());
  }
  return done;
}

// One progress frame per step would wake the caller for every light page of a long document (some
// hundreds a second); one every 50 ms holds the step limit (seconds) as well.
std::function<void()> progress_reporter() {
  return [last = std::chrono::steady_clock::time_point()]() mutable {
    const auto now = std::chrono::steady_clock::now();
    if (last != std::chrono::steady_clock::time_point() && now - last < kProgressInterval) return;
    last = now;
    write_frame(kChannelFd, FrameType::Progress, {});
  };
}

void send_output(const JobOutput& output) {
  const Json reply{{"ok", true}, {"result", output.result}, {"blobs", output.blobs.size()}};
  write_frame(kChannelFd, FrameType::Reply, reply.dump());
  for (const std::string& blob : output.blobs) write_frame(kChannelFd, FrameType::Blob, blob);
}

void reply_failure(std::string_view text, std::string_view type) {
  write_frame(kChannelFd, FrameType::Reply, Json{{"ok", false}, {"error", text}, {"type", type}}.dump());
}

// What the worker holds before its request: the preparation it did (if any) and its compiled filter.
struct Ready {
  Preparation prepared = nullptr;
  WorkerFilter filter;
};

// Applies the limits first, then does while it waits what its job would otherwise do first: a job
// then finds its libraries loaded and its filter compiled.
Ready get_ready(int argc, char** argv) {
  std::vector<char*> limit_args;
  std::string_view warm;
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i > 0 && arg.starts_with(kWarmArgument)) {
      warm = arg.substr(kWarmArgument.size());
    } else {
      limit_args.push_back(argv[i]);
    }
  }
  apply_limit_arguments(static_cast<int>(limit_args.size()), limit_args.data());
  Ready ready;
  if (const JobKind* warmed = warm.empty() ? nullptr : find_job(warm)) ready.prepared = warm_up(*warmed);
  ready.filter = compile_worker_filter();
  return ready;
}

// Runs the job on its mapped input and sends its answer, or the decoder's refusal.
void run_job(const JobKind& job, const Json& message, std::string_view input) {
  set_decode_step_sink(progress_reporter());
  JobOutput output;
  try {
    output = job.run(message.contains("params") ? message["params"] : Json::object(), input);
  } catch (const office::OfficeError& e) {
    reply_failure(e.what(), "office");
    return;
  } catch (const std::bad_alloc&) {
    out_of_memory();
  } catch (const std::exception& e) {
    reply_failure(e.what(), "decoder");
    return;
  }
  set_decode_step_sink({});
  send_output(output);
}

// Reads the request, prepares what the job needs and was not prepared yet, confines itself, then
// maps the input and runs the job.
int serve(const Ready& ready) {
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
  if (job->prepare && job->prepare != ready.prepared) job->prepare();
  const std::string note = confine_worker(ready.filter);
  if (!note.empty()) std::fprintf(stderr, "decoder: %s\n", note.c_str());
  run_job(*job, message, map_input());
  return 0;
}

}  // namespace

int run_decode_worker(int argc, char** argv) {
  std::set_new_handler(out_of_memory);
  try {
    return serve(get_ready(argc, argv));
  } catch (const std::bad_alloc&) {
    out_of_memory();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "decoder: %s\n", e.what());
    return 2;
  }
}

}  // namespace lumadrift::agent::decode_worker
