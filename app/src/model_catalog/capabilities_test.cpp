/*
 * Checks the parsing, lookup, start-up choice and refresh of the capability cache through its
 * public calls. The parsing tests hand short JSON documents to the static parser, while the lookup
 * test installs a parsed catalogue and reads it back by provider type and model id. The start-up
 * and refresh tests work on real files in a temporary directory, and refresh downloads from a
 * loopback server whose reply the test changes between calls. Each test builds its own cache and
 * files, so none depends on the order in which they run.
 */
#include "app/src/model_catalog/capabilities.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/src/db/testing/temp_db_dir.h"
#include "platform/base/error.h"
#include "platform/http/testing/loopback_server.h"

namespace lumadrift::app {
namespace {

using models::ModelCapabilities;

// Arguments fill the aggregate in its declaration order. The four flags share one type, as do the
// two limits, so a swapped pair still compiles and only shows as a failed comparison.
ModelCapabilities caps(std::optional<bool> tools, std::optional<bool> vision, std::optional<bool> image_out,
                       std::optional<bool> reasoning, std::optional<int64_t> context, std::optional<int64_t> output) {
  return {tools, vision, image_out, reasoning, context, output};
}

// Wraps one model object in the smallest document that can hold it, provider "p" with model "m". A
// parse fault passes straight through as Error, and `at` throws if the entry was not kept.
ModelCapabilities only(const std::string& model_json) {
  const auto catalogue = CapabilitiesCache::parse_entries(R"({"p": {"models": {"m": )" + model_json + "}}}");
  return catalogue.entries.at({"p", "m"});
}

// Binary mode stops line-ending translation, which would spoil the exact-byte comparison. A file
// that cannot be opened reads as an empty string.
std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(CapabilityCatalogue, ModelFieldsMapToTheSixCapabilities) {
  // Unknown and false are kept apart: without "modalities" both image flags stay null, but an
  // empty "modalities" object makes them false. "video" input counts as vision, "Image" does not
  // because the match is case-sensitive, and a context of 0 stays 0 instead of becoming null.
  struct Case {
    const char* model;
    ModelCapabilities expected;
  } cases[] = {
      {R"({})", {}},
      {R"({"tool_call": true, "reasoning": false, "limit": {"context": 200000, "output": 8192}})",
       caps(true, std::nullopt, std::nullopt, false, 200000, 8192)},
      {R"({"modalities": {}})", caps(std::nullopt, false, false, std::nullopt, std::nullopt, std::nullopt)},
      {R"({"modalities": {"input": ["text", "video"], "output": ["image"]}})",
       caps(std::nullopt, true, true, std::nullopt, std::nullopt, std::nullopt)},
      {R"({"modalities": {"input": ["Image"], "output": []}})",
       caps(std::nullopt, false, false, std::nullopt, std::nullopt, std::nullopt)},
      {R"({"limit": {"context": 0}})", caps(std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0, std::nullopt)},
      {R"({"limit": null, "modalities": null, "tool_call": null, "cost": {"input": 1.5}})", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(only(c.model), c.expected) << c.model;
}

TEST(CapabilityCatalogue, MalformedDocumentsAreRefusedWhole) {
  // The limits here fail for different reasons: 128000.0 is whole but written as a fraction, and
  // 9223372036854775808 is one above the largest int64_t. Null is refused for "input" although
  // "modalities" itself may be null, and a repeated key is refused at the levels the parser reads.
  for (const char* document : {
           R"({"p": {"models": {"m": {"limit": {"context": 128000.0}}}}})",
           R"({"p": {"models": {"m": {"limit": {"context": 9223372036854775808}}}}})",
           R"({"p": {"models": {"m": {"modalities": {"input": null}}}}})",
           R"({"p": {"models": {"m": {"tool_call": "yes"}}}})",
           R"({"p": {"models": {"m": {"tool_call": true, "tool_call": false}}}})",
           R"({"p": {"models": {"m": {"limit": {"output": 1, "output": 2}}}}})",
           R"({"p": {"models": {}, "models": {}}})",
           R"({"p": {"models": []}})",
           R"({"p": []})",
           R"([])",
           R"({} trailing)",
           R"(<html>502 Bad Gateway</html>)",
       }) {
    EXPECT_THROW(CapabilitiesCache::parse_entries(document), Error) << document;
  }
  try {
    CapabilitiesCache::parse_entries(R"({"p": {"models": {"m": {"reasoning": true, "reasoning": true}}}})");
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "duplicate field `reasoning`");
  }
}

TEST(CapabilityCatalogue, LenientWhereTheCatalogueIsLenient) {
  // A repeated provider id is accepted and the later one replaces the earlier, unlike a repeated
  // field inside a model. The doubled "x" passes because it sits under a key the parser does not
  // read.
  const auto catalogue = CapabilitiesCache::parse_entries(R"({
      "a": {"name": 5, "models": null},
      "b": {"env": ["X"]},
      "c": {"models": {"m1": {"last_updated": "2025-1"}, "m2": {"last_updated": "2025-10"},
                       "m3": {"other": {"x": 1, "x": 2}}}},
      "c": {"models": {"m1": {"last_updated": "2025-01-02"}, "m2": {"last_updated": "2025-10"},
                       "m3": {}}}})");
  EXPECT_EQ(catalogue.entries.size(), 3u);  // the later "c" wins, "a" and "b" list nothing
  // Byte order decides: "2025-10" beats "2025-01-02" because '1' is above '0' at the sixth
  // character, whatever the lengths.
  EXPECT_EQ(catalogue.last_updated, "2025-10");
  EXPECT_EQ(CapabilitiesCache::parse_entries("{}").entries.size(), 0u);
  EXPECT_EQ(CapabilitiesCache::parse_entries("{}").last_updated, std::nullopt);
}

TEST(CapabilityCatalogue, ResolveTriesAliasThenRoutedPrefixThenAnyProvider) {
  CapabilitiesCache cache;
  // Every model has its own context limit, so the number returned tells which entry the lookup
  // chose.
  cache.install(CapabilitiesCache::parse_entries(R"({
      "google": {"models": {"gemini-x": {"limit": {"context": 1}}}},
      "openai": {"models": {"gpt-x": {"limit": {"context": 2}}, "o/slash": {"limit": {"context": 3}}}},
      "zeta": {"models": {"shared": {"limit": {"context": 4}}, "": {"limit": {"context": 9}}}},
      "alpha": {"models": {"shared": {"limit": {"context": 5}}}},
      "openrouter": {"models": {"anthropic/claude": {"limit": {"context": 6}}}},
      "anthropic": {"models": {"claude": {"limit": {"context": 7}}}}})"),
                "bundled");
  auto context = [&](std::string_view type, std::string_view model) {
    return cache.resolve(type, model).max_context_length;
  };
  EXPECT_EQ(context("gemini", "gemini-x"), 1);
  EXPECT_EQ(context("Gemini", "gemini-x"), 1);  // not translated, found by the model-only match
  EXPECT_EQ(context("custom_openai", "gpt-x"), 2);
  EXPECT_EQ(context("openrouter", "anthropic/claude"), 6);  // exact pair first
  EXPECT_EQ(context("other", "anthropic/claude"), 7);       // then (prefix, rest)
  // The split falls at the first slash: "custom_openai" becomes "openai" and "o/slash" remains as
  // the model id, giving 3.
  EXPECT_EQ(context("other", "custom_openai/o/slash"), 3);  // the prefix is translated too
  EXPECT_EQ(context("other", "openai/o/slash"), 3);         // rest keeps its own slashes
  EXPECT_EQ(context("other", "zeta/"), 9);                  // empty rest is a key like any other
  // Listed by two providers: always the lowest provider id.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(context("nobody", "shared"), 5);
  EXPECT_EQ(cache.resolve("openai", "unknown"), ModelCapabilities{});
  // Entries count (provider, model) pairs: 1 google, 2 openai, 2 zeta, 1 alpha, 1 openrouter and 1
  // anthropic make 8, with "shared" counted twice.
  EXPECT_EQ(cache.info().entry_count, 8u);
  EXPECT_EQ(cache.info().source, "bundled");
}

TEST(CapabilityCatalogue, StartUpPrefersTheSnapshotThenTheShippedFileThenNothing) {
  testing::TempDbDir dir;
  const auto persisted = dir.path() / "models_dev.json";
  const auto bundled = dir.path() / "bundled.json";
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before the cache reads it.
  std::ofstream(bundled) << R"({"openai": {"models": {"a": {"last_updated": "2024"}, "b": {}}}})";

  EXPECT_EQ(CapabilitiesCache::load_preferred(persisted, bundled)->source(), "bundled");
  // The snapshot now exists but its fractional limit cannot be parsed, so the whole file is passed
  // over and both shipped entries appear.
  std::ofstream(persisted) << R"({"openai": {"models": {"a": {"limit": {"context": 1.5}}}}})";
  auto fallback = CapabilitiesCache::load_preferred(persisted, bundled);
  EXPECT_EQ(fallback->info().source, "bundled");
  EXPECT_EQ(fallback->info().entry_count, 2u);
  EXPECT_EQ(fallback->info().last_updated, "2024");

  std::ofstream(persisted) << R"({"openai": {"models": {"a": {}}}})";
  EXPECT_EQ(CapabilitiesCache::load_preferred(persisted, bundled)->source(), "models_dev");

  std::filesystem::remove(persisted);
  std::filesystem::remove(bundled);
  const auto empty = CapabilitiesCache::load_preferred(persisted, bundled)->info();
  EXPECT_EQ(empty.entry_count, 0u);
  EXPECT_EQ(empty.source, "none");
}

// Serves one catalogue address whose status and body a test sets before each request. `server_` is
// declared last and so destroyed first, while the fields its handler reads still exist.
class CatalogueServer {
 public:
  CatalogueServer() {
    // The handler keeps `this` and reads both fields when a request arrives, so later assignments
    // take effect without registering it again.
    server_.server().Get("/api.json", [this](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "application/json");
    });
    server_.start();
  }
  std::string url() const { return server_.url("/api.json"); }
  int status = 200;
  std::string body;

