#include "agent-core/src/documents/pdf_text_pages.h"

#include <poppler/PDFDoc.h>
#include <poppler/Stream.h>
#include <poppler/TextOutputDev.h>
#include <poppler/goo/GooString.h>

#include <fmt/format.h>

#include "platform/base/error.h"
#include "platform/base/utf8.h"

namespace lumadrift::agent::pdf {
namespace {

void append_text(void* out, const char* text, int length) {
  static_cast<std::string*>(out)->append(text, static_cast<size_t>(length));
}

// The text device shared by the document's pages. A marked-content span that replaces its glyphs
// with another text (ActualText) and is never closed on its page would otherwise swallow the glyphs
// of the pages after it: such a span is dropped when the next page starts, as a device of the page's
// own would drop it with the page.
class DocumentTextDevice final : public TextOutputDev {
 public:
  explicit DocumentTextDevice(std::string& out) : TextOutputDev(&append_text, &out, false, 0, false, false) {}

  void startPage(int page, GfxState* state, XRef* xref) override {
    if (actual_text_open_) {
      static const GooString nothing;
      TextOutputDev::beginActualText(state, &nothing);  // a span of no text, ended at once: nothing is added
      TextOutputDev::endActualText(state);
      actual_text_open_ = false;
    }
    TextOutputDev::startPage(page, state, xref);
  }

  void beginActualText(GfxState* state, const GooString* text) override {
    actual_text_open_ = true;
    TextOutputDev::beginActualText(state, text);
  }

  void endActualText(GfxState* state) override {
    actual_text_open_ = false;
    TextOutputDev::endActualText(state);
  }

 private:
  bool actual_text_open_ = false;
};

}  // namespace

struct PdfTextPages::State {
  std::unique_ptr<PDFDoc> doc;
  std::string page;  // the device writes each page's text here
  std::unique_ptr<DocumentTextDevice> device;
};

PdfTextPages::PdfTextPages(std::string_view bytes) : state_(std::make_unique<State>()) {
  // The document owns the stream; the stream reads the caller's bytes without copying them.
  state_->doc =
      std::make_unique<PDFDoc>(new MemStream(bytes.data(), 0, static_cast<Goffset>(bytes.size()), Object(objNull)));
  if (!state_->doc->isOk()) throw Error("the PDF text extractor could not load the document");
  state_->device = std::make_unique<DocumentTextDevice>(state_->page);
  if (!state_->device->isOk()) throw Error("the PDF text extractor could not start");
}

PdfTextPages::~PdfTextPages() = default;

int PdfTextPages::pages() const { return state_->doc->getNumPages(); }

std::string PdfTextPages::text(int index) {
  if (index < 0 || index >= pages() || state_->doc->getPage(index + 1) == nullptr) {
    throw Error(fmt::format("cannot open page {}", index + 1));
  }
  state_->page.clear();
  state_->doc->displayPage(state_->device.get(), index + 1, 72, 72, 0, false, true, false);
  std::string out = std::move(state_->page);
  // The text goes on as UTF-8: a page is cut at a malformed sequence, should the library write one.
  const size_t bad = utf8::first_invalid(out);
  if (bad != std::string::npos) out.resize(bad);
  return out;
}

}  // namespace lumadrift::agent::pdf
