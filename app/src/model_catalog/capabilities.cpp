/*
 * Keeps an in-memory catalogue of what each provider's models can do and answers lookups by
 * provider type and model id. JSON from a file or a download is checked, reduced to a
 * `CapabilityCatalogue`, and then installed whole. Readers copy a shared pointer under a short
 * lock and search without it, so an installation does not disturb a lookup in progress. A refresh
 * parses first, then writes the snapshot, then installs, so a failure at an earlier step leaves
 * the catalogue in memory as it was. At start, a persisted snapshot is preferred to the bundled
 * one, and an empty catalogue is the last resort.
 */
#include "app/src/model_catalog/capabilities.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/base/error.h"
#include "platform/base/file_replace.h"
#include "platform/base/uuid.h"
#include "platform/http/client.h"
#include "platform/log/logger.h"

namespace lumadrift::app {

namespace models {

// The pointer serves only to select the overload by type and is never dereferenced.
const RecordSchema& record_schema(const ModelCapabilities*) {
  using R = ModelCapabilities;
  static const FieldDef fields[] = {
      field<&R::supports_tool_use>("supports_tool_use"),
      field<&R::supports_vision>("supports_vision"),
      field<&R::supports_image_generation>("supports_image_generation"),
      field<&R::supports_reasoning>("supports_reasoning"),
      field<&R::max_context_length>("max_context_length"),
      field<&R::max_output_length>("max_output_length"),
  };
  static const RecordSchema schema{"ModelCapabilities", fields};
  return schema;
}

const RecordSchema& record_schema(const CapabilitiesCacheInfo*) {
  using R = CapabilitiesCacheInfo;
  static const FieldDef fields[] = {
      field<&R::entry_count>("entry_count"),
      field<&R::last_updated>("last_updated"),
      field<&R::source>("source"),
  };
  static const RecordSchema schema{"CapabilitiesCacheInfo", fields};
  return schema;
}

}  // namespace models

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// ---- parsing ----

// Where an object sits in the catalogue; only the four record levels have keys that count.
enum class Level { Root, Provider, ModelsMap, Model, Modalities, Limit, Other };

// Refuses a read key given twice inside one record, which the DOM would otherwise settle silently
// by keeping the later value.
class DuplicateCheck {
 public:
  // Called by the nlohmann parser for each event. `frames_` mirrors the open objects and arrays,
  // with the innermost last. The result is true throughout because false would make the parser
  // drop the value.
  bool operator()(int /*depth*/, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start: frames_.push_back({child_level(), {}, {}}); break;
      // An array gets a frame of its own so that objects inside it become `Other`. Without it they
      // would take their level from the enclosing object, and the closing bracket would pop the
      // wrong frame.
      case json::parse_event_t::array_start: frames_.push_back({Level::Other, {}, {}}); break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        if (!frames_.empty()) frames_.pop_back();
        break;
      case json::parse_event_t::key: {
        Frame& frame = frames_.back();
        frame.key = parsed.get<std::string>();
        // In a model record a second `limit` is refused, while a repeated unread key such as
        // `name` is let through. Provider and model ids are not compared here, as the root and the
        // models map have no read keys.
        if (is_read_key(frame.level, frame.key)) {
          if (std::find(frame.seen.begin(), frame.seen.end(), frame.key) != frame.seen.end()) {
            throw Error::format("duplicate field `{}`", frame.key);
          }
          frame.seen.push_back(frame.key);
        }
        break;
      }
      case json::parse_event_t::value: break;
    }
    return true;
  }

 private:
  struct Frame {
    Level level;
    std::string key;  // the key whose value is being read
    std::vector<std::string> seen;
  };

  // Works from the parent's level and the key last seen in it, which the parser reports before the
  // value starts. For `{"openai": {"models": {"m": {"limit": {}}}}}` the objects from the outside
  // in are Root, Provider, ModelsMap, Model and Limit.
  Level child_level() const {
    if (frames_.empty()) return Level::Root;
    const Frame& parent = frames_.back();
    switch (parent.level) {
      case Level::Root: return Level::Provider;
      case Level::Provider: return parent.key == "models" ? Level::ModelsMap : Level::Other;
      case Level::ModelsMap: return Level::Model;
      case Level::Model:
        if (parent.key == "modalities") return Level::Modalities;
        if (parent.key == "limit") return Level::Limit;
        return Level::Other;
      default: return Level::Other;
    }
  }

