#include "agent-core/src/tools/bash_output.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "agent-core/src/tools/testing/scratch_dir.h"

namespace lumadrift::agent {
namespace {

using testing::ScratchDir;

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Feeds `total` bytes as lines of `line_len` bytes (the last one shorter), each line made of one
// repeated letter that changes from line to line so cuts can be checked.
std::string feed_lines(OutputCapture& capture, size_t total, size_t line_len) {
  std::string all;
  size_t n = 0;
  while (all.size() < total) {
    size_t len = std::min(line_len, total - all.size());
    std::string line(len - 1, static_cast<char>('a' + n % 26));
    line += '\n';
    all += line;
    capture.push(line);
    ++n;
  }
  return all;
}

TEST(BashOutputTest, SizeTexts) {
  EXPECT_EQ(bash_output::size_text(1023), "1023 B");
  EXPECT_EQ(bash_output::size_text(1536), "1.5 KB");
  EXPECT_EQ(bash_output::size_text(3145728), "3.0 MB");
}

TEST(BashOutputTest, AtTheInlineLimitNothingIsSpilled) {
  ScratchDir dir;
  OutputCapture capture(SpillTarget{dir.path / "out", "tool-output"});
  std::string all = feed_lines(capture, 20000, 100);
  CommandOutput out = capture.finish();
  EXPECT_EQ(out.text, all.substr(0, all.size() - 1));  // trailing line feed trimmed
  EXPECT_FALSE(out.spill);
  EXPECT_FALSE(out.truncated);
  EXPECT_EQ(bash_output::spill_notice(out), "");
  EXPECT_FALSE(std::filesystem::exists(dir.path / "out"));
}

TEST(BashOutputTest, OneByteOverSpillsEverything) {
  ScratchDir dir;
  OutputCapture capture(SpillTarget{dir.path / "out", "tool-output"});
  std::string all = feed_lines(capture, 20001, 100);
  CommandOutput out = capture.finish();
  ASSERT_TRUE(out.spill);
  EXPECT_TRUE(read_file(out.spill->path) == all);
  EXPECT_EQ(out.spill->omitted_bytes, 0u);
  EXPECT_FALSE(out.spill->temporary);
  EXPECT_EQ(out.spill->reference, "tool-output://" + out.spill->path.filename().string());
  EXPECT_NE(out.text.find("lines omitted, 19.5 KB total] ..."), std::string::npos) << out.text;
  EXPECT_EQ(bash_output::spill_notice(out), "\n[full output (19.5 KB) saved to " + out.spill->reference +
                                                " -- use the read tool with offset/limit to view it]");
  struct stat st {};
  ASSERT_EQ(::stat(out.spill->path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir.path / "out").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(BashOutputTest, OmittedLineCountAddsUp) {
  OutputCapture capture(std::nullopt);
  feed_lines(capture, 100 * 1000, 100);  // 1,000 lines of 100 bytes
  CommandOutput out = capture.finish();
  // 5,000 bytes of head are 50 lines, 10,000 of tail are 100 lines.
  EXPECT_NE(out.text.find("... [850 lines omitted, 97.7 KB total] ..."), std::string::npos);
  EXPECT_EQ(out.spill_error, "no spill location is configured");
  EXPECT_NE(bash_output::spill_notice(out).find("could not be saved (no spill location is configured)"),
            std::string::npos);
}

TEST(BashOutputTest, HugeFirstLineWithoutLineFeed) {
  ScratchDir dir;
  OutputCapture capture(SpillTarget{dir.path, std::nullopt});
  std::string line(100000, 'x');
  capture.push(line);
  CommandOutput out = capture.finish();
  ASSERT_TRUE(out.spill);
  EXPECT_TRUE(out.spill->temporary);
  EXPECT_EQ(out.spill->reference, out.spill->path.string());
  EXPECT_TRUE(read_file(out.spill->path) == line);
  EXPECT_EQ(out.scan_text, "\n...\n" + std::string(65536, 'x'));
}

TEST(BashOutputTest, ThirtyMebibytesKeepHeadAndTailAroundAMark) {
  ScratchDir dir;
  OutputCapture capture(SpillTarget{dir.path, "tool-output"});
  const size_t total = 30u << 20;
  std::string all = feed_lines(capture, total, 1000);
  CommandOutput out = capture.finish();
  ASSERT_TRUE(out.spill);
  const uint64_t omitted = total - (16u << 20);
  EXPECT_EQ(out.spill->omitted_bytes, omitted);
  std::string file = read_file(out.spill->path);
  std::string mark = "\n\n[... " + std::to_string(omitted) +
                     " bytes omitted (spill file cap reached); the last 4.0 MB follow ...]\n\n";
  EXPECT_TRUE(file == all.substr(0, 12u << 20) + mark + all.substr(all.size() - (4u << 20)));
  EXPECT_NE(bash_output::spill_notice(out).find("except 14.0 MB in the middle"), std::string::npos);
}

TEST(BashOutputTest, ThirteenMebibytesAreCompletedWithoutAMark) {
  ScratchDir dir;
  OutputCapture capture(SpillTarget{dir.path, "tool-output"});
  std::string all = feed_lines(capture, 13u << 20, 777);
  CommandOutput out = capture.finish();
  ASSERT_TRUE(out.spill);
  EXPECT_EQ(out.spill->omitted_bytes, 0u);
  EXPECT_TRUE(read_file(out.spill->path) == all);
  EXPECT_NE(bash_output::spill_notice(out).find("[full output (13.0 MB)"), std::string::npos);
}

TEST(BashOutputTest, CutsNeverSplitACharacter) {
  // Three-byte characters with a line feed every 1,001 bytes put every cut position mid-character.
  OutputCapture capture(std::nullopt);
  std::string all;
  for (int i = 0; i < 40; ++i) {
    std::string line;
    for (int k = 0; k < 333; ++k) line += "\xE2\x82\xAC";  // euro sign
    line += "ab\n";
    all += line;
    capture.push(line);
  }
  CommandOutput out = capture.finish();
  auto valid = [](const std::string& s) {
    for (size_t i = 0; i < s.size();) {
      unsigned char c = s[i];
      size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 0xE ? 3 : 4;
      if (i + n > s.size()) return false;
      for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
      i += n;
    }
    return true;
  };
  EXPECT_TRUE(valid(out.text));
  EXPECT_TRUE(valid(out.scan_text));
}

TEST(BashOutputTest, UncreatableFolderIsReportedNotFatal) {
  ScratchDir dir;
  std::ofstream(dir.path / "file") << "x";
  OutputCapture capture(SpillTarget{dir.path / "file" / "sub", "tool-output"});
  feed_lines(capture, 30000, 100);
  CommandOutput out = capture.finish();
  EXPECT_FALSE(out.spill);
  ASSERT_TRUE(out.spill_error);
  EXPECT_NE(bash_output::spill_notice(out).find("[the full output could not be saved ("), std::string::npos);
}

}  // namespace
}  // namespace lumadrift::agent
