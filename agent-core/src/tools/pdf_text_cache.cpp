/*
 * Keeps the texts in one list ordered by last use: find moves a hit to the front, keep inserts at
 * the front and then trims. A mutex guards the list, and a caller's shared pointer keeps a text
 * alive after its entry is dropped.
 */
#include "agent-core/src/tools/pdf_text_cache.h"

#include <utility>

namespace lumadrift::agent::tools {

std::shared_ptr<const pdf::PdfDocumentText> PdfTextCache::find(const PdfTextKey& key) {
  const std::lock_guard lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->key == key) {
      entries_.splice(entries_.begin(), entries_, it);
      return entries_.front().text;
    }
  }
  return nullptr;
}

void PdfTextCache::keep(PdfTextKey key, std::shared_ptr<const pdf::PdfDocumentText> text) {
  if (!text || text->text.size() > kMaxBytes) return;
  const std::lock_guard lock(mutex_);
  // Only the path is compared, so the text of an earlier state of the file goes too.
  entries_.remove_if([&](const Entry& e) { return e.key.path == key.path; });
  entries_.push_front(Entry{std::move(key), std::move(text)});
  size_t bytes = 0, count = 0;
  for (auto it = entries_.begin(); it != entries_.end();) {
    bytes += it->text->text.size();
    // Dropped entries stay in the sums: after 30, 30 and 10 MiB the total is 70, so the third and
    // all older ones go. The new entry stays, as its size was checked above.
    if (++count > kDocuments || bytes > kMaxBytes) {
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

PdfTextCache& PdfTextCache::shared() {
  static PdfTextCache cache;
  return cache;
}

}  // namespace lumadrift::agent::tools
