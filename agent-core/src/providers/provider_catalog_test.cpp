/*
 * Pins the catalog's lookup rules and checks it against the registry of built-in providers. The
 * first test probes single ids, both near misses and rows with unusual values. The second walks
 * the registry's whole list through the catalog, so a provider added to one table and forgotten in
 * the other makes it fail.
 */
#include "agent-core/src/providers/provider_catalog.h"

#include <gtest/gtest.h>

#include "agent-core/src/providers/provider_registry.h"

namespace lumadrift::agent {
namespace {

TEST(ProviderCatalog, ResolvesExactIdsOnly) {
  // Wrong case, a space on either side, a bare "custom" and the empty id must all miss.
  for (const char* id : {"Openai", "openai ", " openai", "custom", ""}) {
    EXPECT_FALSE(provider_catalog::resolve(id).has_value()) << id;
  }
  auto ollama = provider_catalog::resolve("ollama");
  ASSERT_TRUE(ollama);
  EXPECT_FALSE(ollama->display_name);
  EXPECT_FALSE(ollama->needs_key);
  EXPECT_FALSE(ollama->placeholder_key);

  for (const char* id : {"lmstudio", "gpustack", "ovms"}) {
    auto entry = provider_catalog::resolve(id);
    ASSERT_TRUE(entry);
    EXPECT_TRUE(entry->placeholder_key && !entry->needs_key) << id;
  }
  auto fireworks = provider_catalog::resolve("fireworks");
  EXPECT_TRUE(fireworks->needs_key && !fireworks->display_name);
  EXPECT_EQ(*fireworks->default_base_url, "https://api.fireworks.ai/inference/v1");
  for (const char* id : {"galadriel", "minimax", "minimax_cn", "custom_openai", "custom_anthropic"}) {
    EXPECT_FALSE(provider_catalog::resolve(id)->default_base_url) << id;
  }
  EXPECT_EQ(*provider_catalog::resolve("custom_openai")->display_name, "Custom OpenAI-compatible");
  EXPECT_EQ(provider_catalog::resolve("custom_openai")->listing_kind, ListingKind::OpenAiCompatible);
  EXPECT_EQ(provider_catalog::resolve("xai")->client_kind, ClientKind::Native);
}

// What agent construction relies on holds for every id the program knows.
TEST(ProviderCatalog, EveryBuiltinProviderResolvesConsistently) {
  auto providers = builtin_providers();
  // The catalog has 21 + 21 = 42 rows; without custom_openai and custom_anthropic, which the
  // registry leaves out, 40 remain.
  ASSERT_EQ(providers.size(), 40u);
  for (const auto& p : providers) {
    SCOPED_TRACE(p.id);
    auto entry = provider_catalog::resolve(p.id);
    ASSERT_TRUE(entry);
    EXPECT_TRUE(is_builtin_provider_type(p.id));
    // Ollama is the one client kind allowed to have both key flags false.
    if (entry->client_kind != ClientKind::Ollama) {
      EXPECT_TRUE(entry->needs_key || entry->placeholder_key);
    }
    bool compatible = entry->client_kind == ClientKind::OpenAiCompatible;
    bool responses = entry->client_kind == ClientKind::Responses;
    // Both checks hold in either direction: an absent api_mode compares unequal to the text, so it
    // is accepted only for the other client kinds.
    EXPECT_EQ(entry->api_mode == "chat_completions", compatible);
    EXPECT_EQ(entry->api_mode == "responses", responses);
    if (compatible && p.id != "galadriel" && p.id != "minimax" && p.id != "minimax_cn") {
      EXPECT_TRUE(entry->default_base_url);
    }
  }
  EXPECT_TRUE(provider_catalog::resolve("anthropic")->default_base_url);
  // The two custom_ ids resolve in the catalog yet are not built in, so the two lookups are not
  // interchangeable.
  for (const char* id : {"custom", "custom_openai", "custom_anthropic", "OpenAI", "openai ", ""}) {
    EXPECT_FALSE(is_builtin_provider_type(id)) << id;
  }
}

}  // namespace
}  // namespace lumadrift::agent
