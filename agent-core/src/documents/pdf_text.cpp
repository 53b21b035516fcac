#include "agent-core/src/documents/pdf_text.h"

// qpdf's handles are std::shared_ptr throughout; its old PointerHolder type is not used.
#define POINTERHOLDER_TRANSITION 4

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>
#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "agent-core/src/documents/pdf_page_tree.h"
#include "agent-core/src/documents/pdf_text_pages.h"
#include "agent-core/src/documents/progress.h"
#include "platform/base/error.h"

namespace lumadrift::agent::pdf {
namespace {

// A valid PDF of one page drawing `content` (empty: a blank page) in the standard font F1.
std::string one_page_pdf(std::string_view content) {
  const std::string objects[] = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
      fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  std::string out = "%PDF-1.4\n";
  std::string xref = fmt::format("xref\n0 {}\n0000000000 65535 f \n", std::size(objects) + 1);
  for (size_t i = 0; i < std::size(objects); ++i) {
    xref += fmt::format("{:010} 00000 n \n", out.size());
    out += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
  }
  const size_t at = out.size();
  return out + xref +
         fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", std::size(objects) + 1, at);
}

// Silences the extractor's messages and keeps its global tables (glyph names, encodings, character
// maps: 0.4 MB in some 4,700 blocks) for the life of the process. The library's C++ layer builds them
// when its first document opens and frees them when its last one closes, so without a document kept
// open every extraction built them anew; the text reader (pdf_text_pages.h) reads through the
// library's core, which needs them to exist.
void start_poppler() {
  static std::once_flag once;
  std::call_once(once, [] {
    poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
    static const std::string empty = one_page_pdf({});
    static const std::unique_ptr<poppler::document> kept(
        poppler::document::load_from_raw_data(empty.data(), static_cast<int>(empty.size())));
  });
}

// A document ready for text extraction: unencrypted bytes the text extractor can load, either the
// caller's own (not copied) or a rewritten copy.
struct Loaded {
  std::optional<std::string> rewritten;
  uint64_t page_count = 0;

  std::string_view bytes(std::string_view input) const { return rewritten ? std::string_view(*rewritten) : input; }
};

std::unique_ptr<QPDF> strict_load(std::string_view bytes, bool recover) {
  auto pdf = std::make_unique<QPDF>();
  pdf->setSuppressWarnings(true);
  pdf->setAttemptRecovery(recover);
  pdf->processMemoryFile("document.pdf", bytes.data(), bytes.size(), "");
  return pdf;
}

std::string write_plain(QPDF& pdf) {
  QPDFWriter writer(pdf);
  writer.setOutputMemory();
  writer.setPreserveEncryption(false);
  writer.write();
  const std::unique_ptr<Buffer> buffer(writer.getBuffer());
  return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

bool is_password_error(const QPDFExc& e) { return e.getErrorCode() == qpdf_e_password; }

Loaded load_document(std::string_view bytes) {
  std::unique_ptr<QPDF> pdf;
  std::string repaired;
  try {
    pdf = strict_load(bytes, false);
  } catch (const QPDFExc& e) {
    if (is_password_error(e)) throw Error(fmt::format("encrypted PDF requires a password: {}", e.what()));
    const std::string first = e.what();
    try {
      auto tolerant = strict_load(bytes, true);
      checked_page_count(*tolerant);  // the writer walks the page tree
      QPDFObjectHandle trailer = tolerant->getTrailer();
      trailer.removeKey("/Prev");
      trailer.removeKey("/XRefStm");
      repaired = write_plain(*tolerant);
    } catch (const QPDFExc& e2) {
      if (is_password_error(e2)) throw Error(fmt::format("encrypted PDF requires a password: {}", e2.what()));
      throw Error(fmt::format("{}; repair failed: {}", first, e2.what()));
    } catch (const std::exception& e2) {
      throw Error(fmt::format("{}; repair failed: {}", first, e2.what()));
    }
    try {
      pdf = strict_load(repaired, false);
    } catch (const std::exception& e3) {
      throw Error(fmt::format("{}; repaired load failed: {}", first, e3.what()));
    }
  } catch (const std::exception& e) {
    throw Error(e.what());
  }
  Loaded out;
  out.page_count = checked_page_count(*pdf);
  try {
    if (pdf->isEncrypted()) {
      out.rewritten = write_plain(*pdf);
    } else if (!repaired.empty()) {
      out.rewritten = std::move(repaired);
    }
  } catch (const std::exception& e) {
    throw Error(e.what());
  }
  return out;
}

// Appends the NFKC form of the UTF-8 `text` to `out`, normalised as UTF-8 with no UTF-16 copy of
// it; text the normaliser cannot take is appended as it is.
void append_nfkc(std::string_view text, std::string& out) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFKCInstance(status);
  if (U_SUCCESS(status)) {
    const size_t at = out.size();
    icu::StringByteSink<std::string> sink(&out);
    normalizer->normalizeUTF8(0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr,
                              status);
    if (U_SUCCESS(status)) return;
    out.resize(at);
  }
  out.append(text);
}

// The NFKC form of one page's text in a block of its own length. Most text is its own normal form,
// so room for the input is usually exact; a page whose length changed is copied once to drop the
// spare room, which a caller keeping many pages would otherwise hold for each.
std::string nfkc_page(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_nfkc(text, out);
  if (out.capacity() > out.size()) out.shrink_to_fit();
  return out;
}

// Makes room in `text` for `needed` bytes, judging the rest of the document from its pages so far.
// Most documents' pages carry like amounts of text, so the result moves once, early and while it is
// small, into a block near its final size; a doubling string holds up to twice the text at the end
// and three times while it moves. When the judgement falls short the room still grows by an eighth
// at least, so the moves stay few. Room beyond the output limit is never judged.
void make_room(std::string& text, size_t needed, size_t pages_done, size_t page_count) {
  if (needed <= text.capacity()) return;
  const size_t projected = std::min(needed * page_count / pages_done, std::max(needed, kMaxTextBytes));
  // A fresh string, since `reserve` on a non-empty one rounds up to twice its room.
  std::string moved;
  moved.reserve(std::max(projected + projected / 64, needed + needed / 8));
  moved = text;
  text.swap(moved);
}

class Extractor {
 public:
  // `bytes` must outlive the extractor: the document reads them in place.
  explicit Extractor(std::string_view bytes) : started_(std::chrono::steady_clock::now()) {
    start_poppler();
    if (bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max())) throw Error("PDF is too large to read");
    pages_.emplace(bytes);
  }

