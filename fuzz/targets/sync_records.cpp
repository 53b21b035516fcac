// links: ld_agent PkgConfig::ZSTD
// The sync records read besides the snapshot's rows: the first byte picks the reader, the rest is its
// input.
//   0: the key-state record of the device's chain file, through the reader the key state uses.
//   1: an encrypted blob another device uploaded: a 64-character blob id, then the blob file.
//   2: the decompression of a downloaded snapshot, handed over in pieces whose size the second byte
//      gives, into a file with a bound on its size. The library's decoders are the oracle: what its
//      streaming decoder reads whole within the bound must come out byte for byte (and the same as
//      its one-shot decoder's), and what either refuses must be refused.
// The blobs are sealed under the all-zero content key, as the seeds were made.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <zstd.h>

#include "platform/base/error.h"

#include "agent-core/src/sync/zstd_stream.h"
#include "agent-core/src/sync_crypto/blob.h"
#include "agent-core/src/sync_crypto/error.h"
#include "agent-core/src/sync_crypto/sync_crypto.h"

namespace crypto = lumadrift::agent::sync_crypto;

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "sync records: %s\n", what);
  std::abort();
}

constexpr size_t kBlobIdLength = 64;
constexpr uint64_t kDecompressedLimit = 1 << 20;

void read_key_state(std::span<const uint8_t> record) {
  // The sealed key comes back unsealed as it is written, so the key item text is read as well.
  const auto as_written = [](std::string_view sealed) { return std::string(sealed); };
  std::optional<crypto::SyncCrypto> state;
  try {
    state = crypto::SyncCrypto::decode_state(record, as_written);
  } catch (const crypto::SyncCryptoError&) {
    // A damaged record is refused by name.
  }
  (void)crypto::SyncCrypto::record_version(record);
  if (!state) return;
  // What was read is written back as the key state rewrites an older record, and reads the same.
  const auto again =
      crypto::SyncCrypto::decode_state(state->encode_state(state->synchronizable_item_value()), as_written);
  if (!again || !(*again == *state)) fail("a key state does not survive being written and read again");
  try {
    crypto::SyncCrypto::decode_state(record,
                                     [](std::string_view) -> std::string { throw std::runtime_error("locked"); });
  } catch (const crypto::SyncCryptoError&) {
    fail("an unsealing failure escaped as a damaged record");
  }
}

void read_blob(std::span<const uint8_t> input) {
  const size_t id_length = std::min(kBlobIdLength, input.size());
  const std::string_view id(reinterpret_cast<const char*>(input.data()), id_length);
  try {
    crypto::decrypt_blob(crypto::Key{}, id, input.subspan(id_length));
  } catch (const crypto::SyncCryptoError&) {
    // Altered, foreign or damaged blobs are refused by name.
  }
}

std::vector<uint8_t> file_bytes(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) fail("the output file cannot be read");
  std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
  if (!bytes.empty() && ::pread(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    fail("the output file cannot be read");
  }
  return bytes;
}

// The library's streaming decoder given the whole input at once into one buffer the size of the bound
// and a byte: the size decoded, or nothing for data it refuses, data that ends inside a frame and
// output past the bound.
std::optional<size_t> library_stream(std::span<const uint8_t> stream, std::vector<uint8_t>& out) {
  if (stream.empty()) return std::nullopt;
  std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> dctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
  ZSTD_inBuffer in{stream.data(), stream.size(), 0};
  ZSTD_outBuffer to{out.data(), out.size(), 0};
  size_t last = 1;
  for (;;) {
    last = ZSTD_decompressStream(dctx.get(), &to, &in);
    if (ZSTD_isError(last)) return std::nullopt;
    if (to.pos == to.size) return std::nullopt;  // past the bound
    if (in.pos == in.size && (last == 0 || to.pos < to.size)) break;
  }
  if (last != 0) return std::nullopt;
  return to.pos;
}

// Every frame in the stream is of the format the program writes (the library also reads its legacy
// formats and skippable frames, which the program refuses).
bool current_format_frames(std::span<const uint8_t> stream) {
  for (size_t at = 0; at < stream.size();) {
    if (stream.size() - at < 4) return false;
    const uint32_t magic = static_cast<uint32_t>(stream[at]) | static_cast<uint32_t>(stream[at + 1]) << 8 |
                           static_cast<uint32_t>(stream[at + 2]) << 16 | static_cast<uint32_t>(stream[at + 3]) << 24;
    if (magic != ZSTD_MAGICNUMBER) return false;
    const size_t n = ZSTD_findFrameCompressedSize(stream.data() + at, stream.size() - at);
    if (ZSTD_isError(n) || n == 0) return true;  // the decoders judge a damaged frame themselves
    at += n;
  }
  return true;
}

void decompress(std::span<const uint8_t> input) {
  if (input.empty()) return;
  const size_t piece = 1 + input[0] * 257;
  const std::span<const uint8_t> stream = input.subspan(1);
  const int fd = memfd_create("snapshot", MFD_CLOEXEC);
  if (fd < 0) return;
  bool accepted = false;
  try {
    lumadrift::agent::sync::ZstdFileDecompressor out(fd, kDecompressedLimit);
    for (size_t at = 0; at < stream.size(); at += piece)
      out.feed(stream.subspan(at, std::min(piece, stream.size() - at)));
    out.finish();
    accepted = true;
  } catch (const lumadrift::Error&) {
    // Data that is not zstd, ends early or grows past the bound is refused by name.
  }
  const std::vector<uint8_t> written = file_bytes(fd);
  ::close(fd);
  if (written.size() > kDecompressedLimit) fail("a decompression wrote past its bound");

  // One byte of room past the bound tells "too large" apart from "exactly the bound".
  static std::vector<uint8_t> expected(kDecompressedLimit + 1);
  static std::vector<uint8_t> streamed(kDecompressedLimit + 1);
  std::optional<size_t> whole = library_stream(stream, streamed);
  if (!current_format_frames(stream)) whole.reset();
  if (whole.has_value() != accepted) {
    fail(accepted ? "data the library refuses was accepted" : "a valid frame within the bound was refused");
  }
  if (accepted && (written.size() != *whole || !std::equal(written.begin(), written.end(), streamed.begin()))) {
    fail("a decompression differs from the library's own streaming decoder");
  }
  const size_t n = ZSTD_decompress(expected.data(), expected.size(), stream.data(), stream.size());
  const bool one_shot = !stream.empty() && !ZSTD_isError(n) && n <= kDecompressedLimit;
  // The one-shot decoder lets through a block longer than the format allows (more than 128 KiB);
  // every streaming reader refuses it. Otherwise both of the library's decoders agree with ours.
  if (!one_shot && accepted) fail("data the one-shot decoder refuses was accepted");
  if (one_shot && accepted && (n != *whole || !std::equal(written.begin(), written.end(), expected.begin()))) {
    fail("a decompression differs from the library's one-shot decoder");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::span<const uint8_t> rest(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: read_key_state(rest); break;
    case 1: read_blob(rest); break;
    default: decompress(rest); break;
  }
  return 0;
}
