// links: ld_app
// The front matter of a SKILL.md from a skill folder or a synced skill.
#include <cstdint>
#include <string_view>

#include "app/src/skills/frontmatter.h"
#include "platform/base/error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    lumadrift::app::skills::parse_frontmatter(text);
  } catch (const lumadrift::Error&) {
    // A front matter that cannot be read fails the skill by name.
  }
  lumadrift::app::skills::strip_frontmatter(text);
  return 0;
}
