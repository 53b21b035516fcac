/*
 * Exercises the document, stored file, local file and folder functions against small inputs made
 * on the spot: a ZIP built in memory, generated PDFs and a temporary folder tree. Many checks
 * compare complete strings, including error texts, because these are shown to the user; a change
 * of wording in the code has to be made here too. Where the reason comes from the system or the
 * PDF reader, only the start of the message is compared.
 */
#include "app/src/commands/resources/resources.h"

#include <zip.h>

#include <gtest/gtest.h>

#include <fstream>

#include "agent-core/src/testing/pdf_fixture.h"
#include "agent-core/src/testing/temp_tree.h"
#include "platform/base/encoding.h"
#include "platform/base/error.h"
#include "platform/base/testing/errors.h"

namespace lumadrift::app::resources {
namespace {

namespace fs = std::filesystem;

using test_support::error_of;

// Builds the archive wholly in memory. libzip reads the added data only in zip_close, and the
// buffer source doesn't copy it, so `body` must stay alive until then.
std::string one_entry_zip(const std::string& name, const std::string& body) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
  // The archive takes over one reference to the source and drops it when closed. This extra one
  // keeps the finished bytes readable afterwards and is given back by zip_source_free at the end.
  zip_source_keep(out);
  zip_t* archive = zip_open_from_source(out, ZIP_TRUNCATE, &error);
  zip_file_add(archive, name.c_str(), zip_source_buffer(archive, body.data(), body.size(), 0), 0);
  zip_close(archive);
  zip_source_open(out);
  // The position at the end gives the size of the archive; the second seek goes back to the start,
  // or the read would deliver nothing.
  zip_source_seek(out, 0, SEEK_END);
  std::string bytes(static_cast<size_t>(zip_source_tell(out)), '\0');
  zip_source_seek(out, 0, SEEK_SET);
  zip_source_read(out, bytes.data(), bytes.size());
  zip_source_close(out);
  zip_source_free(out);
  return bytes;
}

TEST(DocumentCommands, ReaderByExtensionOnly) {
  const std::string docx = one_entry_zip(
      "word/document.xml",
      "<w:document xmlns:w=\"w\"><w:body><w:p><w:r><w:t>Hello doc</w:t></w:r></w:p></w:body></w:document>");
  const std::string b64 = base64_encode(docx);
  // One name covers three rules: a dot in the folder, two dots in the file name and an upper-case
  // extension.
  EXPECT_EQ(extract_office_text_from_base64(b64, "dir.x/Report.tar.DOCX"), "Hello doc\n\n");
  // All five names come with the same valid docx bytes, so the differences in outcome stem from
  // the name alone. Under "a.xlsx" the container opens, but the workbook part is missing.
  const std::pair<std::string, std::string> failures[] = {
      {"old.doc",
       "Legacy binary Office format \".doc\" is not supported. Save it as .docx/.xlsx/.pptx (or convert with "
       "LibreOffice) and read again."},
      {"noext", "Unsupported office extension \".\" for text extraction."},
      {".docx", "Unsupported office extension \".\" for text extraction."},
      {"a.odt", "Unsupported office extension \".odt\" for text extraction."},
      {"a.xlsx", "Failed to open spreadsheet: Missing OOXML part \"xl/workbook.xml\"."},
  };
  for (const auto& [name, want] : failures)
    EXPECT_EQ(error_of([&] { extract_office_text_from_base64(b64, name); }), want) << name;
  // "Zm8" is three characters long and lacks the "=" that would fill the group of four.
  EXPECT_EQ(error_of([] { extract_office_text_from_base64("Zm8", "a.docx"); }),
            "Failed to decode document data: Invalid padding");
  // Empty base64 is valid and decodes to zero bytes, so the complaint comes from the document
  // reader and not from the decoder.
  EXPECT_EQ(error_of([] { extract_office_text_from_base64("", "a.docx"); }),
            "File does not have a ZIP container; it is not a valid OOXML document.");
  // A data URL prefix isn't stripped: byte 58 is the colon, at offset 4 right after "data".
  // Callers must pass the bare base64.
  EXPECT_EQ(error_of([] { extract_pdf_text_from_base64("data:application/pdf;base64,AAAA"); }),
            "Failed to decode PDF data: Invalid byte 58, offset 4.");
  EXPECT_NE(extract_pdf_text_from_base64(base64_encode(agent::testing::make_pdf({"Pdf words"}))).find("Pdf words"),
            std::string::npos);

  agent::testing::TempTree tree;
  // The two path failures differ in their first words: a file that was read but is no PDF fails in
  // extraction, a missing one fails in reading.
  EXPECT_TRUE(error_of([&] {
                extract_pdf_text_from_path(tree.file("plain.pdf", "no pdf"));
              }).starts_with("Failed to extract PDF text: "));
  EXPECT_TRUE(error_of([&] {
                extract_pdf_text_from_path(tree.root / "missing.pdf");
              }).starts_with("Failed to read PDF " + (tree.root / "missing.pdf").string() + ": "));
}

// The composer's preview of a long PDF is the read window, not the whole text.
TEST(DocumentCommands, ALongPdfGivesThePageItsFirstWindow) {
  // 6000 strings of 80 letters make 480,000 characters, more than the window of 400,000. The
  // notice is added on top of the window, so it doesn't shorten the text.
  const std::string text = extract_pdf_text_from_base64(
      base64_encode(agent::testing::make_pdf(std::vector<std::string>(6000, std::string(80, 'a')))));
  EXPECT_TRUE(text.ends_with("\n\n[truncated: PDF text exceeds the read limit]")) << text.substr(text.size() - 100);
  EXPECT_EQ(text.size(), 400'000 + std::string_view("\n\n[truncated: PDF text exceeds the read limit]").size());
}

TEST(StoredFileCommands, PdfTextOrPlainText) {
  agent::testing::TempTree tree;
  const AppDirs dirs{[&] { return tree.root; }, [&] { return tree.root / "cache"; }};
  // The three names take different routes: a.PDF is recognised despite its upper-case ending,
  // b.pdf holds no PDF and is answered as plain text, and c.pdf is neither a PDF nor valid UTF-8
  // and so fails as text.
  tree.file("attachments/files/a.PDF", agent::testing::make_pdf({"Stored words"}));
  tree.file("attachments/files/b.pdf", "already text");
  tree.file("attachments/files/c.pdf", "\xff\xfe");
  tree.file("attachments/files/empty.png", "");
  EXPECT_NE(read_file_content(dirs, "files/a.PDF").find("Stored words"), std::string::npos);
  EXPECT_EQ(read_file_content(dirs, "files/b.pdf"), "already text");
  EXPECT_EQ(error_of([&] { read_file_content(dirs, "files/c.pdf"); }), "stream did not contain valid UTF-8");
  // The byte e9 opens a three-byte sequence in UTF-8, and here nothing follows it.
  tree.file("attachments/fetch/page.md", "caf\xe9");
  EXPECT_EQ(error_of([&] { read_fetch_content(dirs, "fetch/page.md"); }), "stream did not contain valid UTF-8");
  EXPECT_NE(error_of([&] { read_file_content(dirs, "files/missing.pdf"); }), "(no error)");
  EXPECT_EQ(read_image_base64(dirs, "files/empty.png"), "");
  // The path would lead back to a file that exists, yet it is refused for its form, before any
  // lookup could succeed.
  EXPECT_EQ(error_of([&] { read_image_base64(dirs, "../attachments/files/empty.png"); }),
            "Invalid storage path: ../attachments/files/empty.png");

  EXPECT_EQ(get_path_file_size(tree.file("zero", "")), 0u);
  EXPECT_EQ(read_text_file_from_path(tree.file("t.txt", "text")), "text");
  EXPECT_EQ(error_of([&] { read_text_file_from_path(tree.file("bad.txt", "\xff")); }),
            "Failed to read file " + (tree.root / "bad.txt").string() + ": stream did not contain valid UTF-8");
  // Two bytes fill only part of a base64 group, so the result must carry one "=".
  EXPECT_EQ(read_file_as_base64(tree.file("b.bin", "fo")), "Zm8=");
  // A device reports no size and never ends; the read stops at the limit.
  EXPECT_EQ(error_of([&] { read_file_as_base64("/dev/zero"); }), "Failed to read file /dev/zero: larger than 64 MiB");
  EXPECT_EQ(error_of([&] { read_text_file_from_path("/dev/zero"); }),
            "Failed to read file /dev/zero: larger than 64 MiB");
}

TEST(FolderListing, SortingSizesAndCaps) {
  EXPECT_EQ(
      render_folder_listing("/p", {}),
      "Folder: /p\nAttached by the user as a one-level listing. It is not the working directory and grants no extra "
      "access. Folders end with \"/\". Use glob or bash (ls, find) on this absolute path for deeper levels, and "
      "read for file contents.\n0 entries:\n\n");
  // The sizes sit on both sides of each unit change, 1023 and 1024 as well as 1'048'575 and
  // 1'048'576. The folder "zeta" must come first in spite of its name, and "alpha" before "Beta"
  // shows that case is ignored.
  const std::string listing = render_folder_listing("/p", {{false, "Beta", 1023},
                                                           {false, "alpha", 1024},
                                                           {true, "zeta", 0},
                                                           {false, "c", 1536},
                                                           {false, "d", 1'048'575},
                                                           {false, "e", 1'048'576}});
  EXPECT_TRUE(listing.ends_with(
      "6 entries:\n\nzeta/\nalpha  (1.0 KB)\nBeta  (1023 B)\nc  (1.5 KB)\nd  (1024.0 KB)\ne  (1.0 MB)\n"))
      << listing;

  // One entry over the line limit. A line such as "f  (1 B)" takes 9 bytes with its newline, so
  // 500 of them stay far below the byte limit and the line limit decides.
  std::vector<ListingEntry> many(501, ListingEntry{false, "f", 1});
  EXPECT_NE(render_folder_listing("/p", many)
                .find("501 entries (showing the first 500; use glob or bash `ls` on the folder for the rest):"),
            std::string::npos);
  // Here the byte limit decides: each line is 1000 letters plus 8 further bytes, so 50 lines take
  // 50,400 bytes and a 51st would pass 51,200.
  std::vector<ListingEntry> long_names(100, ListingEntry{false, std::string(1000, 'n'), 1});
  EXPECT_NE(render_folder_listing("/p", long_names).find("(showing the first 50;"), std::string::npos);
}

TEST(FolderListing, RealFoldersAndMentions) {
  agent::testing::TempTree tree(true);
  tree.file("B.txt");
  tree.file("a.txt");
  tree.file("sub/c.txt");
  tree.file(".hidden/x.txt");
  tree.file(".dot");
  fs::create_directory(tree.root / "target");
  tree.file("target/t.txt");
  fs::create_directory_symlink(tree.root / "target", tree.root / "link");
  fs::create_symlink(tree.root / "nowhere", tree.root / "dangling");
  // Hidden names and both links are absent, and target/t.txt appears once, through its real folder
  // and not again through "link".
  EXPECT_EQ(mention_candidates(tree.root.string()),
            (std::vector<std::string>{"B.txt", "a.txt", "sub/c.txt", "target/t.txt"}));
  // A root that is missing or is a plain file gives an empty list, not an error, in contrast to
  // the folder listing at the end of this test.
  EXPECT_TRUE(mention_candidates((tree.root / "missing").string()).empty());
  EXPECT_TRUE(mention_candidates((tree.root / "a.txt").string()).empty());

  const std::string listing = list_folder_for_attachment(tree.root.string());
  // The newline in front ties the match to the start of a line, and the pair shows the folders
  // side by side with no file between them.
  EXPECT_NE(listing.find("\nsub/\ntarget/\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("\ndangling  ("), std::string::npos);
  EXPECT_NE(listing.find("\nlink  ("), std::string::npos);  // a link to a folder is listed as a file
  EXPECT_TRUE(error_of([&] {
                list_folder_for_attachment((tree.root / "missing").string());
              }).starts_with("Failed to list folder " + (tree.root / "missing").string() + ": "));
}

}  // namespace
}  // namespace lumadrift::app::resources
