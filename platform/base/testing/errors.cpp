/*
 * Runs a callable and turns the Error it throws into text a test can compare.
 */
#include "platform/base/testing/errors.h"

#include "platform/base/error.h"

namespace lumadrift::test_support {

std::string error_of(const std::function<void()>& body) {
  try {
    body();
  } catch (const Error& e) {
    return e.message();
  }
  return "(no error)";
}

}  // namespace lumadrift::test_support
