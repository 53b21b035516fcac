// links: ld_agent
// Shell commands a model sends: the whole static analysis behind the permission gate. One analysis
// per input, the length's parity choosing whether warnings are kept: the variant that keeps only
// blocks runs the same analysis and then drops them, so running both doubled every input's cost.
#include <cstdint>
#include <string_view>

#include "platform/base/error.h"

#include "agent-core/src/bash_security/command_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view command(reinterpret_cast<const char*>(data), size);
  try {
    lumadrift::agent::bash_security::check_with_context(command, size % 2 == 1);
  } catch (const lumadrift::Error&) {
    // Text the analysis cannot read is refused by name.
  }
  return 0;
}
