#include <algorithm>
#include <atomic>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <re2/re2.h>

#include "agent-core/src/files/anchor_store.h"
#include "agent-core/src/testing/fixture_home.h"
#include "agent-core/src/testing/temp_tree.h"
#include "agent-core/src/testing/tool_call.h"
#include "agent-core/src/tools/glob.h"
#include "agent-core/src/tools/grep.h"

namespace lumadrift::agent::tools {
namespace {

namespace fs = std::filesystem;

using testing::call_tool;
using testing::TempTree;

TEST(GlobTool, ListsNewestFirstRelativeToTheFolder) {
  TempTree tree(/*isolate_git=*/true);
  // Times are set by hand because files created in quick succession could share one. The newer
  // file is in the subfolder, so neither name nor depth order would give the expected text.
  TempTree::set_mtime(tree.file("a.rs"), 1000);
  TempTree::set_mtime(tree.file("sub/b.rs"), 2000);
  tree.file("c.md");
  GlobTool tool(tree.root.string());
  auto r = call_tool(tool, {{"pattern", "*.rs"}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, "sub/b.rs\na.rs\n\n(2 files found, relative to " + tree.root.string() + ")");
  EXPECT_EQ(call_tool(tool, {{"pattern", "*.zip"}}).text, "No files found matching the pattern.");
  // A missing folder is an error, while a pattern without matches is an ordinary result.
  EXPECT_EQ(call_tool(tool, {{"pattern", "*"}, {"path", (tree.root / "nope").string()}}).text,
            "Glob error: Directory not found: " + (tree.root / "nope").string());
  EXPECT_EQ(tool.parameters()["properties"]["path"]["description"],
            "Root directory to search from (defaults to: " + tree.root.string() + ")");
}

// Sits right on the boundary: the cap note appears from 1000 files on, not from 1001.
TEST(GlobTool, CapsAtAThousand) {
  TempTree tree;
  for (int i = 0; i < 1000; ++i) tree.file("f" + std::to_string(i) + ".txt");
  GlobTool tool;
  auto r = call_tool(tool, {{"pattern", "*.txt"}, {"path", tree.root.string()}});
  EXPECT_NE(r.text.find("[results capped at 1000 files"), std::string::npos);
  EXPECT_NE(r.text.find("; 1000 files found, relative to "), std::string::npos);
}

// Enough files that several workers examine them: the order is still newest first, the cap and
// the count are exact, and no worker lets a sensitive file through.
TEST(GlobTool, ManyFilesComeBackNewestFirstWithoutSensitiveOnes) {
  testing::FixtureHome home;
  // 4100 paths fill four chunks of 1024 and start a fifth, so up to four helpers join the calling
  // thread when there are enough cores.
  constexpr int kFiles = 4100;
  for (int i = 0; i < kFiles; ++i) {
    // Spreading neighbours over 41 folders keeps the time order apart from the walk order; file
    // 4099 lies in d40, file 4098 in d39.
    const fs::path file = home.project / ("d" + std::to_string(i % 41)) / ("f" + std::to_string(i) + ".txt");
    fs::create_directories(file.parent_path());
    std::ofstream(file) << i;
    // Times rise with i, one second apart, so there are no ties and just one right order.
    TempTree::set_mtime(file, 1'000'000 + i);
  }
  // One sensitive file per folder puts them among the paths of several chunks.
  for (int d = 0; d < 41; ++d) std::ofstream(home.project / ("d" + std::to_string(d)) / ".env") << "SECRET=1\n";
  GlobTool glob;
  auto r = call_tool(glob, {{"pattern", "**"}, {"path", home.project.string()}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text.find(".env"), std::string::npos);
  std::string expected;
  // The 1000 newest run from d40/f4099.txt down to d25/f3100.txt.
  for (int i = kFiles - 1; i >= kFiles - 1000; --i)
    expected += "d" + std::to_string(i % 41) + "/f" + std::to_string(i) + ".txt\n";
  EXPECT_EQ(r.text.substr(0, expected.size()), expected);
  // The total is that of the .txt files alone: skipped files are left out of the count as well as
  // the list.
  EXPECT_NE(r.text.find("; " + std::to_string(kFiles) + " files found, relative to "), std::string::npos);
}

TEST(GlobAndGrep, NeverListPrivateOrSensitiveFiles) {
  testing::FixtureHome home;
  std::ofstream(home.project / ".env") << "SECRET=1\n";
  std::ofstream(home.project / "ok.txt") << "SECRET=0\n";
  GlobTool glob;
  // Starts at the home folder, above the project, so the walk itself has to leave out the private
  // parts.
  auto listed = call_tool(glob, {{"pattern", "**"}, {"path", home.home.string()}});
  EXPECT_EQ(listed.text.find("data.db"), std::string::npos) << listed.text;
  EXPECT_EQ(listed.text.find(".env"), std::string::npos) << listed.text;
  // Without this an empty listing would pass the two checks above.
  EXPECT_NE(listed.text.find("ok.txt"), std::string::npos) << listed.text;
  GrepTool grep;
  auto found = call_tool(grep, {{"pattern", "SECRET"}, {"path", home.project.string()}, {"glob", "*"}});
  EXPECT_EQ(found.text.find(".env"), std::string::npos) << found.text;
  // Naming the sensitive file directly is refused too, not just meeting it in a walk.
  EXPECT_FALSE(call_tool(grep, {{"pattern", "x"}, {"path", (home.project / ".env").string()}}).ok);
}

// Fixes grep's line format: ':' after the path and number marks a match, '-' marks a context line,
// and "--" stands between groups that don't touch.
TEST(GrepTool, OutputFormsContextAndLineNumbers) {
  TempTree tree;
  tree.file("a.txt", "one\ntwo\nthree\nfour\nfive\nsix\nseven\n");
  GrepTool tool(tree.root.string());
  const std::string a = (tree.root / "a.txt").string();
  EXPECT_EQ(call_tool(tool, {{"pattern", "t.o|fi"}}).text, a + ":2:two\n" + a + ":5:five\n");
  EXPECT_EQ(call_tool(tool, {{"pattern", "two|six"}, {"context_lines", 1}}).text,
            a + "-1-one\n" + a + ":2:two\n" + a + "-3-three\n--\n" + a + "-5-five\n" + a + ":6:six\n" + a +
                "-7-seven\n");
  EXPECT_EQ(call_tool(tool, {{"pattern", "^t"}, {"line_numbers", false}, {"after_context", 1}}).text,
            a + ":two\n" + a + ":three\n" + a + "-four\n");
  // Counts lines, not occurrences: "three" and "seven" hold two e's each, yet the result is 4 and
  // not 6.
  EXPECT_EQ(call_tool(tool, {{"pattern", "e"}, {"output_mode", "count"}}).text, a + ":4\n");
  EXPECT_EQ(call_tool(tool, {{"pattern", "E"}, {"case_insensitive", true}, {"output_mode", "files_with_matches"}}).text,
            a + "\n");
  // A match over several lines carries the number of its first line; the following line is printed
  // bare.
  EXPECT_EQ(call_tool(tool, {{"pattern", "three\\nfour"}, {"multiline", true}}).text, a + ":3:three\nfour\n");
  EXPECT_EQ(call_tool(tool, {{"pattern", "nothing"}}).text, "No matches found.");
  // rfind with position 0 is a starts-with test, which leaves the regex library's own wording
  // open.
  EXPECT_EQ(call_tool(tool, {{"pattern", "("}}).text.rfind("Grep error: Invalid regex pattern: ", 0), 0u);
  EXPECT_EQ(call_tool(tool, {{"pattern", "x"}, {"path", (tree.root / "nope").string()}}).text,
            "Grep error: Path not found: " + (tree.root / "nope").string());
  EXPECT_EQ(call_tool(tool, {{"pattern", "x"}, {"file_type", "nope"}}).text,
            "Grep error: Failed to walk search path: type matcher build failed: unrecognized file type: nope");
  // JSON null instead of an object fails while the arguments are read, before any search begins.
  EXPECT_EQ(call_tool(tool, nullptr).text,
            "failed to parse tool arguments: invalid type: null, expected struct GrepArgs at line 1 column 4");
  EXPECT_EQ(anchor_store::check_anchor(a, tree.read("a.txt")), anchor_store::AnchorVerdict::Unchanged);
}

TEST(GrepTool, LimitsSkipAndLargeFiles) {
  TempTree tree;
  std::string eight;
  for (int i = 0; i < 8; ++i) eight += "hit\n";
  tree.file("d/only.txt", eight);
  GrepTool tool;
  const std::string dir = (tree.root / "d").string();
  // Eight matches against a limit of 5: the search stops early and the note suggests twice the
  // limit.
  auto limited = call_tool(tool, {{"pattern", "hit"}, {"path", dir}, {"head_limit", 5}});
  EXPECT_NE(limited.text.find("[match limit reached at 5 match(es) — more may exist. Use head_limit=10 to see more"),
            std::string::npos);
  // The plus sign in "1+" says that the number of matching files is a lower bound, since the
  // search stopped before the end.
  EXPECT_NE(limited.text.find("[showing files 1-1 of 1+. Use skip=1 for the next page.]"), std::string::npos);
  // Eight is under the per-file cap of 20, so that note must not appear beside the other one.
  EXPECT_EQ(limited.text.find("per-file cap"), std::string::npos);

  for (int i = 1; i <= 3; ++i) tree.file("s/f" + std::to_string(i) + ".txt", "hit\n");
  const std::string s = (tree.root / "s").string();
  // skip counts matching files: passing over one of three shows files 2-3, and the next page
  // starts at skip=3.
  auto skipped = call_tool(tool, {{"pattern", "hit"}, {"path", s}, {"skip", 1}});
  EXPECT_NE(skipped.text.find(
                "[1 matching file(s) skipped by skip=1; showing files 2-3 of 3. Use skip=3 for the next page.]"),
            std::string::npos)
      << skipped.text;
  // Skipping everything gets its own message, so that it can't be taken for a pattern without
  // matches.
  EXPECT_EQ(call_tool(tool, {{"pattern", "hit"}, {"path", s}, {"skip", 3}}).text,
            "No matches found after skipping 3 matching file(s) (skip=3). All matching files were skipped; use skip=0 "
            "to start from the beginning.");
  EXPECT_EQ(call_tool(tool, {{"pattern", "hit"}, {"path", s}, {"head_limit", 0}}).text, "No matches found.");

  std::string many;
  // 30 matches are over the per-file cap of 20, which applies here because no head_limit is given.
  for (int i = 0; i < 30; ++i) many += "hit\n";
  tree.file("c/many.txt", many);
  auto capped = call_tool(tool, {{"pattern", "hit"}, {"path", (tree.root / "c").string()}});
  EXPECT_NE(capped.text.find("[20 match(es) shown from this file; per-file cap 20 reached"), std::string::npos);

  // One byte over 4 MiB, the smallest size a folder search leaves out.
  tree.file("l/big.txt", std::string(4 * 1024 * 1024 + 1, 'h'));
  tree.file("l/small.txt", "h\n");
  auto large = call_tool(tool, {{"pattern", "h"}, {"path", (tree.root / "l").string()}});
  EXPECT_NE(large.text.find("[skipped 1 file(s) larger than 4 MiB: "), std::string::npos) << large.text.substr(0, 200);
  // The same file is searched when the path names it. It is one long line, so the count is 1.
  auto single =
      call_tool(tool, {{"pattern", "^h"}, {"path", (tree.root / "l/big.txt").string()}, {"output_mode", "count"}});
  EXPECT_NE(single.text.find(":1"), std::string::npos);

  // One file's lines come to 600 x 105 = 63000 bytes, over the output limit by themselves.
  std::string wide;
  for (int i = 0; i < 600; ++i) wide += "hit " + std::string(100, 'x') + "\n";
  for (int i = 0; i < 6; ++i) tree.file("w/f" + std::to_string(i) + ".txt", wide);
  // The large head_limit is over the 3600 matches present, so the output limit is what ends the
  // text.
  auto truncated = call_tool(tool, {{"pattern", "hit"}, {"path", (tree.root / "w").string()}, {"head_limit", 10000}});
  EXPECT_NE(truncated.text.find("[output truncated at 50000 chars"), std::string::npos);
}

// A single file larger than a block is searched a block of whole lines at a time: the same lines,
// numbers, counts and caps as one read of the whole file would give.
TEST(GrepTool, LargeSingleFilesAreSearchedBlockByBlock) {
  // Needles go at the start, around the 8 MiB mark and at the end of a file of about 17 MiB, where
  // line numbers or lines could go wrong between blocks.
  TempTree tree;
  std::string text;
  std::vector<int> needles;
  int line = 0;
  const auto add = [&](const std::string& l) {
    text += l + "\n";
    ++line;
  };
  add("needle first");
  while (text.size() < 8 * 1024 * 1024 - 3) add("filler line " + std::to_string(line));
  // The filling loop ends 3 bytes before the 8 MiB mark or up to one line later, so this line lies
  // at or very near the edge.
  add("needle across the first block's end");
  // add() has already counted the line, so this is its 1-based number.
  const int across = line;
  while (text.size() < 17 * 1024 * 1024) add("more filler " + std::to_string(line));
  text += "needle last, no line feed";
  // The last line was appended without add(), so it is counted here by hand.
  const int last = line + 1;
  const std::string big = tree.file("big.log", text).string();
  GrepTool tool;
  // The last line comes out with a line feed although the file has none there.
  EXPECT_EQ(call_tool(tool, {{"pattern", "^needle"}, {"path", big}}).text,
            fmt::format("{0}:1:needle first\n{0}:{1}:needle across the first block's end\n{0}:{2}:needle last, no line "
                        "feed\n",
                        big, across, last));
  EXPECT_EQ(call_tool(tool, {{"pattern", "needle"}, {"path", big}, {"output_mode", "count"}}).text, big + ":3\n");
  EXPECT_EQ(call_tool(tool, {{"pattern", "last"}, {"path", big}, {"output_mode", "files_with_matches"}}).text,
            big + "\n");
  // The limit falls on the needle near the block edge. Just the start is compared, because a note
  // follows the matches.
  const auto capped = call_tool(tool, {{"pattern", "^needle"}, {"path", big}, {"head_limit", 2}});
  EXPECT_EQ(capped.text.rfind(fmt::format("{0}:1:needle first\n{0}:{1}:needle across", big, across), 0), 0u)
      << capped.text;
  EXPECT_NE(capped.text.find("[match limit reached at 2 match(es)"), std::string::npos) << capped.text;
}

// A streamed file gives what one read of the whole file gives, with context lines, multi-line
// matches, the per-file cap and every output form, whatever window size cuts the text (windows far
// smaller than the file, so every match, context group and cap meets a window's edge somewhere).
TEST(GrepTool, StreamedWindowsGiveTheWholeFileResult) {
  TempTree tree;
  std::string text;
  const char* words[] = {"alpha", "beta", "gamma", "delta", "x", ""};
  // A fixed seed gives the same text on each run, so a failure can be repeated.
  uint32_t seed = 7;
  // Steps the generator and returns a number from 0 to 5, used both as a word count and as an
  // index into the six words.
  const auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) % 6; };
  for (int line = 0; line < 400; ++line) {
    const int n = static_cast<int>(next());
    // A count of 0, or a lone empty word, makes an empty line; the "^$" and "alpha\n\nbeta" cases
    // depend on such lines. Empty words among others leave doubled or trailing spaces.
    for (int w = 0; w < n; ++w) text += std::string(words[next()]) + (w + 1 < n ? " " : "");
    text += "\n";
  }
  text += "alpha gamma tail";  // no final line feed
  const std::string path = tree.file("f.txt", text).string();
  // The cases pair patterns with what must be carried over a window's edge: lines before and after
  // a match, a context of 30 lines that spans several of the smallest windows, a running match
  // limit, and matches that cross line feeds.
  const struct {
    const char* label;
    Json args;
  } cases[] = {
      {"plain", {{"pattern", "^alpha"}}},
      {"context", {{"pattern", "gamma delta"}, {"context_lines", 2}}},
      {"before", {{"pattern", "beta$"}, {"before_context", 5}}},
      {"after", {{"pattern", "^x"}, {"after_context", 3}, {"line_numbers", false}}},
      {"wide context", {{"pattern", "delta x"}, {"context_lines", 30}}},
      {"cap", {{"pattern", "beta"}, {"context_lines", 1}, {"head_limit", 7}}},
      {"empty lines", {{"pattern", "^$"}, {"after_context", 1}}},
      {"multiline", {{"pattern", "alpha\\n\\nbeta"}, {"multiline", true}}},
      {"multiline context", {{"pattern", "gamma\\n(x|delta)"}, {"multiline", true}, {"context_lines", 2}}},
      {"multiline span", {{"pattern", "beta.{0,12}gamma"}, {"multiline", true}, {"before_context", 1}}},
      {"count", {{"pattern", "a\\nb"}, {"multiline", true}, {"output_mode", "count"}}},
      {"count lines", {{"pattern", "delta"}, {"output_mode", "count"}}},
      {"files", {{"pattern", "tail"}, {"output_mode", "files_with_matches"}}},
  };
  for (const auto& c : cases) {
    // Going through JSON text uses the tool's own argument reader, defaults included.
    const GrepArgs args = read_args<GrepArgs>(c.args.dump());
    // The reference result, made with the default window settings.
    const std::string whole = run_search(StdFs(), args, path, runtime::CancellationToken());
    // Two empty results would be equal too, so each case has to find something.
    ASSERT_NE(whole, "No matches found.") << c.label;
    // Different sizes put the edges at different places in the same text.
    for (const size_t block : {100, 131, 300, 1000}) {
      SCOPED_TRACE(fmt::format("{} block {}", c.label, block));
      size_t peak = 0;
      // A threshold of 0 makes even this small file go through windows. The longest multi-line
      // match possible here is "beta", 12 characters and "gamma", 21 bytes, well inside the span
      // of 40.
      const GrepStreaming windows{0, block, 40, &peak};
      EXPECT_EQ(run_search(StdFs(), args, path, runtime::CancellationToken(), windows), whole);
      // A peak above zero shows that the windowed path ran; one below the file's size shows that
      // it never held the whole text.
      EXPECT_GT(peak, 0u);
      EXPECT_LT(peak, text.size());
    }
  }
}

// A stream of numbered lines that exists only as it is read.
class GeneratedLines final : public std::streambuf {
 public:
  explicit GeneratedLines(uint64_t lines) : lines_(lines) {}

