#include "agent-core/src/unicode_case.h"

#include <unicode/unistr.h>

namespace lumadrift::agent {

std::string unicode_lower(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower()
      .toUTF8String(out);
  return out;
}

}  // namespace lumadrift::agent
