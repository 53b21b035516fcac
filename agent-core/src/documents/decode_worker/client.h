#pragma once
// Running a decode job in a bounded worker (protocol.h): the generic entry every decoder of outside
// bytes goes through. The caller hands the job's name, its parameters and one read-only descriptor
// (the opened file, or input_from_bytes); the worker decodes under the limits (limits.h) and the
// caller gets its result, or a DecodeError whose text says what happened in the user's words. A
// worker that runs out of memory or time, crashes or is stopped ends alone; the program goes on.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "agent-core/src/documents/decode_worker/limits.h"
#include "agent-core/src/files/link_free.h"
#include "platform/base/error.h"
#include "platform/base/json.h"
#include "platform/runtime/cancellation.h"

namespace lumadrift::agent::decode_worker {

// How the texts name the input: "This {noun} needs more memory than {kind} may use (512 MB)", and
// "one {step} took more than 5 seconds".
struct Subject {
  std::string noun = "document";
  std::string kind = "a document";
  std::string step = "step";
};

struct JobRequest {
  std::string job;
  Json params = Json::object();
  int input_fd = -1;  // read-only regular file or sealed memory file; the caller keeps it
};

struct JobReply {
  Json result;
  std::vector<std::string> blobs;
};

enum class DecodeFailure {
  Decoder,      // the decoder refused the input: its own text
  Office,       // the same, from an Office reader (callers rethrow office::OfficeError)
  Memory,       // the address-space limit
  Time,         // the deadline, the step limit or the CPU limit
  Crash,        // ended by a signal or a status no limit explains
  Stopped,      // the caller's cancellation
  Unavailable,  // no worker program, or it could not be started
};

class DecodeError : public Error {
 public:
  DecodeError(DecodeFailure failure, std::string message) : Error(std::move(message)), failure_(failure) {}
  DecodeFailure failure() const noexcept { return failure_; }

 private:
  DecodeFailure failure_;
};

// Observes the worker's process id once it runs (tests signal it; nothing else needs it).
using StartObserver = std::function<void(pid_t)>;

// Runs the job; throws DecodeError. Blocks until the worker answers or is killed.
JobReply run_decode_job(const JobRequest& request, const Subject& subject, const Limits& limits,
                        const runtime::CancellationToken& cancel = runtime::CancellationToken(),
                        const StartObserver& on_start = {});

// A sealed, read-only in-memory file holding `bytes`, to hand bytes the caller has as its input.
tools::UniqueFd input_from_bytes(std::string_view bytes);

// The worker program: the one set here, else `lumadrift-decoder` beside the running program, else
// ../lib/lumadrift/lumadrift-decoder from its folder (an installed layout).
void set_decoder_program(std::filesystem::path program);
std::filesystem::path decoder_program();

// What each failure is called, for tests and callers that build their own texts.
std::string memory_text(const Subject& subject, uint64_t limit_bytes);
std::string time_text(const Subject& subject, std::chrono::milliseconds limit);
// Whether a decoder's last words on standard error say that an allocation failed.
bool says_out_of_memory(std::string_view tail);

}  // namespace lumadrift::agent::decode_worker
