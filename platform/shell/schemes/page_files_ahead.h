#pragma once
// The page's main script and style sheet, expanded on a worker while the web process starts. The
// page asks for them on its way to the ready layout; answered from here, the request needs neither
// a worker's hop nor a wait for the window's thread to hand the answer over.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/runtime.h"
#include "platform/shell/schemes/asset_table.h"

namespace lumadrift::shell {

// The table keys of the files the built page names as its main script and style sheet (the links
// marked `data-main-entry` and `data-main-style`), in that order; none when it names neither.
std::vector<std::string> main_page_files(std::string_view html);

class PageFilesAhead {
 public:
  // Expands, on a blocking worker, the files the page of `assets` names as its main ones (see
  // `main_page_files`); the worker's handle is for tests. `assets` lives as long as the process.
  runtime::JoinHandle<void> start(const AssetTable& assets);

  // The bytes of `key` once expanded, handed over once: a later request (a reload) expands the
  // file anew. nullopt when it was not asked for, is not expanded yet, or was taken already.
  std::optional<std::string> take(std::string_view key);

 private:
  struct Expanded {
    std::mutex mutex;
    std::map<std::string, std::string, std::less<>> files;
  };
  // Shared with the worker, which may still be expanding when this is gone.
  std::shared_ptr<Expanded> expanded_ = std::make_shared<Expanded>();
};

}  // namespace lumadrift::shell
