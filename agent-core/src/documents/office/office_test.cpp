/*
 * Documents are built here in memory as real ZIP archives, handed to the office readers as byte
 * strings, and the returned text or error message is compared, mostly word for word. Helpers come
 * in layers: make_zip turns name and body pairs into an archive, and docx, workbook and
 * styled_book wrap XML fragments around it, while para and slide produce the fragments. Failures
 * arrive as OfficeError, which error_of turns into a plain string so that success and failure can
 * sit in one table. Tests share no mutable state, so they can run in any order. Changing the
 * wording of a message or the spacing of the output breaks these tests.
 */
#include "agent-core/src/documents/office/office.h"

#include <zip.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "agent-core/src/documents/office/container.h"

namespace lumadrift::agent::office {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// A real ZIP archive in memory, written by libzip.
std::string make_zip(const Entries& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
  // Opening the archive hands this source over to it, and zip_close drops that reference. The
  // extra reference taken here keeps the buffer alive so that the finished bytes can be read back
  // below; zip_source_free at the end gives it up.
  zip_source_keep(out);
  zip_t* archive = zip_open_from_source(out, ZIP_TRUNCATE, &error);
  EXPECT_NE(archive, nullptr);
  for (const auto& [name, body] : entries) {
    // The last argument, 0, tells libzip not to free the data. It reads the body from the caller's
    // string when zip_close runs, so the entries must stay alive and unchanged until then.
    zip_source_t* src = zip_source_buffer(archive, body.data(), body.size(), 0);
    EXPECT_GE(zip_file_add(archive, name.c_str(), src, ZIP_FL_ENC_UTF_8), 0);
  }
  // The archive is written into the buffer at this point and not before, so reading the source
  // back has to come after it.
  EXPECT_EQ(zip_close(archive), 0);
  zip_source_open(out);
  zip_source_seek(out, 0, SEEK_END);
  // zip_source_tell gives -1 on failure. Without the lower bound of 0 the cast to size_t would ask
  // for an enormous string.
  const zip_int64_t size = std::max<zip_int64_t>(zip_source_tell(out), 0);
  zip_source_seek(out, 0, SEEK_SET);
  std::string bytes(static_cast<size_t>(size), '\0');
  zip_source_read(out, bytes.data(), static_cast<zip_uint64_t>(size));
  zip_source_close(out);
  zip_source_free(out);
  return bytes;
}

// The body goes in unescaped and only the w prefix is declared, so fragments using other prefixes,
// such as wps or v in the text box test, rely on a reader that does not insist on declared
// prefixes.
std::string docx(const std::string& body) {
  return make_zip({{"word/document.xml",
                    "<?xml version=\"1.0\"?><w:document "
                    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
                        body + "</w:body></w:document>"}});
}

// Both arguments are inserted as raw XML, so callers must escape markup characters themselves. The
// preserve attribute marks leading and trailing spaces as part of the text; any trimming seen in
// the results is therefore the reader's doing.
std::string para(const std::string& text, const std::string& props = "") {
  return "<w:p><w:pPr>" + props + "</w:pPr><w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r></w:p>";
}

// The result of the call is dropped; only whether it throws matters. An exception of another type
// is not caught here, so it leaves the test body and GoogleTest reports a failure instead of a
// message mismatch.
std::string error_of(const auto& call) {
  try {
    call();
  } catch (const OfficeError& e) {
    return e.what();
  }
  // A marker instead of an empty string keeps "did not throw" apart from an error whose message is
  // empty.
  return "<no error>";
}

TEST(OfficeContainer, RefusesWhatIsNoContainer) {
  // The OLE signature is eight bytes long. The second case stops after seven and must get the
  // ordinary ZIP message; the third has all eight plus four more bytes and must get the one about
  // encryption and old formats.
  const std::pair<std::string, std::string> cases[] = {
      {"", "File does not have a ZIP container; it is not a valid OOXML document."},
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A", 7),
       "File does not have a ZIP container; it is not a valid OOXML document."},
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1rest", 12),
       "File is an OLE compound document: it is either password-protected (encrypted OOXML) or a legacy binary Office "
       "format. Decrypt it or save as .docx/.xlsx/.pptx first."},
  };
  for (const auto& [bytes, want] : cases) EXPECT_EQ(error_of([&] { validate_container(bytes); }), want);
  // These six bytes begin like a local file header but hold no archive, so the check must go
  // beyond the first four bytes. Only the start of the message is compared.
  EXPECT_TRUE(
      error_of([] { validate_container(std::string("PK\x03\x04xx", 6)); }).starts_with("Invalid ZIP container: "));
  // An empty archive is only its end-of-central-directory record.
  EXPECT_EQ(error_of([] { validate_container(std::string("PK\x05\x06", 4) + std::string(18, '\0')); }), "<no error>");
}

// The bodies are empty so that no size limit can interfere. 4096 entries must pass and one more
// must fail, which pins both sides of the boundary.
TEST(OfficeContainer, EntryCountLimit) {
  Entries entries;
  for (int i = 0; i < 4096; ++i) entries.emplace_back("f" + std::to_string(i), "");
  EXPECT_EQ(error_of([&] { validate_container(make_zip(entries)); }), "<no error>");
  entries.emplace_back("one-more", "");
  EXPECT_EQ(error_of([&] { validate_container(make_zip(entries)); }), "ZIP container has 4097 entries (limit 4096).");
}

