/*
 * Turns a catalogue file into a map from provider and model id to that model's entry as JSON text,
 * and answers lookups from it under a mutex. Loading tries the persisted file, then the bundled
 * one, and moves on only when load_from_file throws Error. A cache is filled before it is handed
 * out, so the filling itself takes no lock.
 */
#include "app/src/llm/capabilities.h"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/base/error.h"
#include "platform/log/logger.h"

namespace lumadrift::app {

std::shared_ptr<CapabilitiesCache> CapabilitiesCache::load_from_file(const std::filesystem::path& path,
                                                                     std::string source) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error::format("cannot read {}", path.string());
  std::stringstream text;
  text << in.rdbuf();
  nlohmann::json catalogue;
  try {
    catalogue = nlohmann::json::parse(text.str());
  } catch (const nlohmann::json::exception& e) {
    // Parse failures become Error, the type load_preferred catches to try the next source.
    throw Error(e.what());
  }
  // Valid JSON of another kind, such as an array, is refused here, while an empty object loads as
  // a cache with zero entries.
  if (!catalogue.is_object()) throw Error("the model catalogue is not a JSON object");

  auto cache = std::make_shared<CapabilitiesCache>();
  cache->source_ = std::move(source);
  for (const auto& [provider, body] : catalogue.items()) {
    if (!body.is_object()) continue;
    auto models = body.find("models");
    if (models == body.end() || !models->is_object()) continue;
    // For example, {"p":{"models":{"m":{"x":1}}}} stores the text {"x":1} under the key (p, m).
    for (const auto& [model_id, entry] : models->items()) cache->entries_[{provider, model_id}] = entry.dump();
  }
  LD_LOG_INFO("Loaded {} model capability entries from {}", cache->entries_.size(), path.string());
  return cache;
}

std::shared_ptr<CapabilitiesCache> CapabilitiesCache::load_preferred(const std::filesystem::path& persisted,
                                                                     const std::filesystem::path& bundled) {
  try {
    auto cache = load_from_file(persisted, "models_dev");
    LD_LOG_INFO("Using persisted model capabilities snapshot at {}", persisted.string());
    return cache;
  } catch (const Error& e) {
    LD_LOG_WARN("Persisted model capabilities unusable ({}: {}); falling back to bundled {}", persisted.string(),
                e.message(), bundled.string());
  }
  try {
    return load_from_file(bundled, "bundled");
  } catch (const Error& e) {
    LD_LOG_WARN("No usable model capabilities snapshot ({}). Using empty cache.", e.message());
  }
  // Nothing sets the source on this path, so it stays "none".
  return std::make_shared<CapabilitiesCache>();
}

size_t CapabilitiesCache::entry_count() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::string CapabilitiesCache::source() const {
  std::lock_guard lock(mutex_);
  return source_;
}

std::optional<std::string> CapabilitiesCache::entry(const std::string& provider, const std::string& model_id) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find({provider, model_id});
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

}  // namespace lumadrift::app
