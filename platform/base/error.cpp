#include "platform/base/error.h"

namespace lumadrift {

std::string Error::chain() const {
  std::string out;
  for (const auto& m : messages_) {
    if (!out.empty()) out += ": ";
    out += m;
  }
  return out;
}

std::string Error::report() const {
  std::string out = messages_.front();
  if (messages_.size() > 1) {
    out += "\n\nCaused by:";
    for (size_t i = 1; i < messages_.size(); ++i) {
      out += fmt::format("\n    {}: {}", i - 1, messages_[i]);
    }
  }
  return out;
}

}  // namespace lumadrift
