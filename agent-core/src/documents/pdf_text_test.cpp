#include "agent-core/src/documents/pdf_text.h"

#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-page.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "agent-core/src/documents/pdf_images.h"
#include "agent-core/src/documents/pdf_page_tree.h"
#include "agent-core/src/testing/pdf_colour_fixture.h"
#include "agent-core/src/testing/pdf_fixture.h"
#include "platform/base/error.h"
#include "platform/base/testing/errors.h"

namespace lumadrift::agent::pdf {
namespace {

using testing::make_pdf;

using test_support::error_of;

std::string encrypted(const std::string& plain, const char* user_password) {
  QPDF pdf;
  pdf.processMemoryFile("plain.pdf", plain.data(), plain.size());
  QPDFWriter writer(pdf);
  writer.setOutputMemory();
  writer.setR6EncryptionParameters(user_password, "owner-secret", true, true, true, true, true, true, qpdf_r3p_full,
                                   true);
  writer.write();
  const std::unique_ptr<Buffer> buffer(writer.getBuffer());
  return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

TEST(PdfText, WholeDocumentAndPages) {
  const std::string file = make_pdf({"Alpha page", "Beta page", "Gamma page", "", "Epsilon page"});
  const PdfDocumentText whole = extract_pdf_text_document(file);
  EXPECT_EQ(whole.page_count, 5u);
  for (const char* word : {"Alpha", "Beta", "Gamma", "Epsilon"}) EXPECT_NE(whole.text.find(word), std::string::npos);

  const PdfPages some = extract_pdf_pages(file, {3, 1, 3, 4});
  EXPECT_EQ(some.page_count, 5u);
  ASSERT_EQ(some.pages.size(), 4u);
  EXPECT_EQ(some.pages[0].page, 3u);
  EXPECT_NE(some.pages[0].text.find("Gamma"), std::string::npos);
  EXPECT_NE(some.pages[1].text.find("Alpha"), std::string::npos);
  EXPECT_EQ(some.pages[2].page, 3u);
  // A page without a text layer is no error.
  EXPECT_EQ(some.pages[3].text.find_first_not_of(" \n\f"), std::string::npos);

  EXPECT_TRUE(extract_pdf_pages(file, {}).pages.empty());
  EXPECT_EQ(error_of([&] { extract_pdf_pages(file, {0}); }), "page 0 is out of range (document has 5 pages)");
  EXPECT_EQ(error_of([&] { extract_pdf_pages(file, {1, 6}); }), "page 6 is out of range (document has 5 pages)");
}

TEST(PdfText, DamagedFilesAreRepairedOrRefused) {
  // Cross-reference offsets that point nowhere: the strict load fails, the tolerant one rebuilds.
  std::string shifted = make_pdf({"Repaired text"});
  shifted.insert(9, std::string(40, '\n'));
  EXPECT_NE(extract_pdf_text(shifted).find("Repaired text"), std::string::npos);

  const std::string not_pdf = "this is no PDF at all";
  EXPECT_NE(error_of([&] { extract_pdf_text(not_pdf); }).find("; repair failed: "), std::string::npos);

  // A truncated file ends in an error or in the text that survived, never in a crash.
  const std::string whole = make_pdf({"Kept", "Lost"});
  const std::string truncated = whole.substr(0, whole.size() / 2);
  try {
    extract_pdf_text(truncated);
  } catch (const Error&) {
  }
}

TEST(PdfText, EmptyUserPasswordIsRemovedOtherwiseRefused) {
  const std::string plain = make_pdf({"Secret words"});
  EXPECT_NE(extract_pdf_text(encrypted(plain, "")).find("Secret words"), std::string::npos);
  EXPECT_TRUE(error_of([&] {
                extract_pdf_text(encrypted(plain, "user-pass"));
              }).starts_with("encrypted PDF requires a password: "));
}

TEST(PdfText, TextIsNfkcNormalised) {
  // Byte 0xAE of Helvetica's standard encoding is the fi ligature U+FB01.
  const std::string text = extract_pdf_text(make_pdf({"of\\256ce"}));
  EXPECT_NE(text.find("office"), std::string::npos) << text;
  EXPECT_EQ(text.find("\xEF\xAC\x81"), std::string::npos);

  // The document's text is its pages' normalised texts joined by line feeds.
  const std::string file = make_pdf({"of\\256ce one", "", "two of\\256ce", "three"});
  std::string joined;
  for (const PdfPageText& page : extract_pdf_pages(file, {1, 2, 3, 4}).pages) {
    joined += (joined.empty() && page.page == 1 ? "" : "\n") + page.text;
  }
  EXPECT_EQ(extract_pdf_text(file), joined);
}

// Two pages, the first opening a span whose glyphs stand for another text and never closing it.
std::string unclosed_actual_text_pdf() {
  const auto content = [](const std::string& ops) {
    return fmt::format("<< /Length {} >>\nstream\n{}\nendstream", ops.size(), ops);
  };
  const char* const page =
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> ";
  return testing::pdf_file({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [4 0 R 6 0 R] /Count 2 >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      std::string(page) + "/Contents 5 0 R >>",
      content("/Span << /ActualText (spoken form) >> BDC BT /F1 12 Tf 72 700 Td (first page) Tj ET"),
      std::string(page) + "/Contents 7 0 R >>",
      content("BT /F1 12 Tf 72 700 Td (second page) Tj ET"),
  });
}

// The text library's own page reader, a page at a time: what every page must read as.
std::vector<std::string> library_page_texts(const std::string& file) {
  const std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(file.data(), static_cast<int>(file.size())));
  std::vector<std::string> texts;
  for (int i = 0; i < doc->pages(); ++i) {
    const std::unique_ptr<poppler::page> page(doc->create_page(i));
    const poppler::byte_array text = page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
    texts.emplace_back(text.data(), text.size());
  }
  return texts;
}

// One text device reads the whole document, so what one page leaves behind in it (colour spaces
// kept for the next page, a span left open) must change no other page's text.
TEST(PdfText, EveryPageReadsAsTheLibrarysPageReaderReadsIt) {
  const struct {
    const char* name;
    std::string file;
  } cases[] = {
      {"colour manual", testing::colour_manual_pdf(6)},
      {"unclosed span", unclosed_actual_text_pdf()},
      {"plain pages", make_pdf({"One", "", "Three lines\nof text", "Four"})},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> expected = library_page_texts(c.file);
    std::vector<uint64_t> numbers;
    std::string joined;
    for (size_t i = 0; i < expected.size(); ++i) {
      numbers.push_back(i + 1);
      joined += (i > 0 ? "\n" : "") + expected[i];
    }
    const PdfPages pages = extract_pdf_pages(c.file, numbers);
    ASSERT_EQ(pages.pages.size(), expected.size()) << c.name;
    for (size_t i = 0; i < expected.size(); ++i)
      EXPECT_EQ(pages.pages[i].text, expected[i]) << c.name << " page " << i + 1;
    EXPECT_EQ(extract_pdf_text(c.file), joined) << c.name;
  }
  const std::string manual = extract_pdf_text(testing::colour_manual_pdf(6));
  EXPECT_NE(manual.find("Chapter 6 Setting up"), std::string::npos);
  EXPECT_NE(extract_pdf_text(unclosed_actual_text_pdf()).find("second page"), std::string::npos);
}

// The result's room is judged from the pages read so far; however the text is spread over the
// pages, the document's text is its pages' texts joined, and it keeps no room many times its size.
TEST(PdfText, UnevenPagesJoinWholeWithLittleRoomToSpare) {
  const auto lines = [](size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) {
      text +=
          (text.empty() ? "" : ") Tj 0 -14 Td (") + fmt::format("line {} of the page with some words to fill it", i);
    }
    return text;
  };
  const size_t n = 24;
  const struct {
    const char* name;
    std::function<size_t(size_t)> lines_on;
  } spreads[] = {
      {"all on the first page", [](size_t page) { return page == 0 ? 40 : 0; }},
      {"all on the last page", [&](size_t page) { return page == n - 1 ? 40 : 0; }},
      {"growing", [](size_t page) { return page + 1; }},
      {"shrinking", [&](size_t page) { return n - page; }},
      {"a short title page, then full pages", [](size_t page) { return page == 0 ? 1 : 40; }},
  };
  for (const auto& spread : spreads) {
    std::vector<std::string> texts;
    std::vector<uint64_t> numbers;
    for (size_t page = 0; page < n; ++page) {
      texts.push_back(lines(spread.lines_on(page)));
      numbers.push_back(page + 1);
    }
    const std::string file = make_pdf(texts);
    std::string joined;
    for (const PdfPageText& page : extract_pdf_pages(file, numbers).pages) {
      joined += (page.page == 1 ? "" : "\n") + page.text;
    }
    const std::string text = extract_pdf_text(file);
    EXPECT_EQ(text, joined) << spread.name;
    EXPECT_NE(text.find("line 0 of the page"), std::string::npos) << spread.name;
    EXPECT_LE(text.capacity(), 4 * text.size() + 64) << spread.name;
  }
}

// Page trees that cost the libraries far more than their size: a chain thousands of levels deep
// (their recursive walk overflows a thread's stack), one page listed a hundred thousand times (a
// page object built for every reference) and a tree that leads back into itself.
TEST(PdfText, HostilePageTreesAreRefusedBeforeAnyPageIsBuilt) {
  const auto deep = [](size_t levels) {
    std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>"};
    for (size_t i = 0; i < levels; ++i) {
      objects.push_back(fmt::format("<< /Type /Pages /Kids [{} 0 R] /Count 1 >>", objects.size() + 2));
    }
    objects.push_back("<< /Type /Page /MediaBox [0 0 612 792] >>");
    return testing::pdf_file(objects);
  };
  std::string repeated_kids;
  for (int i = 0; i < 100'000; ++i) repeated_kids += "3 0 R ";
  const struct {
    const char* name;
    std::string file;
    const char* error;
  } cases[] = {
      {"deep", deep(60'000), "PDF page tree is nested more than 256 levels deep"},
      {"repeated",
       testing::pdf_file({"<< /Type /Catalog /Pages 2 0 R >>",
                          "<< /Type /Pages /Kids [" + repeated_kids + "] /Count 100000 >>",
                          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"}),
       "PDF page tree lists object 3 0 R more than once (a repeated page or a loop)"},
      {"loop",
       testing::pdf_file({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                          "<< /Type /Pages /Parent 2 0 R /Kids [2 0 R] /Count 1 >>"}),
       "PDF page tree lists object 2 0 R more than once (a repeated page or a loop)"},
  };
  for (const auto& c : cases) {
    // On a thread of its own, as the tools and commands read files: its stack is no larger.
    std::string text, pages, images;
    std::thread reader([&] {
      text = error_of([&] { extract_pdf_text(c.file); });
      pages = error_of([&] { extract_pdf_pages(c.file, {1}); });
      images = error_of([&] { extract_page_images(c.file, 1); });
    });
    reader.join();
    EXPECT_NE(text.find(c.error), std::string::npos) << c.name << ": " << text;
    EXPECT_NE(pages.find(c.error), std::string::npos) << c.name << ": " << pages;
    EXPECT_NE(images.find(c.error), std::string::npos) << c.name << ": " << images;
  }
  // A tree as deep as the limit still reads.
  EXPECT_EQ(extract_pdf_text_document(deep(kMaxPageTreeDepth - 1)).page_count, 1u);
}

}  // namespace
}  // namespace lumadrift::agent::pdf
