// links: ld_agent
// A sync artifact anyone who can write the cloud folder may have made: its header read from the file,
// then what follows the header opened as a chunk stream, handed over in pieces of the size the first
// byte gives.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <span>

#include "platform/base/error.h"

#include "agent-core/src/sync_crypto/artifact.h"

namespace crypto = lumadrift::agent::sync_crypto;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] * 61;
  const std::span<const uint8_t> bytes(data + 1, size - 1);
  const int fd = memfd_create("artifact", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && ::lseek(fd, 0, SEEK_SET) == 0) {
    try {
      crypto::read_artifact_header_from(fd);
    } catch (const lumadrift::Error&) {
      // A damaged header is refused by name.
    }
  }
  ::close(fd);
  size_t payload_at = 0;
  try {
    payload_at = crypto::ArtifactHeader::parse(bytes).second;
  } catch (const lumadrift::Error&) {
    // No header: the whole input is taken as the stream.
  }
  const std::span<const uint8_t> stream = bytes.subspan(std::min(payload_at, bytes.size()));
  const crypto::Key key{};
  const std::array<uint8_t, 16> salt{};
  try {
    crypto::ChunkOpener opener = crypto::snapshot_payload_opener(key, salt);
    crypto::Bytes out;
    for (size_t at = 0; at < stream.size(); at += piece)
      opener.add(stream.subspan(at, std::min(piece, stream.size() - at)), out);
    opener.finish(out);
  } catch (const lumadrift::Error&) {
    // Altered, cut or foreign streams fail authentication.
  }
  return 0;
}
