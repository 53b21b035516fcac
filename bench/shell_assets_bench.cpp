// Serving the main script chunk from the asset table: the Brotli decode every request pays.
// Reads the front end's build output from <build>/ui-dist (or LUMADRIFT_UI_DIST) and compresses
// it the way the generator does. Target: under 20 ms per request.

#include <benchmark/benchmark.h>
#include <brotli/encode.h>

#include <filesystem>
#include <fstream>

#include "platform/shell/base/context.h"
#include "platform/shell/schemes/asset_table.h"
#include "platform/shell/schemes/page_scheme.h"

namespace fs = std::filesystem;
using namespace lumadrift::shell;

namespace {

struct MainChunk {
  std::string key, compressed;
  size_t plain_size = 0;
};

MainChunk load_main_chunk() {
  // LUMADRIFT_UI_DIST wins when set. Otherwise the folder is found from the running executable,
  // two levels up: <build>/bench/shell_assets_bench gives <build>/ui-dist.
  const char* env = std::getenv("LUMADRIFT_UI_DIST");
  fs::path dist = env ? fs::path(env) : fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "ui-dist";
  MainChunk chunk;
  for (const auto& e : fs::directory_iterator(dist / "assets")) {
    // Keeps the largest script seen so far; on equal sizes the first one met stays. An empty
    // script never passes, since 0 <= 0 skips it, so a folder with only such files ends in the
    // throw below.
    if (e.path().extension() != ".js" || e.file_size() <= chunk.plain_size) continue;
    chunk.key = "/assets/" + e.path().filename().string();
    chunk.plain_size = e.file_size();
  }
  if (chunk.key.empty()) throw std::runtime_error("no script in " + dist.string() + "/assets; build the front end");
  // The key's leading slash is dropped because joining a path with an absolute one would discard
  // dist.
  std::ifstream in(dist / chunk.key.substr(1), std::ios::binary);
  std::string plain((std::istreambuf_iterator<char>(in)), {});
  // size goes in as the buffer's capacity, the worst case for this input, and comes back as the
  // bytes written. The second resize cuts the unused tail.
  size_t size = BrotliEncoderMaxCompressedSize(plain.size());
  chunk.compressed.resize(size);
  BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                        reinterpret_cast<const uint8_t*>(plain.data()), &size,
                        reinterpret_cast<uint8_t*>(chunk.compressed.data()));
  chunk.compressed.resize(size);
  return chunk;
}

const MainChunk& chunk() {
  // Compressed once per process: the library may call the benchmark function several times to
  // settle its iteration count, and maximum quality is slow.
  static const MainChunk c = load_main_chunk();
  return c;
}

void BM_ServeMainChunk(benchmark::State& state) {
  const MainChunk& c = chunk();
  // The entry points into the compressed bytes without copying them here; they stay valid because
  // the chunk is static.
  const EmbeddedAsset entries[] = {
      {c.key, reinterpret_cast<const unsigned char*>(c.compressed.data()), c.compressed.size()}};
  AssetTable table(entries, {});
  AppConfig config;
  const std::string uri = "lumadrift://localhost" + c.key;
  for (auto _ : state) {
    SchemeResponse r = serve_page_request(table, config, uri);
    benchmark::DoNotOptimize(r.body.data());
  }
  state.counters["plain_bytes"] = static_cast<double>(c.plain_size);
  state.counters["brotli_bytes"] = static_cast<double>(c.compressed.size());
}
BENCHMARK(BM_ServeMainChunk)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
