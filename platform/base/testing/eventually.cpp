/*
 * Polls a condition on the calling thread, sleeping two milliseconds between checks.
 */
#include "platform/base/testing/eventually.h"

#include <thread>

namespace lumadrift::test_support {

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    // One last check catches a condition that came true after the loop tested it.
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace lumadrift::test_support
