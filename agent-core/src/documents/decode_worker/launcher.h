#pragma once
// The decoder program's second mode: an outside decoder (ffprobe, ffmpeg) run inside a worker's
// limits and confinement. The caller starts
//   lumadrift-decoder --memory=BYTES --cpu=SECONDS [--mapped=BYTES] --exec PROGRAM [ARG...]
// in a process group of its own and watches the deadline from outside, as for a worker. The decoder
// program confines itself to what PROGRAM needs (confinement.h: confine_program, with descriptor 3
// as the one input file when it is open), applies the limits (limits.h) and becomes PROGRAM, with
// those arguments, an empty environment and the descriptors it was given. When any of that fails it
// writes "decoder: {why}" to standard error and exits with kLaunchFailedExit.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "agent-core/src/documents/decode_worker/limits.h"

namespace lumadrift::agent::decode_worker {

inline constexpr int kProgramInputFd = 3;
inline constexpr int kLaunchFailedExit = 127;
inline constexpr std::string_view kLaunchFailedPrefix = "decoder: ";

// The command line that runs `program` (a full path) with `args` that way, the decoder program first.
std::vector<std::string> confined_command(const std::filesystem::path& program, const std::vector<std::string>& args,
                                          const Limits& limits);

// In the decoder program: whether the arguments ask for this mode, and the mode itself (it returns
// only when the program could not be started).
bool is_launch_request(int argc, char** argv);
int run_confined_program(int argc, char** argv);

}  // namespace lumadrift::agent::decode_worker