 protected:
  // The stream calls this when the current line is used up. It builds the next line, points the
  // read area at it and returns the first character without consuming it.
  int_type underflow() override {
    if (next_ >= lines_) return traits_type::eof();
    line_ = next_ % 100000 == 99999 ? fmt::format("needle {}\n", next_ + 1) : fmt::format("hay {} hay hay\n", next_);
    ++next_;
    setg(line_.data(), line_.data(), line_.data() + line_.size());
    return traits_type::to_int_type(line_[0]);
  }

 private:
  uint64_t lines_;
  uint64_t next_ = 0;
  // The read area points into this string, so it has to live as long as the stream buffer and not
  // just for one underflow call.
  std::string line_;
};

// One large file of the generated lines; reading it whole fails the test.
class GeneratedFs final : public Fs {
 public:
  GeneratedFs(uint64_t lines, uint64_t size) : lines_(lines), size_(size) {}
  std::unique_ptr<std::istream> open(const fs::path&) const override {
    struct Stream : std::istream {
      // The istream base is constructed before buf exists, so it starts with a null buffer. rdbuf
      // then attaches the real one and also clears the error state the null buffer had set.
      explicit Stream(uint64_t lines) : std::istream(nullptr), buf(lines) { rdbuf(&buf); }
      GeneratedLines buf;
    };
    return std::make_unique<Stream>(lines_);
  }
  // ADD_FAILURE marks the test as failed but lets it run on, so a value must still be returned.
  std::string read(const fs::path&) const override {
    ADD_FAILURE() << "the whole file was read";
    return {};
  }
  void write(const fs::path&, std::string_view) const override {}
  void set_executable(const fs::path&) const override {}
  void create_dir_all(const fs::path&) const override {}
  void remove_file(const fs::path&) const override {}
  // Reports the size passed in, not one measured from the lines; the two only need to be of the
  // same order.
  FsMetadata metadata(const fs::path&) const override { return {std::nullopt, size_, false, true}; }
  bool exists(const fs::path&) const override { return true; }
  fs::path canonicalize(const fs::path& p) const override { return p; }
  std::vector<fs::path> walk(const fs::path&, const WalkFilters&) const override { return {}; }

