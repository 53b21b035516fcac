/*
 * Exercises the read tool on PDF, Office and video files, mostly through call_tool, comparing the
 * text it returns. Fixtures are built as each test runs: PDFs and Word packages in memory and then
 * written to a TempTree, video clips by running ffmpeg. Many checks have the form
 * text.rfind(prefix, 0) == 0, which holds when the text starts with that prefix; a find compared
 * with npos tests for a fragment anywhere. The expected strings are the tool's exact wording, so a
 * change to a message has to be made here too.
 */
#include "agent-core/src/tools/read_documents.h"

#include <zip.h>

#include <chrono>
#include <thread>
#include <zlib.h>

#include <gtest/gtest.h>

#include "agent-core/src/documents/decode_worker/client.h"
#include "agent-core/src/documents/video/video.h"
#include "agent-core/src/testing/hostile_pdf_fixture.h"
#include "agent-core/src/testing/pdf_fixture.h"
#include "agent-core/src/testing/temp_tree.h"
#include "agent-core/src/testing/tool_call.h"

namespace lumadrift::agent::tools {
namespace {

using testing::call_tool;
using testing::make_pdf;
using Json = nlohmann::json;

// Builds a minimal Word package in memory, one paragraph per line. The extractor puts a blank line
// after each paragraph, so 30 paragraphs read as 60 lines in the tests below.
std::string docx_of_lines(int lines) {
  std::string body;
  for (int i = 1; i <= lines; ++i) body += "<w:p><w:r><w:t>line " + std::to_string(i) + "</w:t></w:r></w:p>";
  const std::string xml = "<w:document xmlns:w=\"w\"><w:body>" + body + "</w:body></w:document>";
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
  // zip_close gives up the archive's reference to the source. This extra reference keeps the
  // finished bytes readable afterwards, and the zip_source_free at the end releases it.
  zip_source_keep(out);
  zip_t* archive = zip_open_from_source(out, ZIP_TRUNCATE, &error);
  // The last argument 0 of zip_source_buffer leaves xml owned by this function. libzip reads it
  // while closing the archive, so xml has to live until zip_close returns.
  zip_file_add(archive, "word/document.xml", zip_source_buffer(archive, xml.data(), xml.size(), 0), 0);
  zip_close(archive);
  zip_source_open(out);
  // The size of the package is known only by seeking to its end; the source is then rewound so
  // that the read starts at the first byte.
  zip_source_seek(out, 0, SEEK_END);
  std::string bytes(static_cast<size_t>(zip_source_tell(out)), '\0');
  zip_source_seek(out, 0, SEEK_SET);
  zip_source_read(out, bytes.data(), bytes.size());
  zip_source_close(out);
  zip_source_free(out);
  return bytes;
}

// Covers the page list as it is echoed in the header ("1-3,5" comes back as "1-3, 5", a lone page
// as "page 4"), and a page past the end, which fails instead of giving an empty result.
TEST(ReadDocuments, PdfWholeAndPages) {
  testing::TempTree tree;
  ReadTool tool;
  const std::string pdf = tree.file("r.pdf", make_pdf({"one", "two", "three", "four", "five"})).string();
  const auto whole = call_tool(tool, {{"path", pdf}});
  ASSERT_TRUE(whole.ok);
  EXPECT_EQ(whole.text.rfind("[PDF: 5 pages, ", 0), 0u) << whole.text;
  const auto some = call_tool(tool, {{"path", pdf}, {"pages", "1-3,5"}});
  EXPECT_EQ(some.text.rfind("[PDF: 5 pages; showing pages 1-3, 5]\n\n--- page 1 ---\none\n", 0), 0u) << some.text;
  EXPECT_EQ(call_tool(tool, {{"path", pdf}, {"pages", "4"}}).text.rfind("[PDF: 5 pages; showing page 4]\n", 0), 0u);
  const auto beyond = call_tool(tool, {{"path", pdf}, {"pages", "6"}});
  EXPECT_FALSE(beyond.ok);
  EXPECT_NE(beyond.text.find("Failed to extract PDF text: page 6 is out of range (document has 5 pages)"),
            std::string::npos);

  // A file named .pdf that holds plain text is taken as text extracted earlier. It has lines but
  // no pages, so asking for "pages" fails.
  const std::string text_pdf = tree.file("t.pdf", "already\nextracted\n").string();
  EXPECT_EQ(call_tool(tool, {{"path", text_pdf}}).text, "[PDF: 2 lines extracted]\n\nalready\nextracted\n");
  EXPECT_FALSE(call_tool(tool, {{"path", text_pdf}, {"pages", "1"}}).ok);
}

// A PDF's text is windowed by offset/limit as Office text is, and a whole read stops at the
// default window instead of returning every page.
TEST(ReadDocuments, PdfTextIsWindowed) {
  testing::TempTree tree;
  ReadTool tool;
  std::vector<std::string> pages;
  // One line of text per page puts the 2100 pages past the default window of 2000 lines, whatever
  // lines the page headings add.
  for (int i = 1; i <= 2100; ++i) pages.push_back(fmt::format("page{}", i));
  const std::string pdf = tree.file("long.pdf", make_pdf(pages)).string();
  const auto first = call_tool(tool, {{"path", pdf}});
  ASSERT_TRUE(first.ok) << first.text;
  EXPECT_EQ(first.text.rfind("[PDF: 2100 pages, ", 0), 0u) << first.text.substr(0, 200);
  // The newline matters: "page1" alone would also match page10 or page1999.
  EXPECT_NE(first.text.find("page1\n"), std::string::npos);
  EXPECT_EQ(first.text.find("page2100"), std::string::npos);
  EXPECT_NE(first.text.find("(showing lines 1-2000 of "), std::string::npos);

  // A negative offset counts from the end, so this asks for the last four lines. Page headings
  // take up lines too, which is why page2098 is already outside the window.
  const auto window = call_tool(tool, {{"path", pdf}, {"offset", -4}, {"limit", 4}});
  EXPECT_NE(window.text.find("page2100"), std::string::npos) << window.text;
  EXPECT_NE(window.text.find("(showing lines "), std::string::npos) << window.text;
  EXPECT_EQ(window.text.find("page2098"), std::string::npos) << window.text;

  const std::string text_pdf = tree.file("t.pdf", "a\nb\nc\n").string();
  EXPECT_EQ(call_tool(tool, {{"path", text_pdf}, {"offset", 2}, {"limit", 1}}).text,
            "[PDF: 3 lines extracted]\n\nb\n\n(showing lines 2-2 of 3; use offset/limit to page)\n");
}

// The next window of the same file reads the text kept from the first one; a changed file is
// extracted anew.
TEST(ReadDocuments, TheNextWindowOfAPdfReusesItsText) {
  testing::TempTree tree;
  ReadTool tool;
  const std::string pdf = tree.file("kept.pdf", make_pdf({"one", "two", "three"})).string();
  // This read has to succeed while the decoder still works, as it is the one that fills the kept
  // text.
  ASSERT_TRUE(call_tool(tool, {{"path", pdf}, {"limit", 1}}).ok);
  // Without a decoder only the kept text can answer.
  decode_worker::set_decoder_program("/nonexistent/lumadrift-decoder");
  const auto next = call_tool(tool, {{"path", pdf}, {"offset", 3}, {"limit", 1}});
  // Same path, new content with a fourth page. The kept text no longer fits the file, so the read
  // needs the decoder and fails, naming the program it could not run.
  tree.file("kept.pdf", make_pdf({"one", "two", "three", "four"}));
  const auto changed = call_tool(tool, {{"path", pdf}, {"offset", 3}, {"limit", 1}});
  // The override is set through a free function and not on this tool, so it is cleared here before
  // it can reach later tests.
  decode_worker::set_decoder_program({});
  EXPECT_TRUE(next.ok) << next.text;
  EXPECT_EQ(next.text.rfind("[PDF: 3 pages, ", 0), 0u) << next.text;
  EXPECT_FALSE(changed.ok);
  EXPECT_NE(changed.text.find("/nonexistent/lumadrift-decoder"), std::string::npos) << changed.text;
}

// The user's Stop during a page that never ends kills its decoder and ends the read.
TEST(ReadDocuments, AStopEndsTheReadOfAPageThatNeverEnds) {
  // Calls the tool directly and not through call_tool, because the test needs its own cancellation
  // token and the exception that carries the failure text.
  testing::TempTree tree;
  ReadTool tool;
  const std::string pdf = tree.file("forms.pdf", testing::nested_forms_pdf(8)).string();
  runtime::CancellationToken stop;
  std::thread user([&] {
    // Once the worker is at the page; a stop that comes first ends the read as well.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop.cancel();
  });
  // Stays empty if the call returns without throwing, which then fails the comparison at the end.
  std::string text;
  try {
    tool.call(nlohmann::json{{"path", pdf}}.dump(), stop);
  } catch (const tools::ToolFailure& e) {
    text = e.text();
  }
  // The thread holds a reference to stop, so it is joined before that token goes out of scope.
  user.join();
  EXPECT_EQ(text, "Failed to extract PDF text: Reading this PDF was stopped");
}

TEST(ReadDocuments, ScannedPages) {
  testing::TempTree tree;
  // Seven pages without text: six carry a 300x300 scan and the seventh a 100x100 one. That gives
  // one scan more than the five images a read may include, plus a page with nothing to show.
  std::vector<std::string> blank(7);
  std::vector<testing::GreyImage> scans(7, testing::GreyImage{300, 300});
  scans[6] = {100, 100};  // too small to count as a page image
  const std::string pdf = tree.file("s.pdf", make_pdf(blank, scans)).string();
  ReadTool sees;
  // Without "pages" the tool sends no images, just the hint on how to ask for them.
  EXPECT_EQ(call_tool(sees, {{"path", pdf}}).text,
            "[PDF] No extractable text found (7 pages). It is probably scanned: read it with \"pages\" (e.g. "
            "pages=\"1-5\") to see the page images.");
  const std::string pages = call_tool(sees, {{"path", pdf}, {"pages", "1-7"}}).text;
  size_t images = 0;
  // Counts the images by their caption; stepping one past each hit keeps the search from finding
  // the same one again.
  for (size_t at = pages.find("[Scanned page image, "); at != std::string::npos;
       at = pages.find("[Scanned page image, ", at + 1)) {
    ++images;
  }
  // Pages 1 to 5 use up the allowance, so page 6 gets a note naming the page to ask for, and page
  // 7 reports neither text nor image.
  EXPECT_EQ(images, 5u);
  EXPECT_NE(pages.find(
                "[Scanned page; image not included (at most 5 page images per read). Read pages=\"6\" to see it.]"),
            std::string::npos);
  EXPECT_NE(pages.find("--- page 7 ---\n[No extractable text or page image on this page]\n"), std::string::npos);
  // With vision off, a scanned page is explained in words, both when the page is asked for and on
  // a read of the whole file.
  ReadToolOptions blind;
  blind.supports_vision = false;
  ReadTool no_vision(blind);
  EXPECT_NE(call_tool(no_vision, {{"path", pdf}, {"pages", "2"}})
                .text.find(
                    "[No text layer: this page is a scanned image, and no vision model is available to look at it.]"),
            std::string::npos);
  EXPECT_NE(call_tool(no_vision, {{"path", pdf}}).text.find("no vision model is available"), std::string::npos);
}

// A one-page PDF without text whose page holds a single image of this dictionary and stream.
std::string pdf_with_image(const std::string& dict, const std::string& stream) {
  // The objects refer to each other by their position in this list: 1 catalog, 2 page tree, 3
  // page, 4 drawing commands, 5 image. Inserting or reordering one means renumbering the "N 0 R"
  // references. The drawing commands scale the image to 300 by 300 points, and its /Length comes
  // from the stream itself, so binary data with zero bytes fits.
  return testing::pdf_file({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im0 5 0 R >> >> /Contents 4 0 "
      "R >>",
      "<< /Length 29 >>\nstream\nq 300 0 0 300 72 300 cm /Im0 Do Q\nendstream",
      fmt::format("<< /Type /XObject /Subtype /Image {} /Length {} >>\nstream\n{}\nendstream", dict, stream.size(),
                  stream),
  });
}

TEST(ReadDocuments, PageImagesPastTheLimitsAreRefused) {
  testing::TempTree tree;
  ReadTool tool;
  // Packed one-bit rows expand to a byte per pixel: 12000 x 12000 is 18 MB of rows, 144 MB of grey,
  // past the limit an inflated image is held to.
  {
    const uint64_t side = 12000;
    // One bit per pixel makes a row 12000 / 8 = 1500 bytes, and 12000 such rows 18,000,000 bytes.
    // All zeros deflate to very little, so the file itself stays small.
    std::string rows((side / 8) * side, '\0');
    uLongf packed_size = compressBound(rows.size());
    std::string packed(packed_size, '\0');
    ASSERT_EQ(compress(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
                       reinterpret_cast<const Bytef*>(rows.data()), rows.size()),
              Z_OK);
    // compress has replaced the upper bound in packed_size with the length it really wrote.
    // Without this cut the stream would carry trailing padding and a /Length to match.
    packed.resize(packed_size);
    const std::string pdf = tree.file("bits.pdf", pdf_with_image(fmt::format("/Width {0} /Height {0} /ColorSpace "
                                                                             "/DeviceGray /BitsPerComponent 1 /Filter "
                                                                             "/FlateDecode",
                                                                             side),
                                                                 packed))
                                .string();
    const auto read = call_tool(tool, {{"path", pdf}, {"pages", "1"}});
    EXPECT_NE(read.text.find("[No extractable text or page image on this page (its images use FlateDecode, which "
                             "cannot be decoded)]"),
              std::string::npos)
        << read.text.substr(0, 300);
  }
  // A JPEG stream the image library cannot read is not passed on as it came.
  {
    // The stream has the first three bytes of a JPEG and nothing decodable after them, so the
    // 32000x32000 in the expected message can come only from the image's dictionary.
    const std::string pdf =
        tree.file("bad.pdf", pdf_with_image("/Width 32000 /Height 32000 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
                                            "/Filter /DCTDecode",
                                            "\xFF\xD8\xFF not a JPEG"))
            .string();
    const auto read = call_tool(tool, {{"path", pdf}, {"pages", "1"}});
    EXPECT_EQ(read.text.find("base64,"), std::string::npos) << read.text;
    EXPECT_NE(read.text.find("[Scanned page image (32000x32000) could not be prepared for the model: "),
              std::string::npos)
        << read.text;
  }
}

TEST(ReadDocuments, OfficeWindowAndArguments) {
  testing::TempTree tree;
  ReadTool tool;
  const std::string doc = tree.file("d.docx", docx_of_lines(30)).string();
  // Offset 0 acts like offset 1. The second line of the window is the blank one that follows the
  // first paragraph, hence the run of newlines.
  const auto first = call_tool(tool, {{"path", doc}, {"offset", 0}, {"limit", 2}});
  EXPECT_EQ(first.text, "[DOCX: 60 lines]\n\nline 1\n\n\n(showing lines 1-2 of 60; use offset/limit to page)\n");
  const auto tail = call_tool(tool, {{"path", doc}, {"offset", -2}});
  EXPECT_EQ(tail.text, "[DOCX: 60 lines]\n\nline 30\n\n\n(showing lines 59-60 of 60; use offset/limit to page)\n");
  // A limit of 0 is raised to one line, not taken as "nothing" or "no limit".
  EXPECT_NE(call_tool(tool, {{"path", doc}, {"limit", 0}}).text.find("line 1\n\n(showing lines 1-1 of 60"),
            std::string::npos);
  // When the whole document fits in the window, the paging note is left out.
  EXPECT_EQ(call_tool(tool, {{"path", doc}}).text.find("showing"), std::string::npos);
  EXPECT_FALSE(call_tool(tool, {{"path", doc}, {"sheet", "S"}}).ok);
  // A long document is read up to the read limit of 400,000 characters, and says where it was cut.
  const std::string long_doc = tree.file("long.docx", docx_of_lines(60'000)).string();
  // The 60,000 paragraphs come to roughly 709,000 characters, well past the limit. The last line
  // of what is kept is the truncation notice, so a read from the end shows it.
  const auto late = call_tool(tool, {{"path", long_doc}, {"offset", -1}, {"limit", 1}});
  EXPECT_NE(late.text.find("\n[truncated: document text exceeds the read limit]\n"), std::string::npos) << late.text;
  // At about six characters a line, 100,000 lines would need some 590,000 characters, so here the
  // window itself is cut and says so in its own words.
  const auto wide = call_tool(tool, {{"path", long_doc}, {"limit", 100'000}});
  EXPECT_NE(wide.text.find(
                "\n[truncated: the window exceeds the read limit of 400,000 characters]\n\n(showing lines 1-"),
            std::string::npos);
  // A Word package under an .xlsx name is enough: the expected complaint is about offset, not
  // about the content, so the arguments are judged first.
  const std::string book = tree.file("b.xlsx", docx_of_lines(1)).string();
  const auto sheet = call_tool(tool, {{"path", book}, {"offset", 3}});
  EXPECT_FALSE(sheet.ok);
  EXPECT_NE(sheet.text.find("offset/limit do not apply to spreadsheets"), std::string::npos);
  // A single byte has no signature to recognise, so this answer rests on the .xls name.
  EXPECT_NE(call_tool(tool, {{"path", tree.file("old.xls", "x").string()}}).text.find("Legacy binary Office format"),
            std::string::npos);
}

// Needs ffmpeg: where it is not found the test fails, it is not skipped. The clip is two seconds
// long, which the time checks below depend on.
TEST(ReadDocuments, Video) {
  const auto ffmpeg = video::find_tool("ffmpeg");
  ASSERT_TRUE(ffmpeg);
  testing::TempTree tree;
  const auto path = tree.root / "-clip.mp4";
  video::run(*ffmpeg, {"-v", "error", "-f", "lavfi", "-i", "testsrc=duration=2:size=320x180:rate=10", "-pix_fmt",
                       "yuv420p", "file:" + path.string()});
  ReadTool tool;
  const auto sheet = call_tool(tool, {{"path", path.string()}});
  EXPECT_NE(sheet.text.find(
                "(contact sheet: 6 frames spread over the video, left to right, top to bottom; use \"time\" "
                "for a single full-size frame)\ndata:image/png;base64,"),
            std::string::npos)
      << sheet.text.substr(0, 300);
  EXPECT_NE(call_tool(tool, {{"path", path.string()}, {"time", "0:01"}}).text.find("(frame at 0:01; "),
            std::string::npos);
  // The quote inside the value comes back escaped in the message, so the quoted value stays
  // readable as one piece.
  const auto bad = call_tool(tool, {{"path", path.string()}, {"time", "a\"b"}});
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.text.find("Invalid \"time\" \"a\\\"b\": use seconds (75) or a timestamp (1:15, 1:02:03)."),
            std::string::npos);
  // 9 seconds is a well-formed time but lies beyond the two-second clip, so the answer gives the
  // clip's length.
  EXPECT_NE(call_tool(tool, {{"path", path.string()}, {"time", "9"}})
                .text.find("\"time\" 9 is past the end of the video (0:02)."),
            std::string::npos);
  ReadToolOptions blind;
  blind.supports_vision = false;
  ReadTool no_vision(blind);
  EXPECT_NE(
      call_tool(no_vision, {{"path", path.string()}}).text.find("\nThis model cannot view images. No vision model"),
      std::string::npos);
}

// A playlist under a video's name, listing a real clip elsewhere: the read says what it is and sends
// none of the clip's frames.
TEST(ReadDocuments, AVideoNamedPlaylistIsNotFollowed) {
  const auto ffmpeg = video::find_tool("ffmpeg");
  ASSERT_TRUE(ffmpeg);
  testing::TempTree elsewhere, tree;
  const auto clip = elsewhere.root / "clip.ts";
  // An MPEG-TS clip is what such a playlist normally lists, so a reader that followed the entry
  // would find playable frames and the test would notice.
  video::run(*ffmpeg, {"-v", "error", "-f", "lavfi", "-i", "testsrc=duration=1:size=64x48:rate=10", "-f", "mpegts",
                       "file:" + clip.string()});
  // The entry is an absolute path into the other temporary tree, so it would resolve from any
  // working directory.
  const auto playlist =
      tree.file("demo.mp4", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" + clip.string() + "\n#EXT-X-ENDLIST\n");
  ReadTool tool;
  const auto read = call_tool(tool, {{"path", playlist.string()}});
  EXPECT_EQ(read.text,
            "[Video] Could not read the video: the file is a playlist or a list of other files, not a video; such "
            "lists are not followed");
  EXPECT_EQ(read.text.find("data:image"), std::string::npos);
}

}  // namespace
}  // namespace lumadrift::agent::tools
