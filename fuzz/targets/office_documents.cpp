// links: ld_agent zip
// Word, PowerPoint and Excel files a project holds, read into the text the model sees. The first byte
// picks the reader; for readers 0-2 the rest is the document's parts, separated by "\n@@\n" and packed
// into a real archive under the names the reader looks for, so the fuzzer works on the XML; for
// reader 3 the rest is an archive's raw bytes, given to all three readers.
#include <zip.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/error.h"

#include "agent-core/src/documents/office/office.h"

namespace office = lumadrift::agent::office;

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

std::string zip_of(const Entries& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_source_keep(out);
  zip_t* archive = zip_open_from_source(out, ZIP_TRUNCATE, &error);
  for (const auto& [name, body] : entries) {
    zip_source_t* src = zip_source_buffer(archive, body.data(), body.size(), 0);
    if (zip_file_add(archive, name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) zip_source_free(src);
    zip_set_file_compression(archive, zip_get_num_entries(archive, 0) - 1, ZIP_CM_STORE, 0);
  }
  zip_close(archive);
  std::string bytes;
  if (zip_source_open(out) == 0) {
    zip_source_seek(out, 0, SEEK_END);
    const zip_int64_t size = zip_source_tell(out);
    zip_source_seek(out, 0, SEEK_SET);
    bytes.resize(size > 0 ? static_cast<size_t>(size) : 0);
    if (!bytes.empty()) zip_source_read(out, bytes.data(), bytes.size());
    zip_source_close(out);
  }
  zip_source_free(out);
  return bytes;
}

std::vector<std::string_view> parts_of(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t at = text.find("\n@@\n");
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 4);
  }
}

constexpr std::string_view kContentTypes =
    R"(<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)";

Entries named(const std::vector<std::string_view>& parts, const std::vector<const char*>& names) {
  Entries entries{{"[Content_Types].xml", std::string(kContentTypes)}};
  for (size_t i = 0; i < parts.size() && i < names.size(); ++i) entries.emplace_back(names[i], std::string(parts[i]));
  return entries;
}

template <typename F>
void quietly(F&& read) {
  try {
    read();
  } catch (const lumadrift::Error&) {
    // A damaged or oversized document is refused by name.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t pick = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto parts = parts_of(rest);
  switch (pick % 4) {
    case 0: {
      const std::string doc = zip_of(named(parts, {"word/document.xml", "word/_rels/document.xml.rels",
                                                   "word/numbering.xml", "word/footnotes.xml"}));
      quietly([&] { office::read_docx(doc); });
      break;
    }
    case 1: {
      const std::string deck =
          zip_of(named(parts, {"ppt/presentation.xml", "ppt/_rels/presentation.xml.rels", "ppt/slides/slide1.xml",
                               "ppt/slides/slide2.xml", "ppt/slides/_rels/slide1.xml.rels",
                               "ppt/notesSlides/notesSlide1.xml"}));
      quietly([&] { office::read_pptx(deck); });
      break;
    }
    case 2: {
      const std::string book =
          zip_of(named(parts, {"xl/worksheets/sheet1.xml", "xl/workbook.xml", "xl/_rels/workbook.xml.rels",
                               "xl/sharedStrings.xml", "xl/styles.xml"}));
      const bool formulas = (pick & 0x10) != 0;
      const std::optional<std::string> range = (pick & 0x20) ? std::optional<std::string>("A1:C5") : std::nullopt;
      quietly([&] { office::read_xlsx(book, std::nullopt, range, formulas); });
      break;
    }
    default:
      quietly([&] { office::read_docx(rest); });
      quietly([&] { office::read_pptx(rest); });
      quietly([&] { office::read_xlsx(rest, std::nullopt, std::nullopt, false); });
  }
  return 0;
}
