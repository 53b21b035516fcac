#pragma once
// An exception as the MCP code reports it: its whole chain of contexts when it is an Error.

#include <exception>
#include <string>

#include "platform/base/error.h"

namespace lumadrift::app {

inline std::string chain_of(const std::exception& e) {
  if (auto* err = dynamic_cast<const Error*>(&e)) return err->chain();
  return e.what();
}

inline Error as_error(const std::exception& e) {
  if (auto* err = dynamic_cast<const Error*>(&e)) return *err;
  return Error(e.what());
}

}  // namespace lumadrift::app
