// BLAKE3 single-thread throughput of blake3_hex on large in-memory buffers.
//
// With "--hash-file PATH" it instead hashes one file (mapped into memory) and prints the digest and
// the time taken; bench/blake3_vs_b3sum.sh uses that to compare against b3sum on the same data.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/blake3.h"

namespace {

void BM_Blake3Hex(benchmark::State& state) {
  std::vector<uint8_t> buffer(static_cast<size_t>(state.range(0)));
  // The product is shifted before the cast, so each byte is bits 24 to 31 of it: i = 1 gives
  // 0x9E3779B1 and the byte 0x9E, i = 2 gives 0x13C6EF362 and the byte 0x3C.
  for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
  for (auto _ : state) {
    std::string digest = lumadrift::blake3_hex(std::span<const uint8_t>(buffer));
    benchmark::DoNotOptimize(digest.data());
  }
  // The total over all iterations, from which the library derives bytes per second.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer.size()));
}
BENCHMARK(BM_Blake3Hex)->Arg(1 << 20)->Arg(16 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

int hash_file(const char* path) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "cannot open %s: %s\n", path, std::strerror(errno));
    return 1;
  }
  struct stat info {};
  // Empty files are refused here too, because mmap rejects a length of zero; past this check the
  // size is positive and the cast to size_t keeps its value.
  if (::fstat(fd, &info) != 0 || info.st_size <= 0) {
    std::fprintf(stderr, "cannot size %s\n", path);
    ::close(fd);
    return 1;
  }
  const auto size = static_cast<size_t>(info.st_size);
  // The mapping outlives the descriptor, which can therefore be closed before the result is
  // checked.
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (mapped == MAP_FAILED) {
    std::fprintf(stderr, "cannot map %s: %s\n", path, std::strerror(errno));
    return 1;
  }
  // Opening and mapping are outside the timed span, but pages are read in on first touch, so a
  // file not yet cached adds its disk reads to the hashing time.
  const auto started = std::chrono::steady_clock::now();
  std::string digest = lumadrift::blake3_hex(std::span<const uint8_t>(static_cast<const uint8_t*>(mapped), size));
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  ::munmap(mapped, size);
  std::printf("%s  %s\n%.6f\n", digest.c_str(), path, took.count());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Taken before the library parses the arguments, since it would report this option as
  // unrecognized.
  if (argc == 3 && std::strcmp(argv[1], "--hash-file") == 0) return hash_file(argv[2]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
