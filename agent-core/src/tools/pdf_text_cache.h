#pragma once
// The extracted text of the PDFs read last, so that the next window of a long document does not
// extract the whole file again. A file is known by its path, size and modification time: a file
// that changed is extracted anew. Holds a few documents, the least recently read going first.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

#include "agent-core/src/documents/pdf_text.h"

namespace lumadrift::agent::tools {

struct PdfTextKey {
  std::filesystem::path path;
  uint64_t size = 0;
  std::optional<std::chrono::system_clock::time_point> modified;
  bool operator==(const PdfTextKey&) const = default;
};

class PdfTextCache {
 public:
  static constexpr size_t kDocuments = 4;
  static constexpr size_t kMaxBytes = 64ull * 1024 * 1024;

  std::shared_ptr<const pdf::PdfDocumentText> find(const PdfTextKey& key);
  void keep(PdfTextKey key, std::shared_ptr<const pdf::PdfDocumentText> text);

  // The cache of the read tool, shared by its calls.
  static PdfTextCache& shared();

 private:
  struct Entry {
    PdfTextKey key;
    std::shared_ptr<const pdf::PdfDocumentText> text;
  };
  std::mutex mutex_;
  std::list<Entry> entries_;  // the most recently read first
};

}  // namespace lumadrift::agent::tools
