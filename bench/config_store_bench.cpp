// Configuration store: the reads the chat road makes on every turn (an assistant with its preset and
// links, a provider with its sealed key, a setting) and the full list of assistants the picker shows,
// on a real database file in a temporary folder.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/src/db/assistants.h"
#include "app/src/db/database.h"
#include "app/src/db/model_rows.h"
#include "app/src/db/providers.h"
#include "app/src/db/settings.h"
#include "app/src/models/assistant.h"
#include "app/src/models/provider.h"
#include "app/src/secrets/keychain.h"
#include "app/src/secrets/master_key.h"
#include "platform/base/uuid.h"
#include "platform/keychain/secret_backend.h"

namespace {

using namespace lumadrift::app;

// 200 assistants with 10 tool links each, a provider with a sealed key and one model.
struct Fixture {
  // A fresh UUID in the name gives each run a folder of its own, so no run opens or deletes
  // another's database.
  Fixture() : dir(std::filesystem::temp_directory_path() / ("ld_cfg_bench_" + lumadrift::uuid_v7())) {
    std::filesystem::create_directories(dir);
    // The memory backend has to be in place before the encryption key is set up, and the key
    // before the provider is created, because storing the provider seals its API key.
    keychain::use_backend_for_testing(std::make_shared<lumadrift::keychain::MemoryBackend>());
    crypto::init_encryption_key();
    db = std::make_unique<Database>(Database::open((dir / "data.db").string()));

    models::CreateProviderRequest p;
    p.name = "Bench";
    p.provider_type = "custom";
    p.api_key = "sk-bench-0123456789abcdef";
    // The rows are made in the order of their references: the model needs this id, and each
    // assistant needs the model's.
    provider_id = db::create_provider(*db, p).id;
    models::CreateModelRequest m;
    m.name = "M";
    m.provider_id = provider_id;
    m.model_id = "m";
    const auto model = db::create_model(*db, m);
    std::vector<std::string> tools = {"builtin-web-fetch",  "builtin-web-search", "builtin-bash", "builtin-read",
                                      "builtin-edit",       "builtin-write",      "builtin-grep", "builtin-glob",
                                      "builtin-kill-shell", "builtin-ask-user"};
    for (int i = 0; i < 200; ++i) {
      models::CreateAssistantRequest a;
      a.name = "Assistant " + std::to_string(i);
      a.system_prompt = "You are helpful.";
      a.model_id = model.id;
      a.tool_ids = tools;
      // Overwritten on every pass, so it ends as the id of "Assistant 199", the one
      // BM_GetAssistant reads.
      assistant_id = db::create_assistant(*db, a).id;
    }
    db::set_setting(*db, "search_provider", "bing");
  }
  ~Fixture() {
    // Members are destroyed only after this body has run, so the database is released explicitly
    // before its folder is removed.
    db.reset();
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path dir;
  std::unique_ptr<Database> db;
  std::string provider_id;
  std::string assistant_id;
};

// Built on the first call and shared by the benchmarks, which only read from it. Each one calls
// this before its timing loop, so the setup is never measured.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_GetAssistant(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(db::get_assistant(*f.db, f.assistant_id));
}
BENCHMARK(BM_GetAssistant)->Unit(benchmark::kMicrosecond);

void BM_ListAssistants200x10Links(benchmark::State& state) {
  auto& f = fixture();
  // Each iteration lists all 200 assistants, stored with ten tool ids each, 2,000 links in total.
  for (auto _ : state) benchmark::DoNotOptimize(db::list_assistants(*f.db));
}
BENCHMARK(BM_ListAssistants200x10Links)->Unit(benchmark::kMicrosecond);

void BM_GetProviderWithSealedKey(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(db::get_provider(*f.db, f.provider_id));
}
BENCHMARK(BM_GetProviderWithSealedKey)->Unit(benchmark::kMicrosecond);

void BM_GetSetting(benchmark::State& state) {
  auto& f = fixture();
  // The key has to match the one the fixture stores, otherwise this would time the lookup of a
  // missing setting.
  for (auto _ : state) benchmark::DoNotOptimize(db::get_setting(*f.db, "search_provider"));
}
BENCHMARK(BM_GetSetting)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
