#include "platform/shell/bridge/large_answer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace lumadrift::shell {

std::string large_answer_reply(std::string_view name) {
  return std::string(R"({"answer":")").append(name).append("\"}");
}

int sealed_memory_file(std::string_view text) {
  int fd = memfd_create("lumadrift-answer", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  auto write_all = [fd](const char* data, size_t size) {
    while (size > 0) {
      ssize_t n = ::write(fd, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  };
  // Sealed, the web process can map what it received and rely on it neither changing nor shrinking.
  if (!write_all(text.data(), text.size()) || !write_all("", 1) ||
      fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string answer_receiver_folder(const std::string& program_folder) {
  namespace fs = std::filesystem;
  const fs::path here(program_folder);
  for (const fs::path& folder : {here / "web-extension", here.parent_path() / "lib" / "lumadrift" / "web-extension"}) {
    std::error_code ec;
    if (fs::is_regular_file(folder / std::string(kAnswerReceiverFile), ec)) return folder.string();
  }
  return {};
}

}  // namespace lumadrift::shell
