#include "agent-core/src/process_api/user_network.h"

#include <cctype>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace lumadrift::agent {

std::optional<std::string> find_user_network_program() {
  for (const char* candidate : {"/usr/bin/slirp4netns", "/bin/slirp4netns", "/usr/local/bin/slirp4netns"}) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec)) return std::string(candidate);
  }
  return std::nullopt;
}

std::optional<pid_t> child_pid_of_report(const std::string& report) {
  size_t at = report.find("\"child-pid\"");
  if (at == std::string::npos) return std::nullopt;
  at = report.find(':', at);
  if (at == std::string::npos) return std::nullopt;
  ++at;
  while (at < report.size() && std::isspace(static_cast<unsigned char>(report[at]))) ++at;
  long pid = 0;
  size_t digits = 0;
  while (at < report.size() && std::isdigit(static_cast<unsigned char>(report[at])) && digits < 10) {
    pid = pid * 10 + (report[at] - '0');
    ++at;
    ++digits;
  }
  // A number cut off by the end of what was read so far is not the whole number yet.
  if (digits == 0 || at == report.size() || pid <= 0) return std::nullopt;
  return static_cast<pid_t>(pid);
}

bool loopback_address_listed(const std::string& fib_trie) {
  for (size_t at = fib_trie.find("-- 127.0.0.1\n"); at != std::string::npos;
       at = fib_trie.find("-- 127.0.0.1\n", at + 1)) {
    // The entry's next line names the kind of the address: "/32 host LOCAL".
    size_t line = at + 13;
    size_t end = fib_trie.find('\n', line);
    std::string_view kind(fib_trie.data() + line, (end == std::string::npos ? fib_trie.size() : end) - line);
    if (kind.find("/32 host LOCAL") != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace lumadrift::agent
