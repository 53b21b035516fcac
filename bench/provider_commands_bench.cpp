// Provider and model management: the two lists the settings pages load (50 providers with sealed
// keys, 2,000 models), answered as the commands answer them (rows read, keys opened, JSON written),
// and the start-up load of the shipped model catalogue with a lookup on the chat path.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/src/db/database.h"
#include "app/src/db/model_rows.h"
#include "app/src/db/providers.h"
#include "app/src/model_catalog/capabilities.h"
#include "app/src/models/json_value.h"
#include "app/src/models/provider.h"
#include "app/src/resources/resources.h"
#include "app/src/secrets/keychain.h"
#include "app/src/secrets/master_key.h"
#include "platform/base/uuid.h"
#include "platform/keychain/secret_backend.h"

namespace {

using namespace lumadrift::app;

struct Fixture {
  Fixture() : dir(std::filesystem::temp_directory_path() / ("ld_provider_bench_" + lumadrift::uuid_v7())) {
    std::filesystem::create_directories(dir);
    keychain::use_backend_for_testing(std::make_shared<lumadrift::keychain::MemoryBackend>());
    crypto::init_encryption_key();
    db = std::make_unique<Database>(Database::open((dir / "data.db").string()));
    for (int p = 0; p < 50; ++p) {
      models::CreateProviderRequest req;
      req.name = "Provider " + std::to_string(p);
      req.provider_type = "custom";
      req.api_key = "sk-bench-" + std::to_string(p) + "-0123456789abcdef";
      req.base_url = "https://api.example.org/v1";
      const auto provider = db::create_provider(*db, req);
      for (int m = 0; m < 40; ++m) {
        models::CreateModelRequest model;
        model.name = "Model " + std::to_string(m);
        model.provider_id = provider.id;
        model.model_id = "vendor/model-" + std::to_string(p) + "-" + std::to_string(m);
        db::create_model(*db, model);
      }
    }
  }
  ~Fixture() {
    db.reset();
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path dir;
  std::unique_ptr<Database> db;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ListProviders50(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(models::to_json_value(db::list_providers(*f.db)));
}
BENCHMARK(BM_ListProviders50)->Unit(benchmark::kMillisecond);

void BM_ListModels2000(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(models::to_json_value(db::list_models(*f.db)));
}
BENCHMARK(BM_ListModels2000)->Unit(benchmark::kMillisecond);

// The answer as it was built before records were written straight into the JSON value: the record
// text parsed back. Kept to show what the direct build saves.
void BM_ListModels2000ViaText(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(models::Json::parse(models::to_json(db::list_models(*f.db))));
}
BENCHMARK(BM_ListModels2000ViaText)->Unit(benchmark::kMillisecond);

// The rows alone, to tell the store's share from the answer's.
void BM_ListModels2000RowsOnly(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(db::list_models(*f.db));
}
BENCHMARK(BM_ListModels2000RowsOnly)->Unit(benchmark::kMillisecond);

// The shipped catalogue of this build (<build>/app/resources, the bench programs live in <build>/bench).
std::filesystem::path shipped_catalogue() {
  return resource_root_for(std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "app") /
         "models_dev.json";
}

void BM_LoadShippedCatalogue(benchmark::State& state) {
  const auto path = shipped_catalogue();
  for (auto _ : state) benchmark::DoNotOptimize(CapabilitiesCache::load_from_file(path, "bundled"));
}
BENCHMARK(BM_LoadShippedCatalogue)->Unit(benchmark::kMillisecond);

void BM_ResolveRoutedModel(benchmark::State& state) {
  const auto cache = CapabilitiesCache::load_from_file(shipped_catalogue(), "bundled");
  for (auto _ : state) benchmark::DoNotOptimize(cache->resolve("openrouter", "anthropic/claude-sonnet-4"));
}
BENCHMARK(BM_ResolveRoutedModel)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
