#include "agent-core/src/sandbox/git_watch.h"

#include <atomic>
#include <fstream>

#include <gtest/gtest.h>

#include "agent-core/src/sandbox/beneath.h"
#include "agent-core/src/tools/testing/scratch_dir.h"
#include "platform/base/testing/eventually.h"

namespace lumadrift::agent::sandbox {
namespace {

namespace fs = std::filesystem;
using test_support::eventually;

void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// With a watch on every folder and with too few watches (the interval judgement stands in), a
// control file written while nothing else happens stops the processes and is moved aside; the
// stop comes first.
TEST(GitWatchTest, APlantedFileIsCaughtWithAndWithoutEnoughWatches) {
  for (size_t limit : {SIZE_MAX, size_t{1}}) {
    SCOPED_TRACE(limit);
    agent::testing::ScratchDir dir;
    const fs::path root = fs::canonical(dir.path);
    write_file(root / "deep/er/repo/.git/HEAD", "ref: refs/heads/main\n");
    fs::create_directories(root / "deep/er/repo/.git/objects");
    fs::create_directories(root / "deep/er/repo/.git/refs");
    auto guard = std::make_shared<GitGuard>(std::vector<fs::path>{root});
    guard->take_baseline();
    std::atomic<int> stops{0};
    std::atomic<bool> present_at_stop{false};
    const fs::path planted = root / "deep/er/repo/.git/commondir";
    GitWatch watch(
        guard,
        [&] {
          if (stops++ == 0) present_at_stop = fs::exists(planted);
        },
        limit);
    EXPECT_EQ(watch.complete(), limit == SIZE_MAX);
    write_file(planted, "/\n");
    ASSERT_TRUE(eventually([&] { return watch.stopped() && !fs::exists(planted); }));
    EXPECT_TRUE(present_at_stop);
    auto done = watch.take_corrections();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].path, planted);
    EXPECT_EQ(done[0].moved_to->parent_path(), root / kQuarantineName);
    // Ordinary files and git's own layout wake nothing.
    write_file(root / "deep/er/repo/notes.txt", "x");
    write_file(root / "deep/er/repo/.git/hooks/pre-push.sample", "#!/bin/sh\n");
    watch.sweep();
    EXPECT_TRUE(watch.take_corrections().empty());
  }
}

}  // namespace
}  // namespace lumadrift::agent::sandbox
