/*
 * Checks local file serving, path encoding and the path scope against real files on disk. The
 * serving tests build a TempTree, open the scope on its appdata directory and pass paths through
 * convert_file_src, so encoding and decoding are exercised together. Bodies are read through
 * response_body_stream, which covers the streaming code as well.
 */
#include "platform/shell/schemes/asset_scheme.h"

#include <fstream>

#include <gtest/gtest.h>

#include "platform/shell/schemes/file_stream.h"

namespace lumadrift::shell {
namespace {

namespace fs = std::filesystem;

// The directory name joins process id and test name, so tests running at once do not share one.
// The constructor clears it first, as an earlier run may have left files behind.
struct TempTree {
  fs::path root;
  TempTree() {
    root = fs::temp_directory_path() / ("ld-asset-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "appdata" / "files");
    fs::create_directories(root / "outside");
  }
  ~TempTree() { fs::remove_all(root); }
  fs::path write(const fs::path& rel, const std::string& data) {
    // The temporary ofstream closes at the end of this statement, so the data is written before
    // the path is returned. The parent directory must already exist.
    std::ofstream(root / rel, std::ios::binary) << data;
    return root / rel;
  }
};

// What the page receives: the response's body stream read to its end, in small reads.
std::string body_of(SchemeResponse response) {
  gint64 length = -1;
  // The copied response still shares `file`, whose descriptor moves into the stream here, so a
  // file response can be read only once.
  GInputStream* stream = response_body_stream(response, length);
  std::string out;
  char buffer[4096];
  gssize n;
  while ((n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr)) > 0) out.append(buffer, n);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(static_cast<gint64>(out.size()), length);
  g_input_stream_close(stream, nullptr, nullptr);
  g_object_unref(stream);
  return out;
}

void allow_appdata(PathScope& s, const fs::path& appdata) { s.add_pattern("$APPDATA/**", appdata); }

TEST(AssetScheme, ServesOnlyInsideTheScope) {
  TempTree t;
  auto inside = t.write("appdata/files/a.png", std::string("\x89PNG\r\n\x1a\nxx", 10));
  auto outside = t.write("outside/b.png", "secret");
  // The link lies inside the scope but points outside it; the 403 below shows that the target
  // decides, not the link's own place.
  fs::create_symlink(outside, t.root / "appdata/files/link.png");
  PathScope scope;
  allow_appdata(scope, t.root / "appdata");

  SchemeResponse ok = serve_local_asset(scope, convert_file_src(inside.string()), std::nullopt);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.content_type, "image/png");
  EXPECT_EQ(body_of(ok).size(), 10u);

  for (fs::path refused : {outside, t.root / "appdata/files/link.png", t.root / "appdata/files/../../outside/b.png"}) {
    SCOPED_TRACE(refused);
    EXPECT_EQ(serve_local_asset(scope, convert_file_src(refused.string()), std::nullopt).status, 403);
  }
  // Inside the scope a missing file gives 404, which keeps absence distinct from refusal.
  EXPECT_EQ(
      serve_local_asset(scope, convert_file_src((t.root / "appdata/files/none.png").string()), std::nullopt).status,
      404);
  EXPECT_EQ(serve_local_asset(scope, "asset://localhost/relative.png", std::nullopt).status, 403);

  // A file the user picked in a dialog joins the scope.
  scope.allow_exact(outside);
  EXPECT_EQ(serve_local_asset(scope, convert_file_src(outside.string()), std::nullopt).status, 200);
}

TEST(AssetScheme, ByteRanges) {
  TempTree t;
  auto file = t.write("appdata/v.bin", "0123456789");
  PathScope scope;
  allow_appdata(scope, t.root / "appdata");
  // A null body is not compared; a null content_range means the header must be absent. With 10
  // bytes, "bytes=-3" starts at 10 - 3 = 7, "bytes=8-100" is cut to last byte 9, and "bytes=10-"
  // starts at the size itself, hence 416.
  struct Case {
    const char* range;
    int status;
    const char* body;
    const char* content_range;
  } cases[] = {
      {"bytes=2-5", 206, "2345", "bytes 2-5/10"}, {"bytes=7-", 206, "789", "bytes 7-9/10"},
      {"bytes=-3", 206, "789", "bytes 7-9/10"},   {"bytes=8-100", 206, "89", "bytes 8-9/10"},
      {"bytes=10-", 416, nullptr, "bytes */10"},  {"items=1-2", 200, "0123456789", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    SchemeResponse r = serve_local_asset(scope, convert_file_src(file.string()), std::string(c.range));
    EXPECT_EQ(r.status, c.status);
    if (c.body) {
      EXPECT_EQ(body_of(r), c.body);
    }
    const std::string* cr = r.header("Content-Range");
    EXPECT_EQ(cr ? *cr : std::string("-"), c.content_range ? c.content_range : "-");
  }
}

TEST(AssetScheme, LargeFilesAreStreamedNotRead) {
  TempTree t;
  std::string data(3 * 1024 * 1024 + 17, '\0');
  // The pattern repeats every 251 bytes, which does not divide the 4096-byte reads, so a lost or
  // repeated chunk shows up in the comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 % 251);
  auto file = t.write("appdata/big.bin", data);
  PathScope scope;
  allow_appdata(scope, t.root / "appdata");

  SchemeResponse whole = serve_local_asset(scope, convert_file_src(file.string()), std::nullopt);
  ASSERT_TRUE(whole.file);
  EXPECT_TRUE(whole.body.empty());  // nothing read yet
  EXPECT_EQ(body_of(whole), data);

  SchemeResponse part = serve_local_asset(scope, convert_file_src(file.string()), "bytes=1000000-2500000");
  EXPECT_EQ(part.status, 206);
  // Both range ends are inclusive: 2500000 - 1000000 + 1 = 1500001 bytes.
  EXPECT_EQ(body_of(part), data.substr(1000000, 1500001));
}

TEST(AssetScheme, ConvertFileSrcEncodesTheWholePath) {
  EXPECT_EQ(convert_file_src("/home/u/a b#1.png"), "asset://localhost/%2Fhome%2Fu%2Fa%20b%231.png");
}

TEST(PathScopeTest, ExactAndTreeEntries) {
  TempTree t;
  PathScope s;
  s.add_pattern("$APPDATA", t.root / "appdata");
  EXPECT_TRUE(s.allows(t.root / "appdata"));
  EXPECT_FALSE(s.allows(t.root / "appdata/files"));
  s.add_pattern("$APPDATA/**", t.root / "appdata");
  EXPECT_TRUE(s.allows(t.root / "appdata/files/new/not-yet.txt"));  // judged by its existing parent
  EXPECT_FALSE(s.allows(t.root / "appdata-other/x"));               // a sibling sharing the prefix
  s.add_pattern("$HOME/**", t.root);                                // unknown variables grant nothing
  EXPECT_FALSE(s.allows(t.root / "outside/x"));
}

}  // namespace
}  // namespace lumadrift::shell
