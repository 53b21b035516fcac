/*
 * Builds the command line that starts an outside program through the decoder, and carries it out
 * on the other side. In the decoder process the steps run in a fixed order: read the limits,
 * confine, apply the limits, then execve, which replaces the process. Each failure on that path
 * ends in one prefixed line on standard error and the exit status for a failed launch.
 */
#include "agent-core/src/documents/decode_worker/launcher.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#include "agent-core/src/documents/decode_worker/client.h"
#include "agent-core/src/documents/decode_worker/confinement.h"
#include "platform/base/error.h"

namespace lumadrift::agent::decode_worker {
namespace {

constexpr std::string_view kExecArgument = "--exec";

// Finds the first --exec; later ones belong to the program's own arguments. The search skips
// argv[0], so a match is at least 1.
int exec_position(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == kExecArgument) return i;
  }
  return -1;
}

int launch_failed(const char* why) {
  std::fprintf(stderr, "%.*s%s\n", static_cast<int>(kLaunchFailedPrefix.size()), kLaunchFailedPrefix.data(), why);
  return kLaunchFailedExit;
}

}  // namespace

std::vector<std::string> confined_command(const std::filesystem::path& program, const std::vector<std::string>& args,
                                          const Limits& limits) {
  // The limits must come before --exec, since the other side parses only what precedes it. With
  // video_limits() the marker lands at index 4 and the program at index 5.
  std::vector<std::string> command{decoder_program().string()};
  for (std::string& arg : limit_arguments(limits)) command.push_back(std::move(arg));
  command.emplace_back(kExecArgument);
  command.push_back(program.string());
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

bool is_launch_request(int argc, char** argv) { return exec_position(argc, argv) > 0; }

int run_confined_program(int argc, char** argv) {
  const int at = exec_position(argc, argv);
  if (at < 0 || at + 1 >= argc) return launch_failed("no program to run");
  try {
    // Passing `at` as the argument count hides --exec and all after it from the parser, which
    // throws on arguments it does not know.
    const Limits limits = parse_limit_arguments(at, argv);
    const std::filesystem::path program = argv[at + 1];
    if (!program.is_absolute()) return launch_failed("the program is not named by its full path");
    struct stat input {};
    // Descriptor 3 counts as the input only when it is open on a regular file; otherwise -1 is
    // passed.
    const bool has_input = ::fstat(kProgramInputFd, &input) == 0 && S_ISREG(input.st_mode);
    const std::string note = confine_program(program, has_input ? kProgramInputFd : -1);
    // A note is reported but does not stop the launch.
    if (!note.empty())
      std::fprintf(stderr, "%.*s%s\n", static_cast<int>(kLaunchFailedPrefix.size()), kLaunchFailedPrefix.data(),
                   note.c_str());
    // Last, so that nothing this process still does counts against the program's limits.
    apply_limits(limits, true);
    char* no_environment[] = {nullptr};
    ::execve(program.c_str(), argv + at + 1, no_environment);
    // Reached only when execve fails, since success does not return.
    return launch_failed(std::strerror(errno));
  } catch (const std::exception& e) {
    return launch_failed(e.what());
  }
}

}  // namespace lumadrift::agent::decode_worker