  // Must list the same keys that `parse_entries`, `read_model` and `keep_newest` look up. A key
  // read there but missing here would lose its duplicate check.
  static bool is_read_key(Level level, const std::string& key) {
    switch (level) {
      case Level::Provider: return key == "models";
      case Level::Model:
        return key == "tool_call" || key == "reasoning" || key == "modalities" || key == "limit" ||
               key == "last_updated";
      case Level::Modalities: return key == "input" || key == "output";
      case Level::Limit: return key == "context" || key == "output";
      default: return false;
    }
  }

  std::vector<Frame> frames_;
};

std::string type_text(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case json::value_t::string: return fmt::format("string \"{}\"", v.get_ref<const std::string&>());
    case json::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", v.dump());
    case json::value_t::array: return "a sequence";
    default: return "a map";
  }
}

// Being `[[noreturn]]`, it lets callers use the value straight after the type test without an else
// branch.
[[noreturn]] void wrong_type(const json& v, std::string_view expected, std::string_view where) {
  throw Error::format("invalid type: {}, expected {} at {}", type_text(v), expected, where);
}

// Three outcomes are kept apart: true, false, and unknown for an absent or null key. Any other
// type, such as the string "true", rejects the document.
std::optional<bool> read_flag(const json& model, const char* key, const std::string& where) {
  auto it = model.find(key);
  if (it == model.end() || it->is_null()) return std::nullopt;
  if (!it->is_boolean()) wrong_type(*it, "a boolean", where);
  return it->get<bool>();
}

std::optional<int64_t> read_limit(const json& limit, const char* key, const std::string& where) {
  auto it = limit.find(key);
  if (it == limit.end() || it->is_null()) return std::nullopt;
  // The parser stores non-negative integers as unsigned and negative ones as signed, so both forms
  // need handling. 9223372036854775808 is one above the signed maximum and is refused here; -1
  // skips this branch and is returned below. A value written as 8192.0 is floating point and is
  // refused.
  if (it->is_number_unsigned()) {
    const auto value = it->get<uint64_t>();
    if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) wrong_type(*it, "i64", where);
    return static_cast<int64_t>(value);
  }
  if (!it->is_number_integer()) wrong_type(*it, "i64", where);
  return it->get<int64_t>();
}

// An absent list is empty; null or another type is an error.
bool list_has(const json& modalities, const char* key, std::initializer_list<std::string_view> names,
              const std::string& where) {
  auto it = modalities.find(key);
  if (it == modalities.end()) return false;
  if (!it->is_array()) wrong_type(*it, "a sequence", where);
  // The loop goes on after a match so that each item has its type checked: `["image", 5]` is an
  // error, not a hit.
  bool found = false;
  for (const auto& item : *it) {
    if (!item.is_string()) wrong_type(item, "a string", where);
    const auto& name = item.get_ref<const std::string&>();
    for (auto wanted : names) found = found || name == wanted;
  }
  return found;
}

// Without `modalities` the two image fields keep their defaults; with it they become a definite
// yes or no. For example, `{"input": ["text", "image"]}` gives vision true and image generation
// false, since an absent output list contains nothing.
models::ModelCapabilities read_model(const json& model, const std::string& where) {
  if (!model.is_object()) wrong_type(model, "struct RawModel", where);
  models::ModelCapabilities caps;
  caps.supports_tool_use = read_flag(model, "tool_call", where);
  caps.supports_reasoning = read_flag(model, "reasoning", where);
  if (auto it = model.find("modalities"); it != model.end() && !it->is_null()) {
    if (!it->is_object()) wrong_type(*it, "struct RawModalities", where);
    caps.supports_vision = list_has(*it, "input", {"image", "video"}, where);
    caps.supports_image_generation = list_has(*it, "output", {"image"}, where);
  }
  if (auto it = model.find("limit"); it != model.end() && !it->is_null()) {
    if (!it->is_object()) wrong_type(*it, "struct RawLimit", where);
    caps.max_context_length = read_limit(*it, "context", where);
    caps.max_output_length = read_limit(*it, "output", where);
  }
  return caps;
}

// Byte-wise, a longer text winning over its own prefix: std::string's own order.
void keep_newest(std::optional<std::string>& newest, const json& model, const std::string& where) {
  auto it = model.find("last_updated");
  if (it == model.end() || it->is_null()) return;
  if (!it->is_string()) wrong_type(*it, "a string", where);
  const auto& value = it->get_ref<const std::string&>();
  // Text order agrees with time order only where the dates put the year first and use fixed-width
  // parts.
  if (!newest || *newest < value) newest = value;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error::format("cannot read {}", path.string());
  std::ostringstream text;
  text << in.rdbuf();
  // The first test catches a file that does not open, this one a read error on the way. An empty
  // file passes both and fails later, when the empty text is parsed.
  if (in.bad()) throw Error::format("cannot read {}", path.string());
  return std::move(text).str();
}

