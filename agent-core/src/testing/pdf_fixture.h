#pragma once
// Small, valid PDF files written by hand for tests: one page per text, Helvetica, with a correct
// cross-reference table. An empty text gives a page without a text layer.

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace lumadrift::agent::testing {

// A page's image: uncompressed 8-bit grey samples of the given size (no text layer).
struct GreyImage {
  uint32_t width = 0;
  uint32_t height = 0;
};

// A PDF file of these objects (numbered from 1, the first one the catalogue) with its cross-reference
// table and trailer.
inline std::string pdf_file(const std::vector<std::string>& objects) {
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
  }
  const size_t xref = out.size();
  out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  for (const size_t off : offsets) out += fmt::format("{:010} 00000 n \n", off);
  out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref);
  return out;
}

inline std::string make_pdf(const std::vector<std::string>& page_texts,
                            const std::vector<GreyImage>& page_images = {}) {
  std::vector<std::string> objects;
  const size_t n = page_texts.size();
  // 1 catalog, 2 pages, 3 font, then a page and a content stream per page.
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (size_t i = 0; i < n; ++i) kids += fmt::format("{} 0 R ", 4 + 2 * i);
  objects.push_back(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, n));
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  // Images follow the pages: object 4 + 2n + i is page i's image.
  for (size_t i = 0; i < n; ++i) {
    const bool has_image = i < page_images.size() && page_images[i].width > 0;
    const std::string xobject = has_image ? fmt::format(" /XObject << /Im0 {} 0 R >>", 4 + 2 * n + i) : "";
    objects.push_back(fmt::format(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >>{} >> /Contents {} 0 R "
        ">>",
        xobject, 5 + 2 * i));
    std::string content =
        page_texts[i].empty() ? std::string() : fmt::format("BT /F1 12 Tf 72 720 Td ({}) Tj ET", page_texts[i]);
    if (has_image) content += " q 300 0 0 300 72 300 cm /Im0 Do Q";
    objects.push_back(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content));
  }
  for (size_t i = 0; i < n; ++i) {
    if (i >= page_images.size() || page_images[i].width == 0) {
      objects.push_back("null");
      continue;
    }
    const GreyImage& im = page_images[i];
    std::string samples(static_cast<size_t>(im.width) * im.height, '\x80');
    objects.push_back(fmt::format(
        "<< /Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace /DeviceGray /BitsPerComponent 8 /Length {} "
        ">>\nstream\n{}\nendstream",
        im.width, im.height, samples.size(), samples));
  }
  return pdf_file(objects);
}

}  // namespace lumadrift::agent::testing
