/*
 * Checks that the preferred languages follow the locale variables in order of precedence and come
 * out as language tags. Each table row rewrites the environment of the test process before the
 * call.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/shell/app_core.h"

namespace lumadrift::shell {
namespace {

TEST(PreferredLanguages, FromTheLocaleEnvironment) {
  // A null pointer means the variable is unset.
  struct Case {
    const char *language, *lc_all, *lc_messages, *lang;
    std::vector<std::string> expected;
  } cases[] = {
      {nullptr, nullptr, nullptr, "zh_CN.UTF-8", {"zh-CN"}},
      {"fr_FR:de", nullptr, nullptr, "en_US.UTF-8", {"fr-FR", "de", "en-US"}},
      {nullptr, "C", "ja_JP.UTF-8", "en_US", {"en-US"}},  // LC_ALL wins even when it is C
      {nullptr, nullptr, "sr_RS@latin", "en_US", {"sr-RS"}},
      {nullptr, nullptr, nullptr, nullptr, {"en-US"}},
  };
  for (const auto& c : cases) {
    const char* names[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    const char* values[] = {c.language, c.lc_all, c.lc_messages, c.lang};
    for (int i = 0; i < 4; ++i) {
      if (values[i])
        setenv(names[i], values[i], 1);
      else
        unsetenv(names[i]);
    }
    EXPECT_EQ(preferred_languages(), c.expected) << (c.lang ? c.lang : "-");
  }
}

}  // namespace
}  // namespace lumadrift::shell
