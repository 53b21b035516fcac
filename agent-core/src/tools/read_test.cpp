/*
 * Pins down the text ReadTool returns by running it through call_tool on files built in a
 * temporary tree. Plain text comes in three forms: small files, whose output opens with a
 * bracketed path and content tag, files past the anchor size, and UTF-16. Later tests cover
 * refusals, references handed to a resolver, images, and the free functions for file sizes,
 * signatures and page selections. Many expected strings are compared whole, so a changed space,
 * dash or note in the tool's output fails here.
 */
#include "agent-core/src/tools/read.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "agent-core/src/documents/images/image_fit.h"
#include "agent-core/src/files/anchor_store.h"
#include "agent-core/src/files/edit_anchor.h"
#include "agent-core/src/testing/fixture_home.h"
#include "agent-core/src/testing/temp_tree.h"
#include "agent-core/src/testing/tool_call.h"

namespace lumadrift::agent::tools {
namespace {

using testing::call_tool;
using Json = nlohmann::json;

TEST(ReadTool, WindowsAndNotes) {
  testing::TempTree tree;
  const std::string p = tree.file("abc.txt", "a\nb\nc\n").string();
  // The tag is computed from the whole content, not from the window, so one header serves all the
  // cases.
  const std::string header = "[" + p + "#" + edit_anchor::content_tag("a\nb\nc\n") + "]\n";
  ReadTool tool;
  struct Case {
    Json args;
    std::string body;
  } cases[] = {
      {Json::object(), "     1\ta\n     2\tb\n     3\tc\n"},
      {{{"limit", 2}}, "     1\ta\n     2\tb\n\n... (1 more lines after line 2 \u2014 continue with offset=3)"},
      {{{"offset", 2}, {"limit", 1}},
       "     2\tb\n\n(showing lines 2-2 of 3; 1 before, 1 after)\n... (1 more lines after line 2 \u2014 continue with "
       "offset=3)"},
      {{{"offset", -1}}, "     3\tc\n"},
      {{{"offset", 0}, {"limit", 1}}, "     1\ta\n\n... (2 more lines after line 1 \u2014 continue with offset=2)"},
      {{{"offset", 9}}, ""},
      {{{"limit", 1000000000000}}, "     1\ta\n     2\tb\n     3\tc\n"},
  };
  for (auto& c : cases) {
    c.args["path"] = p;
    auto r = call_tool(tool, c.args);
    EXPECT_EQ(r.text, header + c.body) << c.args.dump();
  }
  // An empty file still gets its header, with no numbered line after it.
  const std::string empty = tree.file("empty.txt", "").string();
  EXPECT_EQ(call_tool(tool, {{"path", empty}}).text, "[" + empty + "#2325]\n");
  // The carriage return of a CRLF ending is not part of the line shown.
  const std::string crlf = tree.file("crlf.txt", "x\r\ny\r\n").string();
  EXPECT_NE(call_tool(tool, {{"path", crlf}}).text.find("     1\tx\n     2\ty\n"), std::string::npos);
  const std::string wide =
      tree.file("wide.txt", std::string(2000, 'a') + "\n" + std::string(2001, 'b') + "\n").string();
  auto w = call_tool(tool, {{"path", wide}});
  EXPECT_NE(w.text.find("     1\t" + std::string(2000, 'a') + "\n"), std::string::npos);
  EXPECT_NE(w.text.find("     2\t" + std::string(2000, 'b') + "... (line truncated, 2001 chars total)\n"),
            std::string::npos);
}

// Past the size of an edit anchor a file is streamed: the same windows, taken without holding the
// file, and its whole text still checked.
TEST(ReadTool, LargeFilesAreStreamedThroughTheWindow) {
  testing::TempTree tree;
  ReadTool tool;
  // 4 MiB and more of short lines, a character cut by every seam of the first read, a long CRLF line.
  std::string text;
  // Stopping 20 bytes short leaves room for the last line added. With six-digit numbers a line
  // takes 12 bytes, so the text ends at least 9 bytes below the limit and the subtraction that
  // sizes the padding cannot wrap around.
  for (int i = 1; text.size() < anchor_store::kMaxRecordedBytes - 20; ++i) text += "line " + std::to_string(i) + "\n";
  const size_t lines_before = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  // The padding brings the text to exactly kMaxRecordedBytes, so the two-byte, three-byte and
  // four-byte characters start right at that offset. All three sit on one line, which the seam
  // check reads back.
  text += std::string(anchor_store::kMaxRecordedBytes - text.size(), 'x') + "\u00e9\u20ac\U0001F600\n";
  text += std::string(3000, 'w') + "\r\n" + "last\r\n" + "tail";
  const std::string big = tree.file("big.txt", text).string();
  const auto tail = call_tool(tool, {{"path", big}, {"offset", -3}});
  // Four lines follow the counted ones: the padded line, the wide line, "last" and "tail". "tail"
  // has no line feed but still counts as a line.
  const uint64_t total = lines_before + 4;
  // The whole output is compared, so it also shows that a streamed file gets no bracketed header.
  // The wide line counts 3000 characters, without its carriage return, and "tail" gains a line
  // feed.
  EXPECT_EQ(tail.text, fmt::format("{:>6}\t{}... (line truncated, 3000 chars total)\n{:>6}\tlast\n{:>6}\ttail\n",
                                   total - 2, std::string(2000, 'w'), total - 1, total));
  // The note needs the total number of lines, so the count must run to the end of the file
  // although one line was asked for.
  const auto first = call_tool(tool, {{"path", big}, {"limit", 1}});
  EXPECT_EQ(first.text,
            fmt::format("     1\tline 1\n\n... ({} more lines after line 1 \u2014 continue with offset=2)", total - 1));
  // The padded line comes directly after the counted ones. Finding its three characters whole
  // proves that none was split or replaced where one read ends and the next begins.
  const auto seam = call_tool(tool, {{"path", big}, {"offset", lines_before + 1}, {"limit", 1}});
  EXPECT_NE(seam.text.find("x\u00e9\u20ac\U0001F600\n"), std::string::npos) << seam.text.substr(0, 80);

  // A bad byte far past the first read still refuses the file.
  const std::string bad = tree.file("bad.txt", text + "\xFF").string();
  const auto refused = call_tool(tool, {{"path", bad}, {"limit", 1}});
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.text.find("File is not valid UTF-8"), std::string::npos);
}

// UTF-16 text with its byte-order mark, either order, is read as the text it holds: surrogate
// pairs joined, a lone surrogate replaced, and a file past the anchor size streamed the same way.
TEST(ReadTool, Utf16TextIsReadAsText) {
  testing::TempTree tree;
  ReadTool tool;
  // Writes the byte-order mark, then the two bytes of each unit in the chosen order. Surrogates
  // pass through unchecked, which lets the test build text with a lone one.
  const auto utf16 = [](std::u16string_view text, bool big) {
    std::string out = big ? "\xFE\xFF" : "\xFF\xFE";
    for (const char16_t unit : text) {
      const char hi = static_cast<char>(unit >> 8), lo = static_cast<char>(unit & 0xFF);
      out += big ? hi : lo;
      out += big ? lo : hi;
    }
    return out;
  };
  for (const bool big : {false, true}) {
    SCOPED_TRACE(big ? "big endian" : "little endian");
    // The lone surrogate is written as a hex escape because a universal character name may not
    // denote a surrogate. The x after it is no hex digit, so the escape ends there.
    const auto file = tree.file(big ? "be.txt" : "le.txt", utf16(u"caf\u00e9\r\n\U0001F600 \xD800x\nend", big));
    const auto r = call_tool(tool, {{"path", file.string()}});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.text, "     1\tcaf\u00e9\n     2\t\U0001F600 \uFFFDx\n     3\tend\n");
  }
  // The loop counts 16-bit units, so the file on disk takes about twice as many bytes as the limit
  // it has to pass.
  std::u16string long_text;
  while (long_text.size() < anchor_store::kMaxRecordedBytes) long_text += u"line of text \u20ac\n";
  long_text += u"the last \U0001F600";
  const auto big = tree.file("big16.txt", utf16(long_text, false));
  const auto tail = call_tool(tool, {{"path", big.string()}, {"offset", -1}});
  EXPECT_TRUE(tail.text.ends_with("\tthe last \U0001F600\n")) << tail.text;
  // A NUL in the text is still binary.
  EXPECT_EQ(call_tool(tool, {{"path", tree.file("nul16.txt", utf16(std::u16string(u"a\0b", 3), false)).string()}})
                .text.rfind("Binary file detected", 0),
            0u);
}

