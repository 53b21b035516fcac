#pragma once
// Hostile PDFs made in a few lines for tests and benchmarks: small files whose decoding costs far
// more than their size says, inside one page where no check of the page tree can see it.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <zlib.h>

#include "agent-core/src/testing/pdf_fixture.h"

namespace lumadrift::agent::testing {

inline std::string deflated(const std::string& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
            static_cast<uLong>(data.size()), 9);
  out.resize(size);
  return out;
}

inline std::string flate_stream(const std::string& dictionary_entries, const std::string& data) {
  const std::string packed = deflated(data);
  return fmt::format("<< {} /Filter /FlateDecode /Length {} >>\nstream\n{}\nendstream", dictionary_entries,
                     packed.size(), packed);
}

// One page whose content saves the graphics state `depth` times before restoring it.
inline std::string deep_save_pdf(size_t depth) {
  std::string content;
  content.reserve(depth * 4 + 64);
  for (size_t i = 0; i < depth; ++i) content += "q ";
  content += "BT /F1 12 Tf 72 720 Td (deep) Tj ET ";
  for (size_t i = 0; i < depth; ++i) content += "Q ";
  return pdf_file({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> "
                   "/Contents 5 0 R >>",
                   "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>", flate_stream("", content)});
}

// One page drawing a form that draws the next form ten times, `levels` deep; the last one shows text.
inline std::string nested_forms_pdf(size_t levels) {
  std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << "
                                   "/X 6 0 R >> >> /Contents 5 0 R >>",
                                   "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>", flate_stream("", "/X Do")};
  for (size_t level = 0; level < levels; ++level) {
    const size_t self = objects.size() + 1;
    const bool last = level + 1 == levels;
    std::string content;
    if (last) {
      content = "BT /F1 12 Tf 72 720 Td (form) Tj ET";
    } else {
      for (int i = 0; i < 10; ++i) content += "/X Do ";
    }
    const std::string resources = last ? "/Font << /F1 4 0 R >>" : fmt::format("/XObject << /X {} 0 R >>", self + 1);
    objects.push_back(flate_stream(
        fmt::format("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << {} >>", resources), content));
  }
  return pdf_file(objects);
}

// `size` bytes of a font program's header and then spaces, deflated a piece at a time: the fixture
// never holds what it inflates to.
inline std::string deflated_font_program(size_t size) {
  z_stream z{};
  deflateInit(&z, 9);
  const std::string head = "%!PS-AdobeFont-1.0: Bomb\n";
  const std::string spaces(1 << 20, ' ');
  std::string out;
  char chunk[1 << 16];
  size_t left = size;
  bool first = true;
  for (;;) {
    const std::string& piece = first ? head : spaces;
    const size_t take = std::min(left, piece.size());
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    z.avail_in = static_cast<uInt>(take);
    left -= take;
    first = false;
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    int rc = Z_OK;
    do {
      z.next_out = reinterpret_cast<Bytef*>(chunk);
      z.avail_out = sizeof chunk;
      rc = deflate(&z, flush);
      out.append(chunk, sizeof chunk - z.avail_out);
    } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    if (left == 0) break;
  }
  deflateEnd(&z);
  return out;
}

// One page of nine characters whose embedded Type 1 font program inflates to `inflated` bytes.
inline std::string font_bomb_pdf(size_t inflated) {
  const std::string packed = deflated_font_program(inflated);
  return pdf_file(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> "
       "/Contents 5 0 R >>",
       "<< /Type /Font /Subtype /Type1 /BaseFont /Bomb /FirstChar 32 /LastChar 126 /FontDescriptor 6 0 R >>",
       flate_stream("", "BT /F1 12 Tf 72 720 Td (nine char) Tj ET"),
       "<< /Type /FontDescriptor /FontName /Bomb /Flags 32 /FontBBox [0 0 1000 1000] /ItalicAngle 0 "
       "/Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /FontFile 7 0 R >>",
       fmt::format("<< /Length1 {} /Length2 0 /Length3 0 /Filter /FlateDecode /Length {} >>\nstream\n{}\nendstream",
                   inflated, packed.size(), packed)});
}

}  // namespace lumadrift::agent::testing
