/*
 * Puts an answer's text into a sealed memory file and manages the descriptor that results. The
 * sealed_memory_file overloads end in the one taking a span, which gathers the pieces, writes them
 * and then seals. An Answer holds either text or a descriptor, told apart by file_ >= 0, and
 * closes the descriptor unless release_file has handed it on.
 */
#include "platform/shell/bridge/large_answer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <system_error>
#include <vector>

namespace lumadrift::shell {

int sealed_memory_file(std::string_view text) {
  const std::string_view parts[] = {text};
  return sealed_memory_file(parts);
}

int sealed_memory_file(std::span<const std::string_view> parts) {
  std::vector<iovec> pieces;
  pieces.reserve(parts.size() + 1);
  // Empty parts are left out: a writev of nothing but empty pieces returns 0, which write_all
  // takes for a failure. The const_cast is only for iovec's type, as writev just reads.
  for (std::string_view p : parts)
    if (!p.empty()) pieces.push_back({const_cast<char*>(p.data()), p.size()});
  static const char nul = '\0';
  pieces.push_back({const_cast<char*>(&nul), 1});
  // Without MFD_ALLOW_SEALING the file starts out sealed against further seals, and F_ADD_SEALS
  // below would fail.
  int fd = memfd_create("lumadrift-answer", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  auto write_all = [fd, &pieces] {
    for (size_t next = 0; next < pieces.size();) {
      // A writev of more than IOV_MAX pieces is refused, so a long list goes out in several calls.
      const int count = static_cast<int>(std::min<size_t>(pieces.size() - next, IOV_MAX));
      ssize_t n = ::writev(fd, &pieces[next], count);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      // Past what was written; a short write leaves the rest of a piece for the next call.
      for (auto left = static_cast<size_t>(n); left > 0;) {
        iovec& piece = pieces[next];
        // With pieces of 5 and 4 bytes and 7 written, the first is used up and the second keeps
        // its last 2 bytes.
        const size_t taken = std::min(left, piece.iov_len);
        piece.iov_base = static_cast<char*>(piece.iov_base) + taken;
        piece.iov_len -= taken;
        left -= taken;
        if (piece.iov_len == 0) ++next;
      }
    }
    return true;
  };
  // Sealed, the web process can map what it received and rely on it neither changing nor shrinking.
  if (!write_all() || fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int sealed_memory_file(std::string_view head, const TextParts& parts, std::string_view tail) {
  std::vector<std::string_view> pieces;
  pieces.reserve(parts.count() + 2);
  pieces.push_back(head);
  for (size_t i = 0; i < parts.count(); ++i) pieces.push_back(parts.part(i));
  pieces.push_back(tail);
  return sealed_memory_file(pieces);
}

Answer::Answer(Answer&& other) noexcept
    : envelope_(std::move(other.envelope_)), file_(other.release_file()), size_(other.size_), part_(other.part_) {}

Answer& Answer::operator=(Answer&& other) noexcept {
  if (this != &other) {
    // The old descriptor would leak if it were overwritten unclosed; on self-assignment this would
    // close the very file being kept.
    if (file_ >= 0) ::close(file_);
    envelope_ = std::move(other.envelope_);
    size_ = other.size_;
    part_ = other.part_;
    file_ = other.release_file();
  }
  return *this;
}

Answer::~Answer() {
  if (file_ >= 0) ::close(file_);
}

int Answer::release_file() {
  const int fd = file_;
  file_ = -1;
  return fd;
}

// Writing left the file offset at the end, so pread names its own offset. A file shorter than
// size_ gives an error envelope instead of cut-off JSON.
std::string Answer::text() && {
  if (!in_file()) return std::move(envelope_);
  std::string text(size_, '\0');
  for (size_t done = 0; done < size_;) {
    ssize_t n = ::pread(file_, text.data() + done, size_ - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return R"({"ok":false,"error":"the answer could not be read"})";
    done += static_cast<size_t>(n);
  }
  return text;
}

std::string answer_receiver_folder(const std::string& program_folder) {
  namespace fs = std::filesystem;
  const fs::path here(program_folder);
  for (const fs::path& folder : {here / "web-extension", here.parent_path() / "lib" / "lumadrift" / "web-extension"}) {
    // The error_code form makes a missing or unreadable folder count as not found instead of
    // throwing.
    std::error_code ec;
    if (fs::is_regular_file(folder / std::string(kAnswerReceiverFile), ec)) return folder.string();
  }
  return {};
}

}  // namespace lumadrift::shell