// A zip bomb: a part that inflates far beyond the cap from a small archive, whose size header is
// honest (refused before inflating) or rewritten to understate it (refused while reading).
TEST(OfficeContainer, ZipBombsEndWithAnError) {
  // One byte over the cap: 67108864 + 1 gives the 67108865 that the message below quotes.
  const std::string huge(kMaxEntryBytes + 1, 'a');
  std::string bomb = make_zip({{"word/document.xml", huge}});
  // Shows that the compressed archive stays under 1 MiB, so its own size gives no hint of the 64
  // MiB inside.
  EXPECT_LT(bomb.size(), 1u << 20);
  EXPECT_EQ(error_of([&] { read_docx(bomb); }),
            "ZIP entry \"word/document.xml\" declares 67108865 bytes (limit 67108864).");

  // Understate the size in the local header and the central directory.
  const auto patch_sizes = [](std::string& z, std::string_view signature, size_t size_offset) {
    for (size_t at = z.find(signature); at != std::string::npos; at = z.find(signature, at + 1)) {
      z[at + size_offset] = 16;
      z[at + size_offset + 1] = z[at + size_offset + 2] = z[at + size_offset + 3] = 0;
    }
  };
  // The uncompressed size sits 22 bytes into a local file header and 24 bytes into a central
  // directory record, hence the two offsets.
  patch_sizes(bomb, std::string_view("PK\x03\x04", 4), 22);
  patch_sizes(bomb, std::string_view("PK\x01\x02", 4), 24);
  const std::string message = error_of([&] { read_docx(bomb); });
  // Either outcome is accepted: the reader's own limit stops the inflating, or reading the entry
  // fails because the data does not fit the declared size. What matters is that the read ends in
  // an error.
  EXPECT_TRUE(message == "Part \"word/document.xml\" exceeds the uncompressed size limit." ||
              message.starts_with("Failed to read \"word/document.xml\": "))
      << message;
}

// A part read in pieces of any size gives the same bytes, and the same UTF-8 verdict, as a part
// read whole: sequences cut between two pieces are checked once they are complete.
TEST(OfficeContainer, PiecesKeepTheUtf8Check) {
  // Mixes characters of one, two, three and four bytes, 21 bytes in total, so that small pieces
  // cut sequences at different places.
  const std::string good = "a\u00e4\u20ac\U0001F600b\u00e4\U0001F600\u20acz";
  const std::pair<std::string, bool> cases[] = {
      {good, true},
      {good + "\xF0\x9F\x98", false},          // cut at the end
      {"\xE0\x80\xAF" + good, false},          // overlong
      {good + "\x80" + good, false},           // a lone continuation byte
      {"\xED\xA0\x80" + good, false},          // a surrogate
      {"\xE2\x82" + std::string("x"), false},  // a sequence broken off by the next byte
  };
  for (const auto& [text, valid] : cases) {
    const std::string zip = make_zip({{"part.xml", text}});
    // Pieces of 1, 2 and 3 bytes are shorter than a four-byte character, so such a character is
    // always split. 5 moves the cuts elsewhere, and 4096 takes the whole text in one read and just
    // fills the buffer.
    for (const size_t piece : {1, 2, 3, 5, 4096}) {
      SCOPED_TRACE(testing::Message() << "piece " << piece << ": " << testing::PrintToString(text));
      const Archive archive = Archive::open_checked(zip);
      EntryReader reader = archive.open_entry("part.xml");
      std::string read;
      std::string error;
      try {
        char buffer[4096];
        while (const size_t got = reader.read(buffer, piece)) read.append(buffer, got);
      } catch (const OfficeError& e) {
        // Kept rather than rethrown, because the same message is compared again below with the one
        // from the whole read.
        error = e.what();
      }
      EXPECT_EQ(error, valid ? "" : "Part \"part.xml\" is not valid UTF-8.");
      if (valid) {
        // Bytes delivered before an error are not compared: with small pieces, part of an invalid
        // text may already have been handed out when the fault is found.
        EXPECT_EQ(read, text);
      }
      // read_entry must reach the same verdict as the piecewise reader, down to the wording of the
      // message.
      EXPECT_EQ(error_of([&] { archive.read_entry("part.xml"); }), valid ? "<no error>" : error);
    }
  }
}

