#pragma once
// Test helper for waiting on something another thread or process does: polls until it holds. The
// limit is a safety net for a stuck test, far above any machine's slowest run, never a measure of
// speed. Linked into every test binary through ld_base_testing.

#include <chrono>
#include <functional>

namespace lumadrift::test_support {

inline constexpr std::chrono::seconds kSafetyNet{60};

// True as soon as `condition` holds; false only when it still fails after `limit`.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = kSafetyNet);

}  // namespace lumadrift::test_support