TEST(ReadTool, FailuresAndReferences) {
  testing::TempTree tree;
  ReadTool tool;
  // The NUL sits at index 8192, just behind 8192 plain bytes, and the file is still read as text.
  // The next file has its NUL at index 2 and is refused as binary.
  std::string nul_late(8192, 'a');
  nul_late += '\0';
  const auto late = tree.file("late.bin", nul_late);
  EXPECT_TRUE(call_tool(tool, {{"path", late.string()}}).ok);
  // The explicit length keeps the NUL and the c after it; built from the bare literal, the string
  // would end at "ab".
  const auto early = tree.file("early.bin", std::string("ab\0c", 4));
  EXPECT_EQ(call_tool(tool, {{"path", early.string()}}).text.rfind("Binary file detected, cannot read as text: ", 0),
            0u);
  // 0xE9 opens a three-byte UTF-8 sequence, and the line feed behind it cannot continue one.
  const auto latin = tree.file("latin.txt", "caf\xe9\n");
  EXPECT_EQ(call_tool(tool, {{"path", latin.string()}}).text.rfind("File is not valid UTF-8: ", 0), 0u);
  // An upper-case scheme is taken neither as a URL nor as a reference, so the text is looked up as
  // an ordinary path.
  EXPECT_EQ(call_tool(tool, {{"path", "HTTP://x"}}).text, "File not found: HTTP://x");
  EXPECT_EQ(call_tool(tool, {{"path", tree.root.string()}}).text.rfind("Path is a directory, not a file: ", 0), 0u);
  EXPECT_EQ(
      call_tool(tool, {{"path", late.string()}, {"pages", "1"}}).text,
      "The \"pages\" argument only supports PDF files, not \"bin\" files. Use \"offset\"/\"limit\" for text files.");
  // This tool was built without a resolver, so the reference is refused with a message of its own
  // and not reported as a missing file.
  EXPECT_EQ(call_tool(tool, {{"path", "attachment://a.png"}}).text,
            "\"attachment://\" references are not available in this conversation: attachment://a.png");
  EXPECT_EQ(call_tool(tool, {{"path", "https://example.com"}}).text.rfind("URL reads require the web fetch tool", 0),
            0u);
  // A null argument value is refused before any field is looked at; column 4 is the end of the
  // text "null".
  EXPECT_EQ(call_tool(tool, nullptr).text,
            "failed to parse tool arguments: invalid type: null, expected struct ReadArgs at line 1 column 4");

  testing::FixtureHome home;
  EXPECT_EQ(call_tool(tool, {{"path", (home.project / "creds").string()}}).text.rfind("Read blocked: ", 0), 0u);
  // A resolved reference is read even inside a private folder.
  struct Resolver : ReferenceResolver {
    std::filesystem::path target;
    ResolvedReference resolve(const std::string&) const override { return {target.string(), {}}; }
  };
  auto resolver = std::make_shared<Resolver>();
  // The target lies in the fixture's data folder, and the reference handed to the tool names the
  // file without that folder.
  resolver->target = home.data / "data.db";
  ReadTool with_refs({.reference_resolver = resolver});
  auto r = call_tool(with_refs, {{"path", "attachment://data.db"}});
  EXPECT_TRUE(r.ok) << r.text;
  // The header names the reference as the model wrote it, not the local path behind it.
  EXPECT_EQ(r.text.rfind("[attachment://data.db#", 0), 0u);
}

