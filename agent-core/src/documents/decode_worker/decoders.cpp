/*
 * Turns typed requests for PDF text, page images, office text and still pictures into named worker
 * jobs, and the workers' replies back into typed results. Parameters travel as JSON, and the input
 * travels as a descriptor. The reply splits in two: small facts such as counts, sizes and media
 * types sit in its JSON, while texts and pixels sit in its blobs, matched by position. No state is
 * kept between calls, and failures surface as DecodeError, except from the office reader, which
 * rethrows them as OfficeError.
 */
#include "agent-core/src/documents/decode_worker/decoders.h"

#include "agent-core/src/documents/decode_worker/client.h"
#include "agent-core/src/documents/office/office.h"

namespace lumadrift::agent::decode_worker {
namespace {

// The failure texts insert these words verbatim, so the kind carries its own article: "than an
// image may use", "one page took more than 1 second".
const Subject kPdf{"PDF", "a document", "page"};
const Subject kOffice{"document", "a document", "part"};
const Subject kImage{"image", "an image", "image"};

JobReply run(std::string job, Json params, Input input, const Subject& subject, const Limits& limits,
             const runtime::CancellationToken& cancel) {
  // Declared out here so that a memory file made below stays open until the blocking job returns,
  // since the request only borrows the number. A descriptor the caller passed in is used as it is
  // and not closed.
  tools::UniqueFd held;
  int fd = input.fd;
  if (fd < 0) {
    held = input_from_bytes(input.bytes);
    fd = held.get();
  }
  return run_decode_job(JobRequest{std::move(job), std::move(params), fd}, subject, limits, cancel);
}

// Moves the blob out, so each index may be taken only once per reply. A reply with too few blobs
// counts as a crash of the decoder rather than as an empty text.
std::string blob(JobReply& reply, size_t i) {
  if (i >= reply.blobs.size()) throw DecodeError(DecodeFailure::Crash, "the decoder's answer is incomplete");
  return std::move(reply.blobs[i]);
}

}  // namespace

pdf::PdfDocumentText pdf_text_document(Input input, const runtime::CancellationToken& cancel, const Limits& limits,
                                       size_t stop_after_bytes) {
  Json params = Json::object();
  // SIZE_MAX stands for no bound and is left out of the request.
  if (stop_after_bytes != SIZE_MAX) params["stop_after_bytes"] = stop_after_bytes;
  JobReply reply = run("pdf_text", std::move(params), input, kPdf, limits, cancel);
  return pdf::PdfDocumentText{blob(reply, 0), reply.result.value("page_count", uint64_t{0})};
}

std::string pdf_text_window(Input input, const runtime::CancellationToken& cancel, const Limits& limits) {
  // A character takes at most four bytes: four times the cap in bytes always holds the window.
  pdf::PdfDocumentText doc = pdf_text_document(input, cancel, limits, 4 * office::kMaxOutputChars);
  // The marker goes on after the cut, so it comes on top of the characters kept.
  auto [text, cut] = office::truncate_chars(std::move(doc.text));
  if (cut) text += kPdfTextMarker;
  return std::move(text);
}

pdf::PdfPages pdf_pages(Input input, const std::vector<uint64_t>& pages, const runtime::CancellationToken& cancel,
                        const Limits& limits) {
  JobReply reply = run("pdf_pages", Json{{"pages", pages}}, input, kPdf, limits, cancel);
  pdf::PdfPages out;
  out.page_count = reply.result.value("page_count", uint64_t{0});
  const Json numbers = reply.result.value("pages", Json::array());
  // Pairs by position: for numbers 2 and 5, blob 0 is the text of page 2 and blob 1 that of page
  // 5.
  for (size_t i = 0; i < numbers.size(); ++i)
    out.pages.push_back(pdf::PdfPageText{numbers[i].get<uint64_t>(), blob(reply, i)});
  return out;
}

pdf::PageImages pdf_page_images(Input input, uint64_t page, const runtime::CancellationToken& cancel,
                                const Limits& limits) {
  JobReply reply = run("pdf_page_images", Json{{"page", page}}, input, kPdf, limits, cancel);
  pdf::PageImages out;
  const Json images = reply.result.value("images", Json::array());
  for (size_t i = 0; i < images.size(); ++i) {
    out.images.push_back(pdf::PageImage{blob(reply, i), images[i].value("media_type", std::string()),
                                        images[i].value("width", uint32_t{0}), images[i].value("height", uint32_t{0})});
  }
  // These are names only and take up no blob index.
  for (const Json& name : reply.result.value("unsupported", Json::array()))
    out.unsupported.push_back(name.get<std::string>());
  return out;
}

std::string office_text(Input input, OfficeFormat format, const SheetRequest& sheet,
                        const runtime::CancellationToken& cancel, const Limits& limits) {
  Json params{{"format", format == OfficeFormat::Word ? "docx" : format == OfficeFormat::PowerPoint ? "pptx" : "xlsx"}};
  // An unset sheet or range is omitted, while the formulas flag is sent for every format.
  if (sheet.sheet) params["sheet"] = *sheet.sheet;
  if (sheet.range) params["range"] = *sheet.range;
  params["formulas"] = sheet.formulas;
  try {
    JobReply reply = run("office_text", std::move(params), input, kOffice, limits, cancel);
    return blob(reply, 0);
  } catch (const DecodeError& e) {
    // Every caller of the readers shows an OfficeError's text as it is.
    throw office::OfficeError(e.message());
  }
}

image_fit::FittedImage still_image(Input input, const runtime::CancellationToken& cancel, const Limits& limits) {
  JobReply reply = run("image_still", Json::object(), input, kImage, limits, cancel);
  return image_fit::FittedImage{blob(reply, 0), reply.result.value("media_type", std::string()),
                                reply.result.value("width", uint32_t{0}), reply.result.value("height", uint32_t{0}),
                                true};
}

image_fit::RgbaImage decode_rgba(Input input, const runtime::CancellationToken& cancel, const Limits& limits) {
  JobReply reply = run("image_rgba", Json::object(), input, kImage, limits, cancel);
  image_fit::RgbaImage out{reply.result.value("width", uint32_t{0}), reply.result.value("height", uint32_t{0}),
                           blob(reply, 0)};
  // Four bytes a pixel: 100 x 50 must bring 20,000 bytes. Widening the width first keeps the
  // product from wrapping in 32 bits, as 40,000 x 40,000 x 4 would.
  if (out.pixels.size() != static_cast<size_t>(out.width) * out.height * 4) {
    throw DecodeError(DecodeFailure::Crash, "the decoder's image is incomplete");
  }
  return out;
}

}  // namespace lumadrift::agent::decode_worker
