/*
 * Turns a job name and JSON parameters into one decoder call over the input's bytes, and the
 * answer into a small JSON result plus large byte strings as blobs. The worker finds an entry with
 * find_job, runs its `prepare` before confinement unless a warm-up already did, and its `run`
 * afterwards. The adapters catch nothing, so a decoder's exception reaches the worker loop, which
 * turns it into the failure reply.
 */
#include "agent-core/src/documents/decode_worker/jobs.h"

#include <optional>

#include "agent-core/src/documents/images/image_fit.h"
#include "agent-core/src/documents/office/office.h"
#include "agent-core/src/documents/pdf_images.h"
#include "agent-core/src/documents/pdf_text.h"
#include "platform/base/error.h"

namespace lumadrift::agent::decode_worker {
namespace {

// A key that is absent, null or not a string counts as not given, so a wrong type here does not
// fail the job.
std::optional<std::string> optional_text(const Json& params, const char* key) {
  if (!params.contains(key) || !params[key].is_string()) return std::nullopt;
  return params[key].get<std::string>();
}

JobOutput pdf_text(const Json& params, std::string_view input) {
  // Without the parameter the bound is SIZE_MAX, which in effect means no early stop.
  pdf::PdfDocumentText doc = pdf::extract_pdf_text_document(input, params.value("stop_after_bytes", SIZE_MAX));
  JobOutput out;
  out.result["page_count"] = doc.page_count;
  out.blobs.push_back(std::move(doc.text));
  return out;
}

// Page numbers and blobs are pushed together, so entry i of one belongs to entry i of the other:
// if pages 2 and 5 come back, "pages" is [2, 5] and blob 1 is page 5's text. A request without
// "pages" throws.
JobOutput pdf_pages(const Json& params, std::string_view input) {
  std::vector<uint64_t> numbers;
  for (const Json& n : params.at("pages")) numbers.push_back(n.get<uint64_t>());
  pdf::PdfPages pages = pdf::extract_pdf_pages(input, numbers);
  JobOutput out;
  out.result["page_count"] = pages.page_count;
  out.result["pages"] = Json::array();
  for (pdf::PdfPageText& page : pages.pages) {
    out.result["pages"].push_back(page.page);
    out.blobs.push_back(std::move(page.text));
  }
  return out;
}

JobOutput pdf_page_images(const Json& params, std::string_view input) {
  pdf::PageImages images = pdf::extract_page_images(input, params.at("page").get<uint64_t>());
  JobOutput out;
  out.result["images"] = Json::array();
  for (pdf::PageImage& image : images.images) {
    out.result["images"].push_back(
        {{"media_type", image.media_type}, {"width", image.width}, {"height", image.height}});
    out.blobs.push_back(std::move(image.bytes));
  }
  // Stands beside the image list and has no blob, so the blob count still equals the length of
  // "images".
  out.result["unsupported"] = images.unsupported;
  return out;
}

JobOutput office_text(const Json& params, std::string_view input) {
  const std::string format = params.at("format").get<std::string>();
  JobOutput out;
  if (format == "docx") {
    out.blobs.push_back(office::read_docx(input));
  } else if (format == "pptx") {
    out.blobs.push_back(office::read_pptx(input));
  } else if (format == "xlsx") {
    out.blobs.push_back(office::read_xlsx(input, optional_text(params, "sheet"), optional_text(params, "range"),
                                          params.value("formulas", false)));
  } else {
    throw Error("unknown Office format " + format);
  }
  return out;
}

// Both image jobs share this one function. The worker compares `prepare` pointers, so a spare
// warmed for image_still does not prepare again when it is given image_rgba.
void prepare_images() { image_fit::start_image_library(); }

JobOutput image_still(const Json&, std::string_view input) {
  image_fit::FittedImage still = image_fit::still_image(input);
  JobOutput out;
  out.result = {{"media_type", still.media_type}, {"width", still.width}, {"height", still.height}};
  out.blobs.push_back(std::move(still.bytes));
  return out;
}

JobOutput image_rgba(const Json&, std::string_view input) {
  image_fit::RgbaImage image = image_fit::decode_rgba(input);
  JobOutput out;
  out.result = {{"width", image.width}, {"height", image.height}};
  out.blobs.push_back(std::move(image.pixels));
  return out;
}

// Field order is name, prepare, run, warm; an entry with three values has a null `warm`. The names
// are what a request's "job" and the --warm argument must match exactly.
constexpr JobKind kJobs[] = {
    {"pdf_text", nullptr, pdf_text, pdf::warm_pdf_text}, {"pdf_pages", nullptr, pdf_pages, pdf::warm_pdf_text},
    {"pdf_page_images", nullptr, pdf_page_images},       {"office_text", nullptr, office_text},
    {"image_still", prepare_images, image_still},        {"image_rgba", prepare_images, image_rgba},
};

}  // namespace

// The pointer leads into the static table, so it stays valid for the life of the process.
const JobKind* find_job(std::string_view name) {
  for (const JobKind& job : kJobs) {
    if (job.name == name) return &job;
  }
  return nullptr;
}

}  // namespace lumadrift::agent::decode_worker
