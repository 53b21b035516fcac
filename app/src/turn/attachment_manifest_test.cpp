#include "app/src/turn/attachment_manifest.h"

#include <gmock/gmock.h>

namespace lumadrift::app::chat {
namespace {

// Keeps what follows the last slash. Without a slash, rfind gives npos and npos + 1 wraps to 0, so
// the whole path is used.
std::optional<std::string> ref(std::string_view storage_path) {
  return "attachment://" + std::string(storage_path.substr(storage_path.rfind('/') + 1));
}

// A text of `tokens` estimated tokens: lines of 39 ASCII characters (10 tokens each, with the line
// cost of one more when cut).
std::string text_of_tokens(size_t tokens) {
  std::string out;
  // The division drops any remainder, so pass multiples of 10: 9,000 gives 900 lines.
  for (size_t i = 0; i < tokens / 10; ++i) out += std::string(39, 'a') + "\n";
  return out;
}

// Leaves the bytes unset, so these files count as readable whatever their content.
FileData text_file(std::string name, std::string content) {
  return FileData{std::move(name), std::move(content), "text/plain", {}};
}

TEST(AttachmentEstimates, CountsCjkWhole) {
  EXPECT_EQ(estimate_attachment_tokens(""), 0u);
  // Five quarter-token characters round up: (5 + 3) / 4 = 2.
  EXPECT_EQ(estimate_attachment_tokens("abcde"), 2u);
  EXPECT_EQ(estimate_attachment_tokens("日本語"), 3u);
  EXPECT_EQ(estimate_attachment_tokens("日本語ab"), 4u);
  EXPECT_EQ(estimate_attachment_tokens("한국"), 2u);
}

TEST(AttachmentEstimates, TextLayerAndDataFiles) {
  std::string sparse;
  // 49 letters and 49 line breaks: the breaks are white space and do not count, so a single
  // further letter reaches 50.
  for (int i = 0; i < 49; ++i) sparse += "x\n";
  EXPECT_FALSE(has_text_layer(sparse));
  EXPECT_TRUE(has_text_layer(sparse + "y"));
  for (const char* yes : {"a.csv", "A.CSV", "b.Tsv", "dir/x.csv"}) EXPECT_TRUE(is_data_file(yes)) << yes;
  // Only the last extension decides, and a leading dot alone makes a hidden name rather than an
  // extension.
  for (const char* no : {"a.csv.txt", ".csv", "csv", "a.txt", ""}) EXPECT_FALSE(is_data_file(no)) << no;
  // The apostrophe and the line break stay as they are, since neither ends a double-quoted
  // attribute.
  EXPECT_EQ(xml_attr("a\"b&c<d>e'f\ng"), "a&quot;b&amp;c&lt;d&gt;e'f\ng");
}

struct PlacementCase {
  const char* label;
  std::vector<FileData> files;
  bool read_tool;
  std::vector<FilePlacement::Kind> kinds;
};
// GoogleTest finds this by argument-dependent lookup and prints the label instead of a dump of the
// whole case with its large texts.
void PrintTo(const PlacementCase& c, std::ostream* os) { *os << c.label; }

class PlacementTest : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(PlacementTest, FollowsTheBudget) {
  const auto placements = place_files(GetParam().files, GetParam().read_tool);
  std::vector<FilePlacement::Kind> kinds;
  // Compares only the kinds; line counts are covered by the projection tests.
  for (const auto& p : placements) kinds.push_back(p.kind);
  EXPECT_EQ(kinds, GetParam().kinds) << GetParam().label;
}

using K = FilePlacement::Kind;
// 2,000 lines, far over the limit for a whole file but made of short lines, so it can be cut.
const std::string kBig = text_of_tokens(20000);
// 32,000 letters are 8,000 tokens, exactly the limit for a whole file, and two of them fill the
// 16,000 of the turn, so even one more character is listed. The data files stand on both sides of
// 1,000 tokens: 4,004 letters give 1,001, 4,000 give 1,000. The long line costs 10,001 against a
// cap of 4,000, so no line fits and it is listed rather than cut.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlacementTest,
    ::testing::Values(
        PlacementCase{"no read tool sends everything", {text_file("a.txt", kBig)}, false, {K::Inline}},
        PlacementCase{"two whole files fill the budget, a third is listed",
                      {text_file("a.txt", std::string(32000, 'a')), text_file("b.txt", std::string(32000, 'b')),
                       text_file("c.txt", "c")},
                      true,
                      {K::Inline, K::Inline, K::Listed}},
        PlacementCase{"big data file listed", {text_file("d.csv", std::string(4004, 'a'))}, true, {K::Listed}},
        PlacementCase{"small data file inline", {text_file("d.csv", std::string(4000, 'a'))}, true, {K::Inline}},
        PlacementCase{"large file cut", {text_file("a.txt", kBig)}, true, {K::Truncated}},
        PlacementCase{"one long line listed", {text_file("a.txt", std::string(40000, 'a'))}, true, {K::Listed}},
        PlacementCase{"scanned document listed",
                      {FileData{"s.pdf", "", "application/pdf", std::string("%PDF")}},
                      true,
                      {K::Listed}}));

TEST(ProjectFiles, CutFileCarriesItsNote) {
  // 9,000 tokens are over the 8,000 for a whole file, which forces the cut.
  const std::string content = text_of_tokens(9000);
  const auto projected =
      project_file_attachments(ref, {text_file("big.txt", content)}, {StoredFile{"files/abc.txt"}}, true);
  ASSERT_EQ(projected.files.size(), 1u);
  // 4,000 tokens at 11 per line (10 plus one per line): 363 lines.
  EXPECT_THAT(projected.files[0].content,
              ::testing::EndsWith("\n\n[Truncated: showing lines 1-363 of 900. Continue with the read tool: path "
                                  "\"attachment://abc.txt\", offset=364.]"));
  ASSERT_EQ(projected.entries.size(), 1u);
  // The entry exists beside the cut text, but without a preview that would repeat it.
  EXPECT_FALSE(projected.entries[0].preview.has_value());

  // The file carries bytes and a long text, so it counts as readable and is cut like plain text.
  // Only the note differs, chosen by the ".pdf" of the reference.
  const auto pdf = project_file_attachments(ref, {FileData{"r.pdf", content, "application/pdf", std::string("b")}},
                                            {StoredFile{"files/abc.pdf"}}, true);
  EXPECT_THAT(pdf.files[0].content, ::testing::EndsWith("[Truncated: showing the first 363 of 900 lines of the "
                                                        "extracted text. Read the rest with the read tool on "
                                                        "\"attachment://abc.pdf\" (use \"pages\" to select page "
                                                        "ranges).]"));
}

TEST(ProjectFiles, ListedEntriesGetPreviewsAndNotes) {
  // The first line is longer than the 1,000 characters of a data preview, so no line is taken. The
  // 500 rows bring the file to 6,201 characters, or 1,551 tokens, enough to have it listed.
  std::string csv = std::string(1200, 'h') + "\n";
  for (int i = 0; i < 500; ++i) csv += "1,2,3,4,5\n";
  const auto projected =
      project_file_attachments(ref,
                               {text_file("data.csv", csv),
                                FileData{"scan.pdf", "", "Application/PDF", std::string("%PDF")},
                                FileData{"clip.mp4", std::string(40000, 'v'), "VIDEO/mp4", {}}},
                               {StoredFile{"files/1.csv"}, StoredFile{"files/2.pdf"}, StoredFile{"files/3.mp4"}}, true);
  ASSERT_EQ(projected.entries.size(), 3u);
  // Present but empty, which is not the same as having no preview.
  EXPECT_EQ(projected.entries[0].preview, "");
  EXPECT_EQ(projected.entries[0].size, csv.size());
  // The MIME type is given in mixed case here and for the video, so both notes depend on
  // comparisons that ignore case.
  EXPECT_EQ(projected.entries[1].note,
            "no text layer (scanned): read it with pages (e.g. pages=\"1-3\") to see the page images");
  EXPECT_FALSE(projected.entries[1].preview.has_value());
  // The video has no bytes and one line of 10,000 tokens: it is listed as readable text and so
  // gets a preview as well as its note.
  EXPECT_THAT(*projected.entries[2].note, ::testing::StartsWith("video: "));
  EXPECT_EQ(projected.entries[2].preview->size(), 499u + 3u);  // 499 characters and "…"
  EXPECT_TRUE(projected.files.empty());
}

TEST(ProjectFiles, DataPreviewTakesWholeLines) {
  std::string csv;
  // 4,800 characters are 1,200 tokens, just enough for a data file to be listed. The preview then
  // stops at 8 lines, long before its character limit.
  for (int i = 0; i < 800; ++i) csv += "a,b,c\n";
  const auto projected = project_file_attachments(ref, {text_file("x.csv", csv)}, {StoredFile{"files/x.csv"}}, true);
  EXPECT_EQ(projected.entries[0].preview, "a,b,c\na,b,c\na,b,c\na,b,c\na,b,c\na,b,c\na,b,c\na,b,c");
}

TEST(ProjectFiles, UnstoredFilesStayWithinTheBudget) {
  const auto projected =
      project_file_attachments(ref, {text_file("big.txt", text_of_tokens(20000))}, {std::nullopt}, true);
  ASSERT_EQ(projected.files.size(), 1u);
  EXPECT_TRUE(projected.entries.empty());
  // The cut is 363 lines, whose joined text is estimated at under 3,700 tokens with the notice.
  // The bound leaves some slack for its wording.
  EXPECT_LT(estimate_attachment_tokens(projected.files[0].content), 4100u);
  EXPECT_THAT(projected.files[0].content,
              ::testing::EndsWith("The file could not be stored, so the rest cannot be read.]"));

  // Without the read tool the file is placed inline, and its bytes without text lead to the
  // replacement. Storage plays no part in this case.
  const auto unreadable = project_file_attachments(ref, {FileData{"s.pdf", "", "application/pdf", std::string("x")}},
                                                   {std::nullopt}, false);
  EXPECT_EQ(unreadable.files[0].mime_type, "text/plain");
  EXPECT_EQ(unreadable.files[0].content,
            "[Binary document \"s.pdf\" (application/pdf) — the read tool is not available in this conversation, so "
            "its contents cannot be shown. Enable the read tool to inspect it.]");
}

// Pins the order of the attributes and the raw line break inside the preview. The unset note
// leaves no attribute behind, and the storage path does not appear.
TEST(RenderManifest, ExactText) {
  EXPECT_EQ(render_attachment_manifest({}), "");
  const std::string rendered = render_attachment_manifest({{.name = "a \"q\" & b.csv",
                                                            .mime = "text/csv",
                                                            .path = "attachment://h.csv",
                                                            .storage_path = "files/h.csv",
                                                            .preview = "x,y\n1,2",
                                                            .bash_path = "/tmp/s/h-a.csv",
                                                            .size = 7}});
  const std::string head =
      "<attachments note=\"Attachments are stored by the app. Pass an attachment's path (attachment://...) to the "
      "read tool to inspect it (offset/limit for text; pages for PDF; question for images). Other tools such as bash "
      "cannot open these paths; where an attachment has a bash_path, that copy can be processed with bash (for "
      "example python or awk for data files).\">\n";
  // Fixes the length of the head apart from its wording, so an edit to the text has to update this
  // number too.
  EXPECT_EQ(head.size(), 361u);
  EXPECT_EQ(rendered, head +
                          "<attachment name=\"a &quot;q&quot; &amp; b.csv\" mime=\"text/csv\" size=\"7\" "
                          "path=\"attachment://h.csv\" bash_path=\"/tmp/s/h-a.csv\" preview=\"x,y\n1,2\" />\n"
                          "</attachments>");
}

TEST(HistoryManifest, FirstEightWithAReference) {
  std::vector<models::UserAttachment> attachments;
  for (int i = 0; i < 10; ++i) {
    models::FileAttachment f;
    f.file_name = "f" + std::to_string(i) + ".txt";
    f.mime_type = "text/plain";
    // The third attachment gets no reference, and the first has a negative size.
    f.storage_path = i == 2 ? "" : "files/h" + std::to_string(i) + ".txt";
    f.file_size = i == 0 ? -5 : 10;
    attachments.emplace_back(f);
  }
  // `ref` gives a reference for any path, so the empty one has to be refused here.
  const auto no_ref_for_empty = [](std::string_view p) -> std::optional<std::string> {
    if (p.empty()) return std::nullopt;
    return ref(p);
  };
  const auto manifest = history_attachment_manifest(no_ref_for_empty, attachments, nullptr);
  ASSERT_TRUE(manifest);
  size_t entries = 0;
  // The trailing space in the search text keeps the opening "<attachments" tag out of the count.
  for (size_t at = manifest->find("<attachment "); at != std::string::npos; at = manifest->find("<attachment ", at + 1))
    ++entries;
  // Eight positions are looked at and one has no reference, which leaves 7. The ninth attachment,
  // f8, does not move up to fill the gap.
  EXPECT_EQ(entries, 7u);
  EXPECT_NE(manifest->find("name=\"f0.txt\" mime=\"text/plain\" size=\"0\""), std::string::npos);
  EXPECT_EQ(manifest->find("f8.txt"), std::string::npos);
}

}  // namespace
}  // namespace lumadrift::app::chat
