#pragma once
// The provider catalog: what the program knows about each provider type id (which client family
// serves it, its default endpoint, its model-listing protocol and its key rules). Constant data.

#include <cstdint>
#include <optional>
#include <string_view>

namespace lumadrift::agent {

enum class ClientKind : uint8_t { Responses, OpenAiCompatible, Anthropic, OpenRouter, Ollama, Azure, Gemini, Native };
enum class ListingKind : uint8_t { OpenAi, Anthropic, OpenRouter, Ollama, OpenAiCompatible };

struct CatalogEntry {
  std::optional<std::string_view> default_base_url;
  std::optional<std::string_view> display_name;
  std::optional<std::string_view> api_mode;  // "responses" or "chat_completions"
  ClientKind client_kind;
  std::optional<ListingKind> listing_kind;
  bool needs_key;
  // When no key is needed and none is given, the placeholder "no-key" is sent; when false (and no
  // key is needed) a given key is dropped.
  bool placeholder_key;
};

inline constexpr std::string_view kPlaceholderKey = "no-key";

namespace provider_catalog {
// The entry of exactly this id (no trimming, no case folding), or nullopt.
std::optional<CatalogEntry> resolve(std::string_view provider_type);
}  // namespace provider_catalog

}  // namespace lumadrift::agent
