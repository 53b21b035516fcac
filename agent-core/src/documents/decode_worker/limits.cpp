#include "agent-core/src/documents/decode_worker/limits.h"

#include <sys/resource.h>

#include <charconv>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "platform/base/error.h"

namespace lumadrift::agent::decode_worker {
namespace {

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

std::vector<std::string> limit_arguments(const Limits& limits) {
  return {fmt::format("--memory={}", limits.memory_bytes), fmt::format("--cpu={}", limits.cpu.count())};
}

bool address_space_limited() {
#if defined(__SANITIZE_ADDRESS__)
  return false;
#else
  return true;
#endif
}

void apply_limit_arguments(int argc, char** argv) {
  uint64_t memory = 0, cpu = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--memory=")) {
      memory = number_after(arg, "--memory=");
    } else if (arg.starts_with("--cpu=")) {
      cpu = number_after(arg, "--cpu=");
    } else {
      throw Error(fmt::format("unknown decoder argument {}", arg));
    }
  }
  if (memory == 0 || cpu == 0) throw Error("the decoder needs --memory and --cpu");
  if (address_space_limited()) set_limit(RLIMIT_AS, memory, memory);
  set_limit(RLIMIT_CPU, cpu, cpu + 1);
  set_limit(RLIMIT_CORE, 0, 0);
  set_limit(RLIMIT_FSIZE, 0, 0);
}

}  // namespace lumadrift::agent::decode_worker
