#pragma once
// The text layer of a loaded PDF, page by page, in the text library's reading order (neither raw
// content order nor physical layout), each page's text followed by a form feed.
//
// One text device serves every page of the document. The library keeps what it derives from a
// document's colour spaces (ICC colour transforms among them) with the device, so a device per page
// would build them again on every page of a document that uses them throughout; text needs none of
// them.

#include <memory>
#include <string>
#include <string_view>

namespace lumadrift::agent::pdf {

class PdfTextPages {
 public:
  // `bytes` must outlive the reader: the document reads them in place. Throws Error when the text
  // library cannot load the document.
  explicit PdfTextPages(std::string_view bytes);
  ~PdfTextPages();
  PdfTextPages(const PdfTextPages&) = delete;
  PdfTextPages& operator=(const PdfTextPages&) = delete;

  int pages() const;
  // The UTF-8 text of page `index` (0-based): its valid UTF-8 part, up to the first byte that is not.
  // Throws Error when the page cannot be opened.
  std::string text(int index);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace lumadrift::agent::pdf
