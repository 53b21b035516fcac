#pragma once
// Model capabilities per (provider type, model id), loaded from the public model catalogue JSON:
// an object of providers, each with an object "models" of model entries.

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace lumadrift::app {

class CapabilitiesCache {
 public:
  // An empty cache (no catalogue loaded).
  CapabilitiesCache() = default;
  CapabilitiesCache(const CapabilitiesCache&) = delete;
  CapabilitiesCache& operator=(const CapabilitiesCache&) = delete;

  // A cache filled from the catalogue file; throws Error when it cannot be read or parsed. Logs
  // "Loaded {} model capability entries from {}".
  static std::shared_ptr<CapabilitiesCache> load_from_file(const std::filesystem::path& path,
                                                           std::string source = "models_dev");

  // The persisted snapshot when it loads, else the catalogue shipped with the program, else an
  // empty cache; each fallback is logged as a warning. Never fails.
  static std::shared_ptr<CapabilitiesCache> load_preferred(const std::filesystem::path& persisted,
                                                           const std::filesystem::path& bundled);

  size_t entry_count() const;
  // "models_dev" (the persisted snapshot), "bundled" (the shipped file) or "none".
  std::string source() const;
  // The catalogue entry of one model as JSON text.
  std::optional<std::string> entry(const std::string& provider, const std::string& model_id) const;

 private:
  mutable std::mutex mutex_;
  std::string source_ = "none";
  std::map<std::pair<std::string, std::string>, std::string> entries_;
};

}  // namespace lumadrift::app
