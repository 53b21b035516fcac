#pragma once
// PDF text: the whole document or chosen pages, NFKC-normalised. A file the strict reader refuses
// is repaired in memory by the tolerant reader first; an empty user password is removed. What a
// hostile file can cost is bounded by a page limit, an output limit and a time limit. Pure
// functions; failures throw Error with one message text.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lumadrift::agent::pdf {

inline constexpr uint64_t kMaxPages = 10'000;
inline constexpr size_t kMaxTextBytes = 64ull * 1024 * 1024;
inline constexpr int kTimeLimitSeconds = 60;

struct PdfPageText {
  uint64_t page = 0;
  std::string text;
};

struct PdfPages {
  std::vector<PdfPageText> pages;
  uint64_t page_count = 0;
};

struct PdfDocumentText {
  std::string text;
  uint64_t page_count = 0;
};

std::string extract_pdf_text(std::string_view bytes);
// The text of every page, or of the pages up to the first one that takes the text past
// `stop_after_bytes` (a preview that shows only so much), with the document's page count either way.
PdfDocumentText extract_pdf_text_document(std::string_view bytes, size_t stop_after_bytes = SIZE_MAX);
PdfPages extract_pdf_pages(std::string_view bytes, const std::vector<uint64_t>& pages);

// Reads a small page of the program's own, so that a process about to read a document finds the
// libraries' lazy set-up (the reader's tables, its first page and font, the normaliser's data) done.
void warm_pdf_text();

// True when the bytes start with "%PDF-".
bool looks_like_pdf(std::string_view bytes);

}  // namespace lumadrift::agent::pdf
