#pragma once
// Test helper for code that throws the program's Error: the one way tests read the message a call
// fails with. Linked into every test binary through ld_base_testing.

#include <functional>
#include <string>

namespace lumadrift::test_support {

// The outermost message of the Error `body` throws, or "(no error)" when it returns normally.
// Other exceptions pass through, so the test fails on them with their own text.
std::string error_of(const std::function<void()>& body);

}  // namespace lumadrift::test_support