  // The plain text of page `index` (0-based) in UTF-8; throws the extractor's message.
  std::string page(int index) {
    if (std::chrono::steady_clock::now() - started_ > std::chrono::seconds(kTimeLimitSeconds)) {
      throw Error(fmt::format("PDF text extraction took longer than {} seconds", kTimeLimitSeconds));
    }
    return pages_->text(index);
  }

  int pages() const { return pages_->pages(); }

 private:
  std::chrono::steady_clock::time_point started_;
  std::optional<PdfTextPages> pages_;
};

}  // namespace

bool looks_like_pdf(std::string_view bytes) { return bytes.substr(0, 5) == "%PDF-"; }

PdfDocumentText extract_pdf_text_document(std::string_view bytes, size_t stop_after_bytes) {
  const Loaded loaded = load_document(bytes);
  decode_worker::report_decode_step();  // loaded (and repaired where it had to be)
  Extractor extractor(loaded.bytes(bytes));
  // Pages are normalised one by one: the line feed that joins them is a normalisation boundary, so
  // the result is that of the joined text, without its UTF-16 copy of the whole document.
  std::string text;
  const size_t page_count = static_cast<size_t>(extractor.pages());
  size_t raw_size = 0;
  for (size_t i = 0; i < page_count; ++i) {
    if (text.size() > stop_after_bytes) break;
    decode_worker::report_decode_step();
    const std::string page = [&] {
      const std::string raw = extractor.page(static_cast<int>(i));
      raw_size += raw.size() + (i > 0 ? 1 : 0);
      if (raw_size > kMaxTextBytes) throw Error(fmt::format("PDF text exceeds {} bytes", kMaxTextBytes));
      return nfkc_page(raw);
    }();
    make_room(text, text.size() + (i > 0 ? 1 : 0) + page.size(), i + 1, page_count);
    if (i > 0) text += '\n';
    text += page;
  }
  // Room judged for pages that then held little text is given back; the block's unused part was
  // never written, so the copy costs little beside it.
  if (text.capacity() / 4 > text.size()) text.shrink_to_fit();
  return PdfDocumentText{std::move(text), loaded.page_count};
}

std::string extract_pdf_text(std::string_view bytes) { return extract_pdf_text_document(bytes).text; }

void warm_pdf_text() {
  static const std::string page = one_page_pdf("BT /F1 12 Tf 72 720 Td (Warm\\341 up) Tj ET");
  (void)extract_pdf_text(page);
}

PdfPages extract_pdf_pages(std::string_view bytes, const std::vector<uint64_t>& pages) {
  const Loaded loaded = load_document(bytes);
  decode_worker::report_decode_step();
  PdfPages out;
  out.page_count = loaded.page_count;
  if (pages.empty()) return out;
  Extractor extractor(loaded.bytes(bytes));
  for (const uint64_t p : pages) {
    if (p == 0 || p > loaded.page_count) {
      throw Error(fmt::format("page {} is out of range (document has {} pages)", p, loaded.page_count));
    }
    std::string raw;
    decode_worker::report_decode_step();
    try {
      raw = extractor.page(static_cast<int>(p - 1));
    } catch (const Error& e) {
      throw Error(fmt::format("failed to extract page {}: {}", p, e.what()));
    }
    out.pages.push_back(PdfPageText{p, nfkc_page(raw)});
  }
  return out;
}

}  // namespace lumadrift::agent::pdf