TEST(OfficeContainer, NumberedParts) {
  // A plus sign and leading zeros are accepted, while a minus sign or a missing number gives no
  // value. 4294967296 is 2^32, one more than uint32_t can hold, and must be rejected instead of
  // wrapping to 0. The relationship part fails because its path does not start with the prefix.
  const std::pair<const char*, std::optional<uint32_t>> cases[] = {
      {"ppt/slides/slide12.xml", 12},
      {"ppt/slides/slide+3.xml", 3},
      {"ppt/slides/slide01.xml", 1},
      {"ppt/slides/slide.xml", {}},
      {"ppt/slides/slide-1.xml", {}},
      {"ppt/slides/slide4294967296.xml", {}},
      {"ppt/slides/_rels/slide1.xml.rels", {}},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(numbered_part(name, "ppt/slides/slide"), want) << name;
}

TEST(OfficeContainer, TruncateCountsCharacters) {
  // Exactly at the limit nothing is cut; the limit itself is still allowed.
  auto [same, cut] = truncate_chars(std::string(kMaxOutputChars, 'x'));
  EXPECT_FALSE(cut);
  std::string wide;
  // The loop runs to the limit inclusive, so there is one character too many. Each takes four
  // bytes, so 400,000 kept characters make 1,600,000 bytes; a limit counted in bytes would leave a
  // quarter of that.
  for (size_t i = 0; i <= kMaxOutputChars; ++i) wide += "\xF0\x9F\x98\x80";
  auto [text, was_cut] = truncate_chars(wide);
  EXPECT_TRUE(was_cut);
  EXPECT_EQ(text.size(), 1'600'000u);
}

TEST(Docx, HeadingsListsAndParagraphs) {
  // Style names match regardless of case, and a space or hyphen may stand before the number.
  // Levels are held to 1 to 6, so 0 becomes one # and 9 becomes six. A suffix that is no number
  // leaves plain text, and a heading style wins over list numbering.
  const std::string body =
      para("Title text", "<w:pStyle w:val=\"Title\"/>") + para("Two", "<w:pStyle w:val=\"heading 2\"/>") +
      para("Zero", "<w:pStyle w:val=\"Heading0\"/>") + para("Nine", "<w:pStyle w:val=\"HEADING9\"/>") +
      para("Plain X", "<w:pStyle w:val=\"HeadingX\"/>") +
      para("Deep item", "<w:numPr><w:ilvl w:val=\"3\"/><w:numId w:val=\"1\"/></w:numPr>") +
      para("Very deep", "<w:numPr><w:ilvl w:val=\"9\"/></w:numPr>") +
      para("Head list", "<w:pStyle w:val=\"Heading-2\"/><w:numPr><w:ilvl w:val=\"1\"/></w:numPr>") + para("   ") +
      "<w:p><w:r><w:t>a</w:t><w:tab/><w:t>b&amp;c &#65; &nbsp;</w:t><w:br/><w:instrText>FIELD</w:instrText></w:r></w:p>";
  // List items are indented two spaces per level: level 3 gives six, and level 9 is held to level
  // 6, giving twelve. They end in one newline, other blocks in two. The blank paragraph vanishes,
  // the unknown entity &nbsp; stays as written, and neither the field instruction nor the trailing
  // break shows.
  EXPECT_EQ(read_docx(docx(body)),
            "# Title text\n\n## Two\n\n# Zero\n\n###### Nine\n\nPlain X\n\n      - Deep item\n            - Very deep\n"
            "## Head list\n\na\tb&c A &nbsp;\n\n");
}

TEST(Docx, TablesBecomeMarkdown) {
  const auto cell = [](const std::string& inner) { return "<w:tc>" + inner + "</w:tc>"; };
  const std::string nested = "<w:tbl><w:tr>" + cell(para("inner")) + "</w:tr></w:tbl>";
  // The widest row has three cells, so the header row and the last row are padded to three.
  // Several paragraphs, a line break or a nested table inside a cell collapse to single spaces,
  // since a Markdown row must stay on one line; a pipe is escaped so that it does not open a new
  // column.
  const std::string body = "<w:tbl><w:tr>" + cell(para("h1")) + cell(para("h2")) + "</w:tr><w:tr>" +
                           cell(para("a") + para("b")) + cell(para("x|y")) + cell(para("c") + nested) +
                           "</w:tr><w:tr>" + cell("<w:p><w:r><w:t>l1</w:t><w:br/><w:t>l2</w:t></w:r></w:p>") +
                           "</w:tr></w:tbl>" + para("after");
  EXPECT_EQ(read_docx(docx(body)),
            "| h1 | h2 |  |\n| --- | --- | --- |\n| a b | x\\|y | c inner |\n| l1 l2 |  |  |\n\nafter\n\n");
}

// A cell written as a start and an end tag with nothing between them is still a cell, so the cells
// after it keep their columns; white space is trimmed as Unicode knows it.
TEST(Docx, ChildlessCellsKeepTheirColumnAndUnicodeSpaceIsTrimmed) {
  const std::string nbsp = "\xC2\xA0", ideographic = "\xE3\x80\x80", em = "\xE2\x80\x83";
  // Covers two forms of empty cell: one without any child and one holding a childless paragraph.
  // Outside the table, the paragraph made of a lone ideographic space must disappear, and "end"
  // must lose the wide spaces around it.
  const std::string body = "<w:tbl><w:tr><w:tc>" + para("a") + "</w:tc><w:tc></w:tc><w:tc>" + para("c") +
                           "</w:tc></w:tr><w:tr><w:tc><w:p></w:p></w:tc><w:tc>" + para(nbsp + "e" + ideographic) +
                           "</w:tc><w:tc>" + para("f") + "</w:tc></w:tr></w:tbl>" + para(ideographic) +
                           para(em + "end" + nbsp);
  EXPECT_EQ(read_docx(docx(body)), "| a |  | c |\n| --- | --- | --- |\n|  | e | f |\n\nend\n\n");
}

TEST(Pptx, AChildlessParagraphIsAnEmptyLine) {
  // The deck has no ppt/presentation.xml, so the slide is found by its part name alone.
  const std::string deck = make_zip({{"ppt/slides/slide1.xml",
                                      "<p:sld xmlns:a=\"a\" xmlns:p=\"p\"><a:p><a:t>one</a:t></a:p><a:p></a:p>"
                                      "<a:p><a:t>two</a:t></a:p></p:sld>"}});
  EXPECT_EQ(read_pptx(deck), "[PPTX: 1 slides]\n\n--- Slide 1 ---\none\n\ntwo\n\n");
}

TEST(Docx, ASparseTableIsNotPaddedIntoAGridOfItsWholeArea) {
  // One row of 100,000 cells and 100,000 rows of one: ten billion cells as a grid.
  std::string body = "<w:tbl><w:tr>";
  for (int i = 0; i < 100'000; ++i) body += "<w:tc>" + para("w") + "</w:tc>";
  body += "</w:tr>";
  for (int i = 0; i < 100'000; ++i) body += "<w:tr><w:tc>" + para("r") + "</w:tc></w:tr>";
  body += "</w:tbl>" + para("after");
  // Such a table comes out as one paragraph per cell. The 100,000 w cells take three characters
  // each, 300,000 in total, and 33,333 r cells take 99,999 more. Character 400,000 is thus the
  // next r, and the blank line after it belongs to the marker.
  const std::string text = read_docx(docx(body));
  EXPECT_LT(text.size(), body.size());
  // rfind with position 0 tests the start of the text without searching further; the output must
  // open with plain paragraphs, not with a Markdown row.
  EXPECT_EQ(text.rfind("w\n\nw\n\n", 0), 0u) << text.substr(0, 100);
  // Its 600,000 characters pass the read limit: the text is cut there.
  EXPECT_TRUE(text.ends_with("r\n\n[truncated: document text exceeds the read limit]"))
      << text.substr(text.size() - 100);
}

TEST(Docx, EmptyHostileAndHugeDocuments) {
  EXPECT_EQ(read_docx(docx("<w:p><w:r><w:drawing/></w:r></w:p>")),
            "[DOCX] No extractable text found (the document may contain only images).");
  EXPECT_EQ(error_of([] {
              read_docx(make_zip({{"other.xml", "<a/>"}}));
            }),
            "Missing OOXML part \"word/document.xml\".");
  // Nested entities could multiply a short part into a huge text, so the document type declaration
  // is refused before anything is expanded.
  EXPECT_EQ(error_of([] {
              read_docx(make_zip(
                  {{"word/document.xml", "<!DOCTYPE d [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;\">]><d>&b;</d>"}}));
            }),
            "DOCTYPE declarations are not allowed in OOXML parts.");
  // 100,000 elements opened inside each other and never closed must end in an ordinary parse
  // error, not in exhausted stack space.
  std::string deep;
  for (int i = 0; i < 100'000; ++i) deep += "<a>";
  EXPECT_TRUE(error_of([&] {
                read_docx(make_zip({{"word/document.xml", deep}}));
              }).starts_with("Failed to parse word/document.xml: "));
  EXPECT_TRUE(
      error_of([] { read_docx(docx("<w:p><w:t>x</w:p>")); }).starts_with("Failed to parse word/document.xml: "));

  // Reading stops once the output passes 1,600,000 bytes; the text is cut at 400,000 characters.
  std::string big;
  const std::string line = para(std::string(1000, 'w'));
  while (big.size() < 1'700'000) big += line;
  const std::string text = read_docx(docx(big));
  EXPECT_TRUE(text.ends_with("\n\n[truncated: document text exceeds the read limit]"));
  // The text is plain ASCII, so bytes equal characters here. The marker comes on top of the limit
  // and is not counted in it.
  EXPECT_EQ(text.size(),
            kMaxOutputChars + std::string_view("\n\n[truncated: document text exceeds the read limit]").size());
}

TEST(Docx, MergedCellsKeepTheColumnsOfTheirRow) {
  const auto cell = [](const std::string& text, const std::string& properties = "") {
    return "<w:tc>" + (properties.empty() ? "" : "<w:tcPr>" + properties + "</w:tcPr>") + para(text) + "</w:tc>";
  };
  // The span of 2 must leave an empty cell after "wide" so that "right" stays in the third column.
  // The vMerge cell continues the one above and shows as empty, yet still takes its place. The
  // last span, 4000000000, still fits 32 bits, so it gets past number parsing and has to be held
  // by the column limit.
  const std::string table = "<w:tbl><w:tr>" + cell("a") + cell("b") + cell("c") + "</w:tr><w:tr>" +
                            cell("wide", "<w:gridSpan w:val=\"2\"/>") + cell("right") + "</w:tr><w:tr>" +
                            cell("", "<w:vMerge/>") + cell("mid") + cell("end") + "</w:tr><w:tr>" +
                            cell("all", "<w:gridSpan w:val=\"4000000000\"/>") + "</w:tr></w:tbl>";
  const std::string text = read_docx(docx(table));
  EXPECT_NE(text.find("| wide |  | right |"), std::string::npos) << text;
  EXPECT_NE(text.find("|  | mid | end |"), std::string::npos) << text;
  // A span past any table's width is held to Word's 63 columns.
  EXPECT_NE(text.find("| all |"), std::string::npos) << text;
  // Five lines of at most 63 short cells stay far below 4000 bytes; a table padded to the
  // requested span would not.
  EXPECT_LT(text.size(), 4000u);
}

TEST(Docx, TextBoxesAreReadOnceAndKeepTheirParagraph) {
  // A text box as Word writes it: the drawing for newer readers, the same box again for older ones.
  const std::string box =
      "<mc:AlternateContent xmlns:mc=\"mc\"><mc:Choice Requires=\"wps\"><w:drawing><wps:txbx><w:txbxContent>" +
      para("Box text", "<w:pStyle w:val=\"Heading1\"/>") +
      "</w:txbxContent></wps:txbx></w:drawing></mc:Choice><mc:Fallback><w:pict><v:textbox><w:txbxContent>" +
      para("Box text") + "</w:txbxContent></v:textbox></w:pict></mc:Fallback></mc:AlternateContent>";
  // The box sits in the middle of a paragraph, yet its text comes out first as a block of its own,
  // and "Before after." stays in one piece. The second paragraph has a Fallback without a Choice;
  // there the fallback must be read, or its text would be lost.
  const std::string body = "<w:p><w:r><w:t>Before </w:t></w:r><w:r>" + box +
                           "</w:r><w:r><w:t>after.</w:t></w:r></w:p>" +
                           "<w:p><mc:AlternateContent xmlns:mc=\"mc\"><mc:Fallback><w:r><w:t>only fallback</w:t></w:r>"
                           "</mc:Fallback></mc:AlternateContent></w:p>";
  EXPECT_EQ(read_docx(docx(body)), "# Box text\n\nBefore after.\n\nonly fallback\n\n");
}

TEST(Docx, ElementsBeyondTheTreeBoundStream) {
  // Two million empty elements in one paragraph: read as events they cost nothing to hold.
  std::string many;
  many.reserve(8'500'000);
  // Twice the 1,000,000 elements at which a single spreadsheet row is refused further down. A
  // reader that built a tree per paragraph would hit such a bound; here both texts around the
  // elements must survive.
  for (int i = 0; i < 2'000'000; ++i) many += "<a/>";
  EXPECT_EQ(read_docx(docx("<w:p><w:r><w:t>start</w:t>" + many + "<w:t> end</w:t></w:r></w:p>")), "start end\n\n");
}

std::string slide(const std::string& text) {
  return "<p:sld xmlns:a=\"a\" xmlns:p=\"p\"><a:p><a:r><a:t>" + text + "</a:t></a:r></a:p></p:sld>";
}

TEST(Pptx, SlidesInNumberOrderWithNotes) {
  // The parts are stored out of order, and sorting by name would put slide10 before slide3. The
  // output counts positions, not part numbers, so slides 1, 3 and 10 appear as 1, 2 and 3. Without
  // relationships, notes are matched by number, and blank notes produce no [Notes] section.
  const std::string deck = make_zip({
      {"ppt/slides/slide3.xml", slide("third")},
      {"ppt/slides/slide1.xml",
       "<p:sld xmlns:a=\"a\" xmlns:p=\"p\"><a:p><a:t>one</a:t><a:br/><a:t>two</a:t></a:p></p:sld>"},
      {"ppt/slides/slide10.xml", "<p:sld/>"},
      {"ppt/notesSlides/notesSlide3.xml", slide("speak")},
      {"ppt/notesSlides/notesSlide10.xml", slide("  ")},
  });
  EXPECT_EQ(read_pptx(deck),
            "[PPTX: 3 slides]\n\n--- Slide 1 ---\none\ntwo\n\n--- Slide 2 ---\nthird\n\n[Notes]\nspeak\n\n"
            "--- Slide 3 ---\n[No extractable text]\n\n");
  EXPECT_EQ(error_of([] {
              read_pptx(make_zip({{"ppt/presentation.xml", "<p/>"}}));
            }),
            "No slides found in ppt/slides.");
  EXPECT_EQ(error_of([] {
              read_pptx(make_zip({{"ppt/slides/slide1.xml", "<!DOCTYPE x><x/>"}}));
            }),
            "DOCTYPE declarations are not allowed in OOXML parts.");
  EXPECT_TRUE(error_of([] {
                read_pptx(make_zip({{"ppt/slides/slide1.xml", "<a><b></a>"}}));
              }).starts_with("Failed to parse slide XML: "));
}

TEST(Pptx, ReadingStopsOnceTheOutputPassesTheLimit) {
  Entries entries;
  // One slide of 500,000 characters already exceeds the 400,000 shown, so the cut falls inside
  // slide 1 and the heading of slide 2 must not appear. The six together hold 3,000,000
  // characters.
  for (int i = 1; i <= 6; ++i)
    entries.push_back({fmt::format("ppt/slides/slide{}.xml", i), slide(std::string(500'000, 's'))});
  const std::string text = read_pptx(make_zip(entries));
  constexpr std::string_view marker = "\n[truncated: presentation text exceeds the read limit]\n";
  EXPECT_TRUE(text.ends_with(marker));
  EXPECT_EQ(text.size(), kMaxOutputChars + marker.size());
  EXPECT_EQ(text.find("--- Slide 2 ---"), std::string::npos);
}

TEST(Pptx, OrderFromTheSlideListAndNotesThroughRelationships) {
  const std::string rels_ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  // Puts a layout relationship ahead of the notes one, so the reader has to choose by type; taking
  // the first entry would lead to the wrong part.
  const auto notes_rel = [&](const std::string& target) {
    return "<Relationships><Relationship Id=\"rId1\" Type=\"" + rels_ns +
           "/slideLayout\" Target=\"../slideLayouts/l.xml\"/>"
           "<Relationship Id=\"rId2\" Type=\"" +
           rels_ns + "/notesSlide\" Target=\"" + target + "\"/></Relationships>";
  };
  // Notes as a presentation program writes them: the slide image, the notes, the slide number.
  const auto notes = [](const std::string& text) {
    // Only the body placeholder holds text worth showing. The 7 in the slide number placeholder
    // must never reach the output, and with an empty text it is the only text left in these notes.
    return "<p:notes xmlns:a=\"a\" xmlns:p=\"p\"><p:sp><p:nvSpPr><p:nvPr><p:ph type=\"sldImg\"/></p:nvPr></p:nvSpPr></p:sp>"
           "<p:sp><p:nvSpPr><p:nvPr><p:ph type=\"body\"/></p:nvPr></p:nvSpPr><p:txBody><a:p><a:r><a:t>" +
           text +
           "</a:t></a:r></a:p></p:txBody></p:sp><p:sp><p:nvSpPr><p:nvPr><p:ph type=\"sldNum\"/></p:nvPr></p:nvSpPr>"
           "<p:txBody><a:p><a:fld type=\"slidenum\"><a:t>7</a:t></a:fld></a:p></p:txBody></p:sp></p:notes>";
  };
  // The list order rId9, rId7, rId8 resolves to slide3, slide1, slide2, through targets both
  // relative to ppt and absolute. Slide 4 is in no list and goes last.
  const std::string deck = make_zip({
      {"ppt/presentation.xml",
       "<p:presentation xmlns:p=\"p\" xmlns:r=\"r\"><p:sldIdLst><p:sldId id=\"256\" r:id=\"rId9\"/>"
       "<p:sldId id=\"257\" r:id=\"rId7\"/><p:sldId id=\"258\" r:id=\"rId8\"/></p:sldIdLst></p:presentation>"},
      {"ppt/_rels/presentation.xml.rels",
       "<Relationships><Relationship Id=\"rId7\" Target=\"slides/slide1.xml\"/>"
       "<Relationship Id=\"rId8\" Target=\"/ppt/slides/slide2.xml\"/>"
       "<Relationship Id=\"rId9\" Target=\"slides/slide3.xml\"/></Relationships>"},
      {"ppt/slides/slide1.xml", slide("first made")},
      {"ppt/slides/slide2.xml", slide("second made")},
      {"ppt/slides/slide3.xml", slide("shown first")},
      {"ppt/slides/slide4.xml", slide("not listed")},
      // Slide 3's notes are notesSlide1; slide 1 has relationships but no notes; slide 2 has notes
      // holding only the number.
      {"ppt/slides/_rels/slide3.xml.rels", notes_rel("../notesSlides/notesSlide1.xml")},
      {"ppt/slides/_rels/slide1.xml.rels", "<Relationships/>"},
      {"ppt/slides/_rels/slide2.xml.rels", notes_rel("../notesSlides/notesSlide2.xml")},
      {"ppt/notesSlides/notesSlide1.xml", notes("for the opening")},
      {"ppt/notesSlides/notesSlide2.xml", notes("")},
      {"ppt/notesSlides/notesSlide4.xml", notes("by number")},
  });
  // Slide1 must not receive notesSlide1 by number: it has a relationship part, and those notes
  // belong to slide3. Only slide4, which has no relationship part, falls back to matching by
  // number.
  EXPECT_EQ(read_pptx(deck),
            "[PPTX: 4 slides]\n\n--- Slide 1 ---\nshown first\n\n[Notes]\nfor the opening\n\n"
            "--- Slide 2 ---\nfirst made\n\n--- Slide 3 ---\nsecond made\n\n"
            "--- Slide 4 ---\nnot listed\n\n[Notes]\nby number\n\n");
}

// A workbook with shared strings, a date style, a formula and a second sheet.
std::string workbook(const std::string& sheet1_cells, bool date1904 = false) {
  // A cell's s attribute is an index into cellXfs, which in turn names a number format: 1 leads to
  // built-in date format 14, 2 to a custom date and time, 3 to a format whose d is quoted text and
  // so makes no date. Shared string 1 joins its runs but leaves out the phonetic rPh text.
  return make_zip({
      {"xl/workbook.xml",
       std::string("<workbook xmlns:r=\"r\">") + (date1904 ? "<workbookPr date1904=\"1\"/>" : "") +
           "<sheets><sheet name=\"Data\" r:id=\"rId1\"/><sheet name=\"Other\" r:id=\"rId2\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/>"
       "<Relationship Id=\"rId2\" Target=\"/xl/worksheets/sheet2.xml\"/></Relationships>"},
      {"xl/sharedStrings.xml",
       "<sst><si><t>name</t></si><si><r><t>rich </t></r><r><t>text</t></r><rPh><t>skip</t></rPh></si>"
       "<si><t>a\tb\nc</t></si></sst>"},
      {"xl/styles.xml",
       "<styleSheet><numFmts><numFmt numFmtId=\"164\" formatCode=\"yyyy-mm-dd hh:mm\"/>"
       "<numFmt numFmtId=\"165\" formatCode=\"&quot;d&quot;0.00\"/></numFmts>"
       "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/><xf numFmtId=\"165\"/></cellXfs>"
       "</styleSheet>"},
      {"xl/worksheets/sheet1.xml", "<worksheet><sheetData>" + sheet1_cells + "</sheetData></worksheet>"},
      {"xl/worksheets/sheet2.xml", "<worksheet><sheetData/></worksheet>"},
  });
}

TEST(Xlsx, OneLongSharedStringInManyCellsShowsItsFirst500Characters) {
  const std::string long_text = std::string(3'000'000, 'x') + "tail";
  std::string rows;
  // Every cell points at shared string 0. Copying its three million characters into 200 cells
  // would take about 600 MB, so the shortening has to happen before the text is multiplied.
  for (int r = 1; r <= 200; ++r) rows += fmt::format("<row r=\"{0}\"><c r=\"A{0}\" t=\"s\"><v>0</v></c></row>", r);
  const std::string book = make_zip({
      {"xl/workbook.xml", "<workbook xmlns:r=\"r\"><sheets><sheet name=\"S\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
      {"xl/sharedStrings.xml", "<sst><si><t>" + long_text + "</t></si></sst>"},
      {"xl/worksheets/sheet1.xml", "<worksheet><sheetData>" + rows + "</sheetData></worksheet>"},
  });
  const std::string text = read_xlsx(book, std::nullopt, std::string("A1:A200"), false);
  const std::string shown = "\t" + std::string(500, 'x') + "\u2026\n";
  EXPECT_NE(text.find("1" + shown), std::string::npos);
  EXPECT_NE(text.find("200" + shown), std::string::npos);
  EXPECT_EQ(text.find("tail"), std::string::npos);
}

TEST(Xlsx, ValuesDatesFormulasAndWindow) {
  const std::string cells =
      "<row r=\"2\"><c r=\"B2\" t=\"s\"><v>0</v></c><c r=\"C2\" t=\"s\"><v>1</v></c><c r=\"D2\" t=\"s\"><v>2</v></c></row>"
      "<row r=\"3\"><c r=\"B3\"><v>3.0</v></c><c r=\"C3\"><v>0.1</v></c><c r=\"D3\"><f>B3*2</f><v>6</v></c>"
      "<c r=\"E3\" t=\"b\"><v>1</v></c><c r=\"F3\" t=\"e\"><v>#DIV/0!</v></c></row>"
      "<row r=\"4\"><c r=\"B4\" s=\"1\"><v>45000</v></c><c r=\"C4\" s=\"2\"><v>45000.5</v></c>"
      "<c r=\"D4\" s=\"2\"><v>45000.0000115741</v></c><c r=\"E4\" s=\"3\"><v>2.5</v></c>"
      "<c r=\"F4\" t=\"inlineStr\"><is><t>inline</t></is></c><c r=\"G4\" s=\"1\"><v>1</v></c></row>"
      // Neither a dangling shared string nor an empty value widens the used area, in the window or not.
      "<row r=\"5\"><c r=\"H5\" t=\"s\"><v>99</v></c><c r=\"I5\"><v></v></c></row>";
  const std::string book = workbook(cells);
  // With neither sheet nor range given, the first sheet is previewed from A1, so column A and row
  // 1 show up empty although the used area starts at B2. The fraction 0.0000115741 of a day is one
  // second, and serial 1 is the first day of 1900.
  EXPECT_EQ(read_xlsx(book, std::nullopt, std::nullopt, false),
            "[XLSX: 2 sheets: Data, Other]\n\n--- Sheet \"Data\": A1:G4, used B2:G4 ---\n"
            "(preview only; pass \"sheet\" to choose a sheet and \"range\" to page)\n\n"
            "row\tA\tB\tC\tD\tE\tF\tG\n1\t\t\t\t\t\t\t\n2\t\tname\trich text\ta b c\t\t\t\n"
            "3\t\t3\t0.1\t6\ttrue\t#DIV/0!\t\n4\t\t2023-03-15\t2023-03-15 12:00:00\t2023-03-15 00:00:01\t2.5\tinline\t"
            "1900-01-01\n");
  // The range is accepted in lower case and with spaces around it. With formulas on, D3 shows its
  // formula while C3, which has none, still shows its value.
  EXPECT_EQ(read_xlsx(book, std::string("Data"), std::string(" c3:d3 "), true),
            "[XLSX: 2 sheets: Data, Other]\n\n--- Sheet \"Data\": C3:D3, used B2:G4 ---\n"
            "(formulas shown where present)\n\nrow\tC\tD\n3\t0.1\t=B3*2\n");
  EXPECT_EQ(read_xlsx(book, std::string("Other"), std::nullopt, false),
            "[XLSX: 2 sheets: Data, Other]\n\nSheet \"Other\": empty.");
  // An explicit range on an empty sheet yields a blank grid instead of the short "empty" message.
  EXPECT_EQ(read_xlsx(book, std::string("Other"), std::string("A1:B1"), false),
            "[XLSX: 2 sheets: Data, Other]\n\n--- Sheet \"Other\": A1:B1, used empty ---\n\nrow\tA\tB\n1\t\t\n");
  // The 1904 date system counts from 0, so serial 0 is already its first day.
  EXPECT_TRUE(read_xlsx(workbook("<row r=\"1\"><c r=\"A1\" s=\"1\"><v>0</v></c></row>", true), std::nullopt,
                        std::nullopt, false)
                  .ends_with("row\tA\n1\t1904-01-01\n"));
}

TEST(Xlsx, RangeAndSheetErrors) {
  const std::string book = workbook("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>");
  // The range is split at the first colon, which is why the third-part error quotes "C3:E5". The
  // sheet ends at column XFD and row 1048576, and the entries just beyond must fail. CV is column
  // 100 (3 × 26 + 22) and CW is 101, so the last two cases sit exactly on the window limits.
  const std::pair<std::string, std::string> ranges[] = {
      {"A1 : C3", "Invalid row number in \"A1 \"."},
      {"A1:C3:E5", "Invalid row number in \"C3:E5\"."},
      {"A:C", "Invalid cell reference \"A\"; expected A1 style (e.g. A1:F40)."},
      {"$A$1", "Invalid cell reference \"$A$1\"; expected A1 style (e.g. A1:F40)."},
      {"A0", "\"A0\" uses a 0 row; rows start at 1."},
      {"XFE1", "\"XFE1\" is outside the Excel sheet bounds."},
      {"A1048577", "\"A1048577\" is outside the Excel sheet bounds."},
      {"C3:A1", "Range \"C3:A1\" ends before it starts; use the form A1:F40."},
      {"A1:A201", "Requested range is 201 rows × 1 columns; the limit is 200 × 100. Narrow the range."},
      {"A1:CW1", "Requested range is 1 rows × 101 columns; the limit is 200 × 100. Narrow the range."},
      {"A1:A200", "<no error>"},
      {"A1:CV1", "<no error>"},
  };
  for (const auto& [range, want] : ranges) {
    EXPECT_EQ(error_of([&] { read_xlsx(book, std::nullopt, range, false); }), want) << range;
  }
  // Sheet names are matched with regard to case, and the error lists the existing names to choose
  // from.
  EXPECT_EQ(error_of([&] { read_xlsx(book, std::string("data"), std::nullopt, false); }),
            "Sheet \"data\" not found. Sheets: Data, Other");
  EXPECT_TRUE(error_of([] {
                read_xlsx(make_zip({{"x", ""}}), std::nullopt, std::nullopt, false);
              }).starts_with("Failed to open spreadsheet: "));
}

// A workbook of one sheet, its cells styled by the given number formats (custom ids from 164),
// with cellXfs naming built-in or custom formats by id.
std::string styled_book(const std::vector<std::string>& custom, const std::vector<int>& xf_format_ids,
                        const std::string& rows) {
  std::string styles = "<styleSheet><numFmts>";
  // The n-th custom format gets id 164 + n, counting from 0. The code lands in an attribute
  // unescaped, so a format containing quotes or ampersands must be passed in already escaped.
  for (size_t i = 0; i < custom.size(); ++i) {
    styles += "<numFmt numFmtId=\"" + std::to_string(164 + i) + "\" formatCode=\"" + custom[i] + "\"/>";
  }
  styles += "</numFmts><cellXfs>";
  for (const int id : xf_format_ids) styles += "<xf numFmtId=\"" + std::to_string(id) + "\"/>";
  styles += "</cellXfs></styleSheet>";
  return make_zip({
      {"xl/workbook.xml", "<workbook xmlns:r=\"r\"><sheets><sheet name=\"S\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
      {"xl/styles.xml", styles},
      {"xl/worksheets/sheet1.xml", "<worksheet><sheetData>" + rows + "</sheetData></worksheet>"},
  });
}

TEST(Xlsx, TimesAndDurationsShowAsTheirFormatShowsThem) {
  struct Case {
    const char* format;  // custom format code, or "" for the built-in id
    int builtin;
    const char* value;
    const char* shown;
  };
  // Bracketed units count past their usual range: 1.5 days are 36 hours, 0.0625 days are 90
  // minutes, 0.001 days are 86.4 seconds, shown as 86. Plain units are times of day. 0.99998842
  // days are 86,398.9995 seconds and must show 23:59:59, so the value is rounded to the second and
  // not cut off.
  const Case cases[] = {
      {"h:mm:ss", 0, "0.375", "09:00:00"},
      {"hh:mm", 0, "0.75", "18:00"},
      {"h:mm AM/PM", 0, "0.5625", "1:30 PM"},
      {"h:mm:ss AM/PM", 0, "0.0000115741", "12:00:01 AM"},
      {"[h]:mm:ss", 0, "1.5", "36:00:00"},
      {"[h]:mm", 0, "2.0208333333", "48:30"},
      {"[mm]:ss", 0, "0.0625", "90:00"},
      {"[ss]", 0, "0.001", "86"},
      {"[h]:mm:ss", 0, "-0.25", "-6:00:00"},
      {"[Red]0.00", 0, "0.25", "0.25"},  // a colour in brackets is no duration
      {"yyyy-mm-dd hh:mm", 0, "45000.375", "2023-03-15 09:00:00"},
      {"", 20, "0.375", "09:00"},
      {"", 21, "0.99998842", "23:59:59"},
      {"", 18, "0", "12:00 AM"},
      {"", 46, "1.25", "30:00:00"},
  };
  for (const Case& c : cases) {
    // An empty format string means the case tests a built-in id, and then no custom format is
    // defined. Otherwise the sole custom format has id 164. Either way it is the second cellXfs
    // entry, which the cell selects with s="1".
    const std::vector<std::string> custom = *c.format ? std::vector<std::string>{c.format} : std::vector<std::string>{};
    const std::string book =
        styled_book(custom, {0, *c.format ? 164 : c.builtin},
                    std::string("<row r=\"1\"><c r=\"A1\" s=\"1\"><v>") + c.value + "</v></c></row>");
    EXPECT_TRUE(read_xlsx(book, std::nullopt, std::nullopt, false).ends_with(std::string("1\t") + c.shown + "\n"))
        << c.format << c.builtin << ": " << read_xlsx(book, std::nullopt, std::nullopt, false);
  }
}

TEST(Xlsx, OneElementBeyondTheTreeBoundIsRefused) {
  // A single row of a million empty cells would be one tree of a million nodes.
  std::string row = "<row r=\"1\">";
  row.reserve(4'200'000);
  // One cell more than the bound of 1,000,000, all within one row. A row is held as a whole,
  // unlike the paragraph content in the Docx test above, so here the size is refused.
  for (int i = 0; i < 1'000'001; ++i) row += "<c/>";
  row += "</row>";
  EXPECT_EQ(error_of([&] { read_xlsx(styled_book({}, {0}, row), std::nullopt, std::nullopt, false); }),
            "Failed to read sheet \"S\": an element holds more than 1000000 elements and attributes");
}

// Parts many times larger than one piece of the stream: rows, shared strings with rich-text runs
// and multi-byte characters are cut at every kind of place and still read whole.
TEST(Xlsx, LargePartsReadAcrossPieces) {
  std::string strings = "<sst>";
  // Each string differs by its number, so a wrong index or a lost run shows up in the comparison;
  // the phonetic text must again be skipped.
  for (int i = 0; i < 3000; ++i) {
    strings += "<si><r><rPr><b/></rPr><t>\u00e4" + std::to_string(i) +
               "</t></r><r><t xml:space=\"preserve\"> \u2013 \u20ac" + std::to_string(i) +
               "</t></r><rPh><t>skip</t></rPh></si>";
  }
  strings += "</sst>";
  std::string rows;
  // Row r uses string r % 3000, so row 3000 wraps round to string 0. The x run of r % 37
  // characters varies the row length, which shifts where the piece boundaries fall.
  for (int r = 1; r <= 4000; ++r) {
    const std::string n = std::to_string(r);
    rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"s\"><v>" + std::to_string(r % 3000) + "</v></c><c r=\"B" + n +
            "\"><v>" + n + ".5</v></c><c r=\"C" + n + "\" t=\"inlineStr\"><is><t>" + std::string(r % 37, 'x') +
            "&amp;</t></is></c></row>";
  }
  const auto book = [&](const std::string& sheet) {
    return make_zip({
        {"xl/workbook.xml", "<workbook xmlns:r=\"r\"><sheets><sheet name=\"Data\" r:id=\"rId1\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
        {"xl/sharedStrings.xml", strings},
        {"xl/worksheets/sheet1.xml", sheet},
    });
  };
  // Guards the premise of the test: with smaller parts the reads below would pass without crossing
  // many pieces.
  ASSERT_GT(strings.size(), 200'000u);
  ASSERT_GT(rows.size(), 400'000u);
  const std::string whole = book("<worksheet><sheetData>" + rows + "</sheetData></worksheet>");
  // The window lies around the wrap of the string index: rows 2999, 3000 and 3001 show strings
  // 2999, 0 and 1, with 2, 3 and 4 x characters.
  EXPECT_EQ(read_xlsx(whole, std::string("Data"), std::string("A2999:C3001"), false),
            "[XLSX: 1 sheets: Data]\n\n--- Sheet \"Data\": A2999:C3001, used A1:C4000 ---\n\nrow\tA\tB\tC\n"
            "2999\t\u00e42999 \u2013 \u20ac2999\t2999.5\t" +
                std::string(2999 % 37, 'x') +
                "&\n"
                "3000\t\u00e40 \u2013 \u20ac0\t3000.5\t" +
                std::string(3000 % 37, 'x') +
                "&\n"
                "3001\t\u00e41 \u2013 \u20ac1\t3001.5\t" +
                std::string(3001 % 37, 'x') + "&\n");

  // The reader's failures at the end of a part still come before a parse failure at its start.
  const std::string broken = "<worksheet><sheetData></worksheet>" + rows;
  // The mismatched tag comes at the very start and the bad byte after more than 400,000 bytes of
  // rows, yet the UTF-8 error must win. The reader therefore has to read the part to its end
  // before reporting a parse failure.
  EXPECT_EQ(error_of([&] { read_xlsx(book(broken + "\xff"), std::nullopt, std::nullopt, false); }),
            "Failed to read sheet \"Data\": Part \"xl/worksheets/sheet1.xml\" is not valid UTF-8.");
  EXPECT_EQ(error_of([&] { read_xlsx(book(broken + "<!DOCTYPE x>"), std::nullopt, std::nullopt, false); }),
            "Failed to read sheet \"Data\": DOCTYPE declarations are not allowed in OOXML parts.");
  EXPECT_TRUE(error_of([&] {
                read_xlsx(book(broken), std::nullopt, std::nullopt, false);
              }).starts_with("Failed to read sheet \"Data\": Start-end tags mismatch at offset "));
}

TEST(Xlsx, CellReferencesAndSanitising) {
  // Rows and columns count from 0 and the row comes first, both here and in the pair from
  // parse_cell_ref. Column letters have no zero digit: 25 is Z, 26 is AA, and 701 (26 + 26 × 26 -
  // 1) is ZZ.
  EXPECT_EQ(cell_ref(0, 0), "A1");
  EXPECT_EQ(cell_ref(0, 25), "Z1");
  EXPECT_EQ(cell_ref(0, 26), "AA1");
  EXPECT_EQ(cell_ref(9, 701), "ZZ10");
  EXPECT_EQ(parse_cell_ref("XFD1048576"), (std::pair<uint32_t, uint32_t>{1048575, 16383}));
  // The ellipsis is added after the 500 kept characters, not counted among them.
  EXPECT_EQ(sanitize_cell(std::string(600, 'x')), std::string(500, 'x') + "\u2026");
  // Tab, carriage return and line feed each become one space, so a CR LF pair leaves two; raw ones
  // would break the tab-separated rows.
  EXPECT_EQ(sanitize_cell("a\tb\r\nc"), "a b  c");
}

TEST(OfficeExtensions, ExactLowerCase) {
  // Extensions are expected without the dot and in lower case, so a caller must convert the case
  // first.
  EXPECT_TRUE(is_office_extension("pptm"));
  EXPECT_FALSE(is_office_extension("DOCX"));
  EXPECT_FALSE(is_legacy_office_extension("docx"));
  EXPECT_EQ(legacy_message("xls"),
            "Legacy binary Office format \".xls\" is not supported. Save it as .docx/.xlsx/.pptx (or convert with "
            "LibreOffice) and read again.");
}

}  // namespace
}  // namespace lumadrift::agent::office