// Writes beside the target and renames over it, so a reader (or the next start) never sees a
// half-written snapshot.
void write_atomically(const fs::path& path, std::string_view bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  // The temporary file shares the target's directory because a rename cannot cross file systems.
  // The unique id in its name keeps two writers from using the same file.
  const fs::path temp = path.parent_path() / fmt::format(".{}.{}.tmp", path.filename().string(), uuid_v7());
  const ReplaceError failed = try_replace_file(path, bytes, {.mode = 0666, .sync = false, .temp = temp});
  // The error names the file at fault: the temporary one when writing failed, the target when the
  // rename did.
  if (failed && !failed.renaming) throw Error::format("cannot write {}", temp.string());
  if (failed) throw Error::format("cannot replace {}: {}", path.string(), failed.code.message());
}

// Translates the app's provider types into the ids used by the catalogue; others pass unchanged.
// The result may be a view of the argument, so it must not outlive that text.
std::string_view catalogue_provider(std::string_view provider_type) {
  if (provider_type == "gemini") return "google";
  if (provider_type == "custom_openai") return "openai";
  if (provider_type == "custom_anthropic") return "anthropic";
  return provider_type;
}

}  // namespace

size_t CapabilityCatalogue::KeyHash::operator()(const std::pair<std::string, std::string>& key) const noexcept {
  const size_t a = std::hash<std::string>{}(key.first);
  const size_t b = std::hash<std::string>{}(key.second);
  // The second hash is mixed with shifted bits of the first, so swapping provider and model
  // generally gives another hash. A plain XOR would not tell the two orders apart.
  return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
}

// Starts with an empty catalogue, not a null pointer, so `resolve` can dereference without a test
// before anything is loaded.
CapabilitiesCache::CapabilitiesCache() : catalogue_(std::make_shared<CapabilityCatalogue>()) {}

// All or nothing: one malformed record throws and no partial catalogue is returned. Parser errors
// are rethrown as `Error`, so callers meet a single error type for bad documents.
CapabilityCatalogue CapabilitiesCache::parse_entries(std::string_view document) {
  json doc;
  try {
    doc = json::parse(document, DuplicateCheck{});
  } catch (const json::exception& e) {
    throw Error(e.what());
  }
  if (!doc.is_object()) wrong_type(doc, "a map", "the document");

  CapabilityCatalogue out;
  for (const auto& [provider_id, provider] : doc.items()) {
    if (!provider.is_object()) wrong_type(provider, "struct RawProvider", provider_id);
    auto models = provider.find("models");
    // A provider without models is valid and simply adds no entries.
    if (models == provider.end() || models->is_null()) continue;
    if (!models->is_object()) wrong_type(*models, "a map", provider_id);
    for (const auto& [model_id, model] : models->items()) {
      const std::string where = fmt::format("{}/{}", provider_id, model_id);
      out.entries.insert_or_assign({provider_id, model_id}, read_model(model, where));
      keep_newest(out.last_updated, model, where);
      // Records one provider per model id for lookups that have no better match. The smallest id
      // in text order wins whatever the visiting order: a model listed under both "openai" and
      // "google" is recorded under "google".
      auto [slot, inserted] = out.first_provider_of_model.try_emplace(model_id, provider_id);
      if (!inserted && provider_id < slot->second) slot->second = provider_id;
    }
  }
  return out;
}

void CapabilitiesCache::install(CapabilityCatalogue catalogue, const std::string& source) {
  // The count and date must be taken before the next line moves the catalogue away.
  models::CapabilitiesCacheInfo info{catalogue.entries.size(), catalogue.last_updated, source};
  auto next = std::make_shared<const CapabilityCatalogue>(std::move(catalogue));
  std::shared_ptr<const CapabilityCatalogue> previous;
  {
    // The pointer and its info change under one lock, so `info` cannot describe a catalogue other
    // than the one installed. The new object was allocated beforehand to keep the locked section
    // short.
    std::unique_lock lock(mutex_);
    previous = std::exchange(catalogue_, std::move(next));
    info_ = std::move(info);
  }
  // `previous` (possibly a large map) is freed here, outside the lock.
}

