#include "platform/shell/base/path_resolver.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace lumadrift::shell {
namespace {

// Sets a variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Tests of several simulated users in one process move HOME and the XDG folders between them; the
// folders must follow, or one user's files show up under the next one's name.
TEST(PathResolverTest, FollowsTheEnvironmentAtEveryCall) {
  const PathResolver paths("app.test");
  ScopedEnv home("HOME", "/home/first");
  ScopedEnv data("XDG_DATA_HOME", "/data/first");
  ScopedEnv cache("XDG_CACHE_HOME", nullptr);
  ScopedEnv config("XDG_CONFIG_HOME", "relative/ignored");
  EXPECT_EQ(paths.app_data_dir(), "/data/first/app.test");
  EXPECT_EQ(paths.app_cache_dir(), "/home/first/.cache/app.test");
  EXPECT_EQ(paths.app_config_dir(), "/home/first/.config/app.test");
  EXPECT_EQ(paths.home_dir(), "/home/first");

  ::setenv("HOME", "/home/second", 1);
  ::setenv("XDG_DATA_HOME", "/data/second", 1);
  EXPECT_EQ(paths.app_data_dir(), "/data/second/app.test");
  EXPECT_EQ(paths.app_log_dir(), "/data/second/app.test/logs");
  EXPECT_EQ(paths.app_cache_dir(), "/home/second/.cache/app.test");
  EXPECT_EQ(paths.home_dir(), "/home/second");
}

}  // namespace
}  // namespace lumadrift::shell
