/*
 * Defines the budgets for each kind of job, carries them across a process start as arguments, and
 * sets them with setrlimit in the process that receives them. limit_arguments and
 * parse_limit_arguments must agree on the spelling of each flag. The deadline and step do not
 * travel, so a parsed Limits holds their defaults.
 */
#include "agent-core/src/documents/decode_worker/limits.h"

#include <sys/resource.h>

#include <charconv>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "platform/base/error.h"

namespace lumadrift::agent::decode_worker {
namespace {

// The caller has already matched the prefix. The whole rest must be digits that fit 64 bits:
// "--cpu=20" gives 20, while "--cpu=20s", "--cpu=" and "--cpu=-1" throw.
uint64_t number_after(std::string_view arg, std::string_view prefix) {
  const std::string_view digits = arg.substr(prefix.size());
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) {
    throw Error(fmt::format("bad decoder argument {}", arg));
  }
  return value;
}

void set_limit(int resource, rlim_t soft, rlim_t hard) {
  const rlimit limit{soft, hard};
  if (::setrlimit(resource, &limit) != 0) throw Error(fmt::format("setrlimit failed: {}", std::strerror(errno)));
}

}  // namespace

Limits document_limits() { return Limits{}; }

Limits image_limits() {
  Limits limits;
  limits.cpu = std::chrono::seconds(20);
  limits.deadline = std::chrono::milliseconds(20'000);
  // An image is one step: what fits in memory decodes in well under a second.
  limits.step = std::chrono::milliseconds(10'000);
  return limits;
}

Limits video_limits() {
  Limits limits;
  limits.cpu = std::chrono::seconds(30);
  // With the step equal to the deadline, the step cannot run out before the whole run does.
  limits.deadline = limits.step = std::chrono::milliseconds(30'000);
  limits.mapped_bytes = 512ull * 1024 * 1024;
  return limits;
}

std::vector<std::string> limit_arguments(const Limits& limits) {
  std::vector<std::string> args{fmt::format("--memory={}", limits.memory_bytes),
                                fmt::format("--cpu={}", limits.cpu.count())};
  // Left out when zero, which is also the parser's default, so the round trip keeps the value.
  if (limits.mapped_bytes != 0) args.push_back(fmt::format("--mapped={}", limits.mapped_bytes));
  return args;
}

bool address_space_limited() {
#if defined(__SANITIZE_ADDRESS__)
  return false;
#else
  return true;
#endif
}

Limits parse_limit_arguments(int argc, char** argv) {
  Limits limits;
  uint64_t memory = 0, cpu = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--memory=")) {
      memory = number_after(arg, "--memory=");
    } else if (arg.starts_with("--cpu=")) {
      cpu = number_after(arg, "--cpu=");
    } else if (arg.starts_with("--mapped=")) {
      limits.mapped_bytes = number_after(arg, "--mapped=");
    } else {
      throw Error(fmt::format("unknown decoder argument {}", arg));
    }
  }
  // Zero stands for "not given", so an explicit --memory=0 is refused as well.
  if (memory == 0 || cpu == 0) throw Error("the decoder needs --memory and --cpu");
  limits.memory_bytes = memory;
  limits.cpu = std::chrono::seconds(cpu);
  return limits;
}

void apply_limits(const Limits& limits, bool before_exec) {
  // In an AddressSanitizer worker both memory limits are skipped, but the CPU, core and file
  // limits below still apply.
  if (before_exec || address_space_limited()) {
    const auto memory = static_cast<rlim_t>(limits.memory_bytes);
    // With video_limits() private data may reach 512 MB and the address space 1 GB; with
    // mapped_bytes at 0 the address space alone is held to memory_bytes.
    const auto space = static_cast<rlim_t>(limits.memory_bytes + limits.mapped_bytes);
    if (limits.mapped_bytes != 0) set_limit(RLIMIT_DATA, memory, memory);
    set_limit(RLIMIT_AS, space, space);
  }
  const auto cpu = static_cast<rlim_t>(limits.cpu.count());
  set_limit(RLIMIT_CPU, cpu, cpu + 1);
  set_limit(RLIMIT_CORE, 0, 0);
  // RLIMIT_FSIZE concerns files, so frames on the socket and messages on a pipe still go out.
  set_limit(RLIMIT_FSIZE, 0, 0);
}

void apply_limit_arguments(int argc, char** argv) { apply_limits(parse_limit_arguments(argc, argv)); }

}  // namespace lumadrift::agent::decode_worker