std::shared_ptr<CapabilitiesCache> CapabilitiesCache::load_from_file(const fs::path& path, const std::string& source) {
  // Reading and parsing errors go to the caller before a cache is created.
  auto catalogue = parse_entries(read_file(path));
  auto cache = std::make_shared<CapabilitiesCache>();
  const size_t count = catalogue.entries.size();
  cache->install(std::move(catalogue), source);
  LD_LOG_INFO("Loaded {} model capability entries from {}", count, path.string());
  return cache;
}

std::shared_ptr<CapabilitiesCache> CapabilitiesCache::load_preferred(const fs::path& persisted,
                                                                     const fs::path& bundled) {
  try {
    // Uses the same source label as a refresh, because the persisted snapshot is the file a
    // refresh writes.
    auto cache = load_from_file(persisted, "models_dev");
    LD_LOG_INFO("Using persisted model capabilities snapshot at {}", persisted.string());
    return cache;
  } catch (const std::exception& e) {
    // A missing snapshot takes this path as well, so it leads to a warning and the bundled file,
    // not to a failed start.
    LD_LOG_WARN("Persisted model capabilities unusable ({}: {}); falling back to bundled {}", persisted.string(),
                e.what(), bundled.string());
  }
  try {
    return load_from_file(bundled, "bundled");
  } catch (const std::exception& e) {
    LD_LOG_WARN("No usable model capabilities snapshot ({}). Using empty cache.", e.what());
  }
  return std::make_shared<CapabilitiesCache>();
}

size_t CapabilitiesCache::refresh_from_url_persisted(const std::string& url, const fs::path& snapshot) {
  // Held for the whole refresh, download included, so two refreshes cannot leave the snapshot from
  // one and the memory from the other. Lookups take a different mutex and go on meanwhile.
  std::lock_guard serial(refresh_mutex_);
  http::ClientOptions options;
  options.connect_timeout = std::chrono::seconds(10);
  options.idle_timeout = std::chrono::seconds(30);
  options.total_timeout = std::chrono::seconds(120);
  // 64 shifted left by 20 bits is 67,108,864 bytes, or 64 MiB.
  options.max_body_bytes = size_t{64} << 20;
  const http::Response response = http::Client(std::move(options)).get(url);
  if (response.status < 200 || response.status > 299) {
    throw Error::format("the catalogue server answered HTTP {}", response.status);
  }
  // Parsing comes first so that an invalid body cannot replace a good snapshot. The body is then
  // saved as received, and the next start reads it through the same parser.
  auto catalogue = parse_entries(response.body);
  write_atomically(snapshot, response.body);
  const size_t count = catalogue.entries.size();
  install(std::move(catalogue), "models_dev");
  return count;
}

// Tries the closest match first and then looser ones, and returns a copy, so the result does not
// depend on the catalogue staying alive.
models::ModelCapabilities CapabilitiesCache::resolve(std::string_view provider_type, std::string_view model_id) const {
  std::shared_ptr<const CapabilityCatalogue> catalogue;
  {
    // The copied pointer keeps this catalogue alive even if `install` replaces it during the
    // search.
    std::shared_lock lock(mutex_);
    catalogue = catalogue_;
  }
  const auto& entries = catalogue->entries;
  auto find = [&](std::string_view provider, std::string_view model) -> const models::ModelCapabilities* {
    auto it = entries.find({std::string(provider), std::string(model)});
    return it == entries.end() ? nullptr : &it->second;
  };
  if (auto* hit = find(catalogue_provider(provider_type), model_id)) return *hit;
  // Handles ids that carry their provider, split at the first slash. "gemini/x" is looked up as
  // model "x" of "google", then as "gemini/x" of "google", for catalogues that keep the prefix in
  // the model id.
  if (auto slash = model_id.find('/'); slash != std::string_view::npos) {
    const auto prefix = catalogue_provider(model_id.substr(0, slash));
    if (auto* hit = find(prefix, model_id.substr(slash + 1))) return *hit;
    if (auto* hit = find(prefix, model_id)) return *hit;
  }
  // The last attempt ignores the provider type and takes the entry of the provider recorded for
  // this exact id in `parse_entries`.
  if (auto it = catalogue->first_provider_of_model.find(std::string(model_id));
      it != catalogue->first_provider_of_model.end()) {
    if (auto* hit = find(it->second, model_id)) return *hit;
  }
  // An unknown model is not an error; the caller gets default capabilities.
  return {};
}

models::CapabilitiesCacheInfo CapabilitiesCache::info() const {
  // The lock covers the copy into the return value, so the count, date and source belong together.
  std::shared_lock lock(mutex_);
  return info_;
}

}  // namespace lumadrift::app
