/*
 * Expands the main script and style sheet before the page asks for them. start() works on a
 * blocking worker: it finds their keys in /index.html by marker attributes and stores the bytes in
 * a map guarded by a mutex. take() moves an entry out, so each is handed over once; nullopt means
 * absent, not ready or already taken.
 */
#include "platform/shell/schemes/page_files_ahead.h"

namespace lumadrift::shell {
namespace {

// The value of the `href` attribute of the tag around `at`, or "" (the build writes
// `<link crossorigin href="/assets/…" data-main-entry>`).
std::string href_of_tag_around(std::string_view html, size_t at) {
  const size_t open = html.rfind('<', at);
  const size_t close = html.find('>', at);
  if (open == std::string_view::npos || close == std::string_view::npos) return {};
  const std::string_view tag = html.substr(open, close - open);
  if (!tag.starts_with("<link ")) return {};
  const size_t href = tag.find("href=\"");
  if (href == std::string_view::npos) return {};
  // Skips the 6 characters of `href="`.
  const size_t start = href + 6;
  const size_t end = tag.find('"', start);
  if (end == std::string_view::npos) return {};
  return std::string(tag.substr(start, end - start));
}

}  // namespace

std::vector<std::string> main_page_files(std::string_view html) {
  std::vector<std::string> keys;
  for (std::string_view mark : {"data-main-entry", "data-main-style"}) {
    const size_t at = html.find(mark);
    if (at == std::string_view::npos) continue;
    std::string key = href_of_tag_around(html, at);
    // This also drops the empty string returned when no usable tag was found.
    if (key.starts_with("/")) keys.push_back(std::move(key));
  }
  return keys;
}

runtime::JoinHandle<void> PageFilesAhead::start(const AssetTable& assets) {
  // The worker holds its own copy of `expanded_` instead of `this`, but `assets` is a reference
  // and must outlive the job.
  return runtime::spawn_blocking([expanded = expanded_, &assets] {
    const std::optional<std::string> page = assets.get("/index.html");
    if (!page) return;
    for (const std::string& key : main_page_files(*page)) {
      std::optional<std::string> bytes = assets.get(key);
      if (!bytes) continue;
      // Locking only after decompression keeps take() from waiting on it.
      std::lock_guard lock(expanded->mutex);
      expanded->files.emplace(key, std::move(*bytes));
    }
  });
}

std::optional<std::string> PageFilesAhead::take(std::string_view key) {
  std::lock_guard lock(expanded_->mutex);
  auto it = expanded_->files.find(key);
  if (it == expanded_->files.end()) return std::nullopt;
  std::string bytes = std::move(it->second);
  expanded_->files.erase(it);
  return bytes;
}

}  // namespace lumadrift::shell