 private:
  http::LoopbackServer server_;
};

TEST(CapabilityCatalogue, RefreshWritesTheExactBytesAndInstallsThem) {
  testing::TempDbDir dir;
  CatalogueServer server;
  // The parent directory does not exist yet, so the refresh has to create it.
  const auto snapshot = dir.path() / "not-yet" / "models_dev.json";
  CapabilitiesCache cache;

  // The two trailing spaces would vanish if the snapshot were written from re-serialised JSON
  // instead of the received bytes.
  server.body = R"({"google": {"models": {"g": {"tool_call": true, "last_updated": "2025-10-01"}}}}  )";
  EXPECT_EQ(cache.refresh_from_url_persisted(server.url(), snapshot), 1u);
  EXPECT_EQ(read(snapshot), server.body);
  EXPECT_EQ(cache.info().source, "models_dev");
  EXPECT_EQ(cache.info().last_updated, "2025-10-01");
  EXPECT_EQ(cache.resolve("gemini", "g").supports_tool_use, true);

  // An error page, a valid catalogue behind an error status, a truncated body: nothing changes.
  const std::string kept = server.body;
  // The 503 case carries a body that would parse, so only the status check can refuse it.
  for (auto [status, body] : std::initializer_list<std::pair<int, std::string>>{
           {502, "<html>Bad Gateway</html>"}, {503, "{}"}, {200, R"({"a": {"models": {)"}}) {
    server.status = status;
    server.body = body;
    EXPECT_THROW(cache.refresh_from_url_persisted(server.url(), snapshot), Error) << status << body;
    EXPECT_EQ(read(snapshot), kept);
    EXPECT_EQ(cache.info().entry_count, 1u);
  }
  server.status = 200;
  server.body = "{}";
  // An empty catalogue is a valid one: it replaces the single entry with none, and the source
  // stays "models_dev", not "none".
  EXPECT_EQ(cache.refresh_from_url_persisted(server.url(), snapshot), 0u);
  EXPECT_EQ(read(snapshot), "{}");
  EXPECT_EQ(cache.info().entry_count, 0u);
  EXPECT_EQ(cache.info().source, "models_dev");
  // No temporary file stays behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(snapshot.parent_path()), {}), 1);
}

}  // namespace
}  // namespace lumadrift::app
