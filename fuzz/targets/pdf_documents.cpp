// links: ld_agent
// A PDF the user attached or a tool read: its text (whole and by page) and the images of its first
// pages, through the entries the document tools call. Every failure must be the readers' own error.
// A 727-byte page whose content stream inflates into some 230,000 malformed operators keeps the
// extractor busy for most of a second (six under the sanitizer), and the sanitizer's own books on
// its allocations come near 512 MB: the extractor's time limit, not a second, bounds a document.
// fuzz options: -timeout=20 -rss_limit_mb=1024
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

#include "agent-core/src/documents/pdf_images.h"
#include "agent-core/src/documents/pdf_text.h"

namespace pdf = lumadrift::agent::pdf;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    (void)pdf::extract_pdf_text_document(bytes);
  } catch (const lumadrift::Error&) {
  }
  try {
    (void)pdf::extract_pdf_pages(bytes, {1, 2, 7});
  } catch (const lumadrift::Error&) {
  }
  for (uint64_t page : {1, 2}) {
    try {
      (void)pdf::extract_page_images(bytes, page);
    } catch (const lumadrift::Error&) {
    }
  }
  return 0;
}