// A PNG of one chunk per (type, data) pair after the signature, each with its check sum.
std::string png_of(const std::vector<std::pair<std::string, std::string>>& chunks) {
  std::string out("\x89PNG\r\n\x1a\n", 8);
  for (const auto& [type, data] : chunks) {
    // PNG stores numbers with the high byte first. The length covers the data alone, while the
    // check sum below covers type and data together.
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((data.size() >> shift) & 0xFF);
    const std::string body = type + data;
    out += body;
    const auto sum = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size()));
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((sum >> shift) & 0xFF);
  }
  return out;
}

TEST(ReadTool, ImagesAndPageSelections) {
  testing::TempTree tree;
  // One grey sample per pixel, so the buffer holds 640 * 480 = 307200 bytes.
  const std::string png = image_fit::encode_png_samples(std::string(640 * 480, '\x80'), 640, 480, 1);
  const auto file = tree.file("pic.png", png);
  ReadTool tool;
  auto inline_image = call_tool(tool, {{"path", file.string()}});
  EXPECT_EQ(inline_image.text.rfind(
                fmt::format("[Image: PNG, 640x480, {}]\ndata:image/png;base64,", format_file_size(png.size())), 0),
            0u)
      << inline_image.text;
  // Without vision the answer must carry words and no image data.
  ReadTool blind({.supports_vision = false});
  auto meta = call_tool(blind, {{"path", file.string()}});
  EXPECT_NE(meta.text.find("does not accept image input"), std::string::npos);
  EXPECT_EQ(meta.text.find("data:"), std::string::npos);
  // The bytes open like a JPEG but the name says PNG. The label follows the extension, the
  // dimensions stay unknown, and the 26 bytes are counted as they are.
  const auto jpeg_as_png =
      tree.file("x.png", std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 26));
  EXPECT_EQ(call_tool(tool, {{"path", jpeg_as_png.string()}}).text.rfind("[Image: PNG, unknown, 26 B]", 0), 0u);

  // Images that cannot be fitted within the provider's limits are refused in words, never sent as
  // read: a PNG declaring 65535 x 65535 pixels, a header with no pixels behind it, a BMP no decoder reads.
  std::string idat;
  {
    const std::string row(16, '\0');
    // compressBound gives the largest size the result can need; compress then stores the real
    // size, and the string is cut to it.
    uLongf size = compressBound(row.size());
    idat.resize(size);
    compress(reinterpret_cast<Bytef*>(idat.data()), &size, reinterpret_cast<const Bytef*>(row.data()), row.size());
    idat.resize(size);
  }
  // Width and height take four bytes each, then come depth 8, colour type 2 (RGB) and three zero
  // bytes. Decoded, that would be 65535 * 65535 * 3 bytes, nearly 13 GB, while the data chunk
  // expands to 16.
  const std::string huge_ihdr("\0\0\xff\xff\0\0\xff\xff\x08\x02\0\0\0", 13);
  const struct {
    const char* name;
    std::string bytes;
  } unfit[] = {
      {"huge.png", png_of({{"IHDR", huge_ihdr}, {"IDAT", idat}, {"IEND", ""}})},
      {"cut.png", png.substr(0, 33)},
      {"odd.bmp", std::string("BM") + std::string(60, '\x7f')},
  };
  for (const auto& c : unfit) {
    const auto read = call_tool(tool, {{"path", tree.file(c.name, c.bytes).string()}});
    EXPECT_NE(read.text.find(
                  "The image was not sent to the model: it could not be fitted within the provider's limits"),
              std::string::npos)
        << c.name << ": " << read.text;
    EXPECT_EQ(read.text.find("data:"), std::string::npos) << c.name;
  }

  // Units change exactly at 1024, so 1023 is still printed in bytes.
  EXPECT_EQ(format_file_size(1023), "1023 B");
  EXPECT_EQ(format_file_size(1024), "1.0 KB");
  EXPECT_EQ(format_file_size(1048576), "1.0 MB");
  EXPECT_FALSE(signature_matches_ext(png, "jpg"));
  // An extension without a known signature accepts whatever bytes it is given.
  EXPECT_TRUE(signature_matches_ext("anything", "bin"));

  // Pages keep the order they were written in and repeats are dropped: 3, then 1 and 2 from the
  // range, and the final 2 is already there.
  EXPECT_EQ(parse_page_selection(" 3 , 1-2 , 2").pages, (std::vector<uint64_t>{3, 1, 2}));
  EXPECT_EQ(parse_page_selection("+7").pages, (std::vector<uint64_t>{7}));
  // Both ends of a range count, so 1-200 just reaches the limit and 1-201 exceeds it by one.
  EXPECT_EQ(parse_page_selection("1-200").pages.size(), 200u);
  EXPECT_NE(parse_page_selection("1-201").failure.find("selects more than 200 pages"), std::string::npos);
  EXPECT_EQ(parse_page_selection("5-3").failure,
            "Invalid \"pages\" range \"5-3\": start page 5 is greater than end page 3.");
  // Page numbers start at 1, and the empty part after a trailing comma is an error.
  for (auto bad : {"0", "-1", "+", "a", "1,"}) EXPECT_FALSE(parse_page_selection(bad).failure.empty()) << bad;
}

}  // namespace
}  // namespace lumadrift::agent::tools
