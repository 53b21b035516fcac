#pragma once
// The program's decoders of outside bytes as calls that run in a bounded worker (client.h): the
// same results and texts as the in-process functions they stand for (documents/: pdf_text.h,
// pdf_images.h, office/office.h, images/image_fit.h), plus the worker's own texts when a limit ends the job
// ("This PDF needs more memory than a document may use (512 MB)"). Failures throw as those
// functions do: Error (a DecodeError), and office::OfficeError for the Office readers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent-core/src/documents/decode_worker/limits.h"
#include "agent-core/src/documents/images/image_fit.h"
#include "agent-core/src/documents/pdf_images.h"
#include "agent-core/src/documents/pdf_text.h"
#include "platform/runtime/cancellation.h"

namespace lumadrift::agent::decode_worker {

// Where the bytes come from: a read-only descriptor of the opened file, or the bytes themselves.
struct Input {
  int fd = -1;
  std::string_view bytes;
  static Input file(int fd) { return {fd, {}}; }
  static Input memory(std::string_view bytes) { return {-1, bytes}; }
};

pdf::PdfDocumentText pdf_text_document(Input input, const runtime::CancellationToken& cancel = {},
                                       const Limits& limits = document_limits(), size_t stop_after_bytes = SIZE_MAX);
pdf::PdfPages pdf_pages(Input input, const std::vector<uint64_t>& pages, const runtime::CancellationToken& cancel = {},
                        const Limits& limits = document_limits());
pdf::PageImages pdf_page_images(Input input, uint64_t page, const runtime::CancellationToken& cancel = {},
                                const Limits& limits = document_limits());

// The text a preview or an attachment carries: the first 400,000 characters of the PDF's text (the
// read limit), with kPdfTextMarker after them when there is more; only the pages that give them are
// extracted.
inline constexpr std::string_view kPdfTextMarker = "\n\n[truncated: PDF text exceeds the read limit]";
std::string pdf_text_window(Input input, const runtime::CancellationToken& cancel = {},
                            const Limits& limits = document_limits());

enum class OfficeFormat { Word, PowerPoint, Excel };
struct SheetRequest {
  std::optional<std::string> sheet;
  std::optional<std::string> range;
  bool formulas = false;
};
std::string office_text(Input input, OfficeFormat format, const SheetRequest& sheet = {},
                        const runtime::CancellationToken& cancel = {}, const Limits& limits = document_limits());

// image_fit::still_image in the worker.
image_fit::FittedImage still_image(Input input, const runtime::CancellationToken& cancel = {},
                                   const Limits& limits = image_limits());
// image_fit::decode_rgba in the worker.
image_fit::RgbaImage decode_rgba(Input input, const runtime::CancellationToken& cancel = {},
                                 const Limits& limits = image_limits());

}  // namespace lumadrift::agent::decode_worker