 private:
  uint64_t lines_;
  uint64_t size_;
};

// Context lines and multi-line matches over a file many windows long hold about one window, never
// the file: the search's own count of the bytes it held stays near the window size.
TEST(GrepTool, StreamedSearchesHoldAWindowNotTheFile) {
  constexpr uint64_t kLines = 4'000'000;  // about 80 MB
  const GeneratedFs files(kLines, 80'000'000);
  const struct {
    const char* label;
    Json args;
    std::string expected_end;
  } cases[] = {
      {"context",
       {{"pattern", "^needle"}, {"context_lines", 1}, {"head_limit", 1000}},
       "big.log-3999999-hay 3999998 hay hay\nbig.log:4000000:needle 4000000\n"},
      {"multiline",
       {{"pattern", "needle \\d+\\nhay"}, {"multiline", true}, {"head_limit", 1000}},
       "big.log:3900000:needle 3900000\nhay 3900000 hay hay\n"},
      {"count", {{"pattern", "needle"}, {"multiline", true}, {"output_mode", "count"}}, "big.log:40\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    size_t peak = 0;
    // The file is far over the 8 MiB threshold and is read in 1 MiB windows with a span of 256
    // KiB.
    const GrepStreaming windows{8 * 1024 * 1024, 1024 * 1024, 256 * 1024, &peak};
    const std::string out =
        run_search(files, read_args<GrepArgs>(c.args.dump()), "big.log", runtime::CancellationToken(), windows);
    // Ends of the output are compared because a lost or repeated line anywhere before would shift
    // the last line numbers.
    EXPECT_TRUE(out.ends_with(c.expected_end)) << out.substr(out.size() > 300 ? out.size() - 300 : 0);
    // Leaves room for a few windows' worth of text, against about 80 MB in the file.
    EXPECT_LE(peak, 3u * 1024 * 1024);
  }
}

// A folder search works on several threads; what it returns is the one-thread result: files in walk
// order, the total limit running out part-way through one file, skip counted in walk order.
TEST(GrepTool, ManyFilesKeepTheWalkOrderAndTheLimits) {
  TempTree tree;
  for (int d = 0; d < 6; ++d) {
    for (int f = 0; f < 70; ++f) {
      const int n = d * 70 + f;
      std::string text = "alpha\n";
      if (n % 3 == 0) text += "hit_" + std::to_string(n) + " one\nbeta\nhit_" + std::to_string(n) + " two\n";
      tree.file("d" + std::to_string(d) + "/f" + std::to_string(f) + ".txt", text);
    }
  }
  const std::string root = tree.root.string();
  std::vector<std::string> order;
  // The expected order is taken from the walk itself, so the test assumes no particular sorting of
  // names.
  for (const auto& p : StdFs().walk(tree.root, {})) {
    const std::string text = tree.read(p.lexically_relative(tree.root).string());
    if (text.find("hit_") != std::string::npos) order.push_back(p.string());
  }
  ASSERT_EQ(order.size(), 140u);
  GrepTool tool;
  // The first `matches` match lines of the matching files, from the first one on.
  auto expected_lines = [&](size_t matches) {
    std::string out;
    for (size_t i = 0; matches > 0; ++i) {
      const std::string& f = order[i];
      // Cuts the number out of the name: for "/d3/f12.txt" the part from "/f" is 8 long, and 8 - 6
      // leaves the two digits "12". With folder 3 the file is 3 * 70 + 12 = 222.
      const std::string id = f.substr(f.rfind("/f") + 2, f.size() - f.rfind("/f") - 6);
      const int n = std::stoi(f.substr(f.rfind("/d") + 2)) * 70 + std::stoi(id);
      out += f + ":2:hit_" + std::to_string(n) + " one\n";
      // An odd number of matches ends between a file's two lines, which is the case the limit
      // below needs.
      if (--matches == 0) break;
      out += f + ":4:hit_" + std::to_string(n) + " two\n";
      --matches;
    }
    return out;
  };
  // 141 matches: the limit stops the 71st file after its first match.
  auto limited = call_tool(tool, {{"pattern", "hit_[0-9]+"}, {"path", root}, {"head_limit", 141}});
  // Compares what stands before the closing notes, which begin with a blank line and a bracket.
  EXPECT_EQ(limited.text.substr(0, limited.text.find("\n\n[")), expected_lines(141));
  EXPECT_NE(limited.text.find("[match limit reached at 141 match(es)"), std::string::npos);
  EXPECT_NE(limited.text.find("[showing files 1-71 of 71+. Use skip=71 for the next page.]"), std::string::npos);
  // skip counts files and not matches: order[99] is the last one left out and order[100] the first
  // one shown.
  auto paged =
      call_tool(tool, {{"pattern", "hit_\\d+ (one|two)"}, {"path", root}, {"skip", 100}, {"context_lines", 1}});
  EXPECT_EQ(paged.text.substr(0, paged.text.find("\n\n[")).find(order[99]), std::string::npos);
  // An empty text before the first context line means that the output starts there. If that line
  // were missing, the whole text would be compared with "" and fail.
  EXPECT_EQ(paged.text.substr(0, paged.text.find(order[100] + "-1-alpha\n")), "");
  auto listed = call_tool(tool, {{"pattern", "hit_"}, {"path", root}, {"output_mode", "files_with_matches"}});
  std::string all;
  for (const auto& f : order) all += f + "\n";
  EXPECT_EQ(listed.text, all);
  // "alpha" is in all 420 files, so skipping 400 leaves the last 20.
  auto counted = call_tool(tool, {{"pattern", "two|alpha"}, {"path", root}, {"output_mode", "count"}, {"skip", 400}});
  EXPECT_NE(counted.text.find("showing files 401-420 of 420"), std::string::npos) << counted.text.substr(0, 300);
}

// The standard file system that cancels the search after a number of reads.
class CancellingFs final : public Fs {
 public:
  // The token is a copy that shares its state with the caller's, so cancelling it here stops the
  // search that was given the other one.
  CancellingFs(runtime::CancellationToken token, int after) : token_(std::move(token)), left_(after) {}
  std::unique_ptr<std::istream> open(const fs::path& p) const override { return std_.open(p); }
  std::string read(const fs::path& p) const override { return std_.read(p); }
  std::optional<std::string> read_at_most(const fs::path& p, uint64_t max_len) const override {
    // The countdown passes zero once, so one read triggers the cancellation. That read still goes
    // through, as it might for a file already being worked on.
    if (--left_ == 0) token_.cancel();
    return std_.read_at_most(p, max_len);
  }
  void write(const fs::path& p, std::string_view b) const override { std_.write(p, b); }
  void set_executable(const fs::path& p) const override { std_.set_executable(p); }
  void create_dir_all(const fs::path& p) const override { std_.create_dir_all(p); }
  void remove_file(const fs::path& p) const override { std_.remove_file(p); }
  FsMetadata metadata(const fs::path& p) const override { return std_.metadata(p); }
  bool exists(const fs::path& p) const override { return std_.exists(p); }
  fs::path canonicalize(const fs::path& p) const override { return std_.canonicalize(p); }
  std::vector<fs::path> walk(const fs::path& r, const WalkFilters& f) const override { return std_.walk(r, f); }

 private:
  StdFs std_;
  runtime::CancellationToken token_;
  // Mutable because the Fs methods are const, and atomic because several search threads count down
  // at once.
  mutable std::atomic<int> left_;
};

// A search cancelled part-way ends (the workers stop) with a walk-order prefix of the full result.
TEST(GrepTool, CancelledFolderSearchEndsWithAPrefixOfTheResult) {
  TempTree tree;
  for (int d = 0; d < 20; ++d) {
    for (int f = 0; f < 50; ++f) tree.file("d" + std::to_string(d) + "/f" + std::to_string(f) + ".txt", "a hit\n");
  }
  GrepArgs args;
  args.pattern = "hit";
  // Far above the 1000 matches in the tree, so nothing but the cancellation can shorten the
  // result.
  args.head_limit = 100000;
  const std::string full = run_search(StdFs(), args, tree.root.string(), runtime::CancellationToken());
  // Cancels at the first read, early on, and about half-way through the 1000 files.
  for (int after : {1, 30, 500}) {
    runtime::CancellationToken token;
    const std::string part = run_search(CancellingFs(token, after), args, tree.root.string(), token);
    // Shows that the countdown was reached; otherwise the search would have ended uncancelled and
    // the rest would prove nothing.
    EXPECT_TRUE(token.is_cancelled());
    // Stopping before a first result is kept is a valid outcome, the empty prefix.
    if (part == "No matches found.") continue;
    EXPECT_LT(part.size(), full.size()) << after;
    // Closing notes are cut off first. What remains must open the full result, so no file may be
    // missing from the middle even though the threads finish out of order.
    EXPECT_EQ(full.rfind(part.substr(0, part.find("\n\n[")), 0), 0u) << after;
  }
}

}  // namespace
}  // namespace lumadrift::agent::tools

namespace lumadrift::agent::tools {
namespace {

// The literal every match must hold lets most files go unsearched: a file it skips, read whole or
// window by window, must be one the pattern does not match. Each pattern over each file is
// compared with the pattern itself run on the whole text.
TEST(GrepTool, TheLiteralPrefilterSkipsOnlyFilesWithoutAMatch) {
  TempTree tree;
  // The binary text gives its length, 20, because a plain literal would end at the first zero
  // byte. In folds.txt the literal is split after \xaa, as the E that follows would be read as
  // another hex digit.
  const std::pair<const char*, std::string> files[] = {
      {"plain.txt", "needle_42 here\nfn main() {}\nxyyz and xayz\n"},
      {"crlf.txt", "first line\r\nneedle_7\r\nFN MAIN\r\n"},
      {"binary.bin", std::string("head\0needle_9\0tail\x01\x02", 20)},
      {"invalid.txt", "caf\xe9 needle_\xff\xfe 1\nh\xc3\xa9llo \xc3 word\n"},
      {"spans.txt", "three\nfour\nab\ncd\n"},
      {"upper.txt", "NEEDLE_1 AND ABC\n"},
      {"folds.txt",
       "MA\xc5\xbfK and \xe2\x84\xaa"
       "ELVIN, XmlHttp\n"},
      {"empty.txt", ""},
  };
  // Over the 64 KiB threshold below, so it is searched in windows, with its matches at the very
  // end and no final line feed.
  std::string long_text(300 * 1024, 'x');
  long_text += "\nneedle_1 at the end\nthree\nfour";
  tree.file("long.txt", long_text);
  for (const auto& [name, text] : files) tree.file(name, text);

  // Many of these tempt a filter into demanding too much: "xy{0,3}z" matches without a y, "ab|cd"
  // has no literal common to both sides, and "(?i)" frees just part of a pattern from case. "mask"
  // and "kelvin" match folds.txt only when case is ignored by Unicode rules.
  const char* patterns[] = {"needle_[0-9]+", "fn main",      "xy{0,3}z",   "x(a|b)yz",     "(?i)fn main",
                            "abc(?i)DE",     "h\xc3\xa9llo", "\\bword\\b", "three\\nfour", "ab\\ncd",
                            "three.four",    "needle_\\x00", "[Nn]eedle",  "ab|cd",        "\\Qfn m\\E",
                            "needle_$",      "mask",         "kelvin",     "xmlhttp"};
  const GrepStreaming small_windows{.threshold = 64 * 1024, .block = 64 * 1024, .span = 16 * 1024};
  StdFs fs;
  // Four mode pairs, 19 patterns and two window settings make 152 searches.
  for (const bool case_insensitive : {false, true}) {
    for (const bool multiline : {false, true}) {
      for (const char* pattern : patterns) {
        RE2::Options options;
        options.set_log_errors(false);
        options.set_case_sensitive(!case_insensitive);
        options.set_dot_nl(multiline);
        // (?m) lets ^ and $ match at line edges, while dot_nl lets "three.four" cross a line feed
        // in multiline mode.
        const RE2 re(std::string("(?m)") + pattern, options);
        ASSERT_TRUE(re.ok()) << pattern;
        std::vector<std::string> names;
        for (const auto& [name, text] : files) names.push_back(name);
        names.push_back("long.txt");
        std::sort(names.begin(), names.end());
        std::set<std::string> matching;
        // Without multiline a match lies within one line.
        const auto matches = [&](const std::string& text) {
          if (multiline) return RE2::PartialMatch(text, re);
          // The <= gives an empty file, or the empty piece after a final line feed, one try.
          // Without a further line feed, end becomes the text's size and the next step ends the
          // loop.
          for (size_t at = 0; at <= text.size();) {
            const size_t end = std::min(text.find('\n', at), text.size());
            if (RE2::PartialMatch(std::string_view(text).substr(at, end - at), re)) return true;
            at = end + 1;
          }
          return false;
        };
        for (const auto& name : names)
          if (matches(tree.read(name))) matching.insert((tree.root / name).string());
        GrepArgs args;
        args.pattern = pattern;
        args.case_insensitive = case_insensitive;
        args.multiline = multiline;
        args.output_mode = "files_with_matches";
        // Runs with the default settings and then with small windows, so the filter is tried on
        // whole texts and on pieces.
        for (const auto& streaming : {GrepStreaming{}, small_windows}) {
          const std::string out = run_search(fs, args, tree.root.string(), runtime::CancellationToken(), streaming);
          // A set, because the order of files is not what this test is about.
          std::set<std::string> listed;
          if (out != "No matches found.") {
            for (size_t at = 0; at < out.size();) {
              const size_t end = out.find('\n', at);
              const std::string line = out.substr(at, end - at);
              // Result lines begin with the tree's root, so closing notes are passed over.
              if (line.rfind(tree.root.string(), 0) == 0) listed.insert(line);
              // Has to come before the step below: npos + 1 is 0 and would start the scan again.
              if (end == std::string::npos) break;
              at = end + 1;
            }
          }
          // Equality checks both directions: no matching file was skipped, and none was listed
          // without a match.
          EXPECT_EQ(listed, matching) << pattern << (case_insensitive ? " case-insensitive" : "")
                                      << (multiline ? " multiline" : "")
                                      << (streaming.threshold == small_windows.threshold ? " in windows" : "");
        }
      }
    }
  }
}

}  // namespace
}  // namespace lumadrift::agent::tools
