#include "agent-core/src/tools/bash_sandbox.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "agent-core/src/bash_security/command_text.h"
#include "agent-core/src/sandbox/landlock.h"
#include "agent-core/src/sandbox/policy.h"
#include "platform/base/ascii.h"
#include "platform/base/text_lines.h"
#include "platform/base/utf8.h"

namespace lumadrift::agent {

namespace fs = std::filesystem;

std::string_view escalation_kind_name(EscalationKind kind) {
  switch (kind) {
    case EscalationKind::Filesystem: return "Filesystem";
    case EscalationKind::Network: return "Network";
    case EscalationKind::Credentials: return "Credentials";
  }
  return "";
}

std::string_view escalation_kind_description(EscalationKind kind) {
  switch (kind) {
    case EscalationKind::Filesystem:
      return "a filesystem operation (a write outside the workspace, or a protected path) or a local socket (Unix "
             "sockets are closed inside the sandbox)";
    case EscalationKind::Network: return "network access";
    case EscalationKind::Credentials: return "access to stored credentials (keychain or credential helper)";
  }
  return "";
}

void ExecutionDeltas::authorize(std::string command, std::optional<std::string> workdir, ExecutionDelta delta) {
  if (delta.empty()) return;
  std::lock_guard lock(mutex_);
  // Built in place: a braced pair would copy all three.
  entries_.emplace_back(std::pair(std::move(command), std::move(workdir)), std::move(delta));
}

std::optional<ExecutionDelta> ExecutionDeltas::take(std::string_view command,
                                                    const std::optional<std::string>& workdir) {
  std::lock_guard lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first.first == command && it->first.second == workdir) {
      ExecutionDelta delta = std::move(it->second);
      entries_.erase(it);
      return delta;
    }
  }
  return std::nullopt;
}

namespace bash_sandbox {

namespace {

constexpr std::string_view kNetwork[] = {"could not resolve host",
                                         "could not resolve",
                                         "nodename nor servname provided",
                                         "temporary failure in name resolution",
                                         "name or service not known",
                                         "network is unreachable",
                                         "failed to connect to",
                                         "couldn't connect to server",
                                         "getaddrinfo enotfound",
                                         "eai_again",
                                         "no route to host"};
constexpr std::string_view kFilesystem[] = {"operation not permitted", "read-only file system", "sandbox-exec",
                                            "deny(1)"};
constexpr std::string_view kCredentials[] = {"could not read username for", "could not read password for"};

struct Line {
  std::string_view text;
  std::string lower;
};

std::vector<Line> lines_of(std::string_view text) {
  std::vector<Line> lines;
  for (std::string_view line : split_lines(text)) lines.push_back({line, ascii_lower(line)});
  return lines;
}

template <size_t N>
bool contains_any(const std::string& lower, const std::string_view (&patterns)[N]) {
  for (auto p : patterns)
    if (lower.find(p) != std::string::npos) return true;
  return false;
}

std::string target_of(std::string_view line) {
  std::string_view trimmed = utf8::trim_white_space(line);
  return std::string(utf8_prefix(trimmed, 240));
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim_word(std::string_view w) {
  static constexpr std::string_view kSingle = "\"',:`";
  static constexpr std::string_view kCurly[] = {"\xE2\x80\x98", "\xE2\x80\x99"};
  bool changed = true;
  while (changed && !w.empty()) {
    changed = false;
    if (kSingle.find(w.front()) != std::string_view::npos) {
      w.remove_prefix(1);
      changed = true;
    } else if (kSingle.find(w.back()) != std::string_view::npos) {
      w.remove_suffix(1);
      changed = true;
    }
    for (auto q : kCurly) {
      if (w.size() >= q.size() && w.substr(0, q.size()) == q) {
        w.remove_prefix(q.size());
        changed = true;
      }
      if (w.size() >= q.size() && w.substr(w.size() - q.size()) == q) {
        w.remove_suffix(q.size());
        changed = true;
      }
    }
  }
  return w;
}

// Whether the system itself refuses this program the path (EPERM).
bool refused_to_us(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno == EPERM;
  if (S_ISREG(st.st_mode)) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      ::close(fd);
      return false;
    }
    return errno == EPERM;
  }
  if (S_ISDIR(st.st_mode)) {
    DIR* dir = ::opendir(path.c_str());
    if (dir) {
      ::closedir(dir);
      return false;
    }
    return errno == EPERM;
  }
  return false;
}

// Every word of a line, trimmed of the quotes and punctuation messages put around them.
std::vector<std::string_view> all_words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_space(line[i])) ++i;
    size_t start = i;
    while (i < line.size() && !is_space(line[i])) ++i;
    std::string_view word = trim_word(line.substr(start, i - start));
    if (!word.empty()) words.push_back(word);
  }
  return words;
}

// The path a word of a message names: "~/" from the home folder, a relative one from `directory`.
std::optional<fs::path> word_path(std::string_view word, const fs::path& directory,
                                  const std::optional<fs::path>& home) {
  if (word == "~" || word.starts_with("~/")) {
    if (!home) return std::nullopt;
    return *home / fs::path(std::string(word.substr(std::min<size_t>(2, word.size()))));
  }
  if (word.front() == '~') return std::nullopt;    // another user's home folder
  return directory / fs::path(std::string(word));  // an absolute word replaces the folder
}

// The words of a line that may be paths (holding "/", or starting with "." or "~").
std::vector<std::string_view> path_words(std::string_view line) {
  std::vector<std::string_view> words = all_words(line);
  std::erase_if(words, [](std::string_view word) {
    return word.find('/') == std::string_view::npos && word.front() != '.' && word.front() != '~';
  });
  return words;
}

}  // namespace

bool names_blocked_path(std::string_view line, const path_policy::ReadClassifier& classifier) {
  for (std::string_view word : path_words(line))
    if (word.front() != '~' || word.find('/') != std::string_view::npos)
      if (classifier.classify_lexical(fs::path(std::string(word)))) return true;
  return false;
}

namespace {

// Whether this program could do what the command was refused: for a missing path, that the host
// has it; for a refusal, that the host would read or write it, or create it in its folder.
bool host_could(const fs::path& path, bool refused) {
  if (!refused) return ::access(path.c_str(), F_OK) == 0;
  if (::access(path.c_str(), F_OK) == 0) return ::access(path.c_str(), R_OK) == 0 || ::access(path.c_str(), W_OK) == 0;
  const fs::path parent = path.parent_path();
  return !parent.empty() && ::access(parent.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

std::optional<Denial> hidden_path_denial(std::string_view scan_text, const fs::path& directory,
                                         const std::vector<fs::path>& hidden) {
  if (hidden.empty()) return std::nullopt;
  const std::optional<fs::path> home = path_policy::home_dir();
  auto is_hidden = [&](const fs::path& path) {
    // The world's places are in the sandbox's normal form; a message may name one by a link.
    for (const fs::path& form : {path_policy::normalize_path(path), sandbox::normal_form(path)})
      for (const auto& h : hidden)
        if (path_policy::starts_with_path(form, h)) return true;
    return false;
  };
  for (const auto& l : lines_of(scan_text)) {
    if (l.lower.find("permission denied") == std::string::npos) continue;
    for (std::string_view word : all_words(l.text)) {
      // Only a word that holds a hidden place's name is looked up (a long failing output has many).
      if (std::none_of(hidden.begin(), hidden.end(),
                       [&](const fs::path& h) { return word.find(h.filename().native()) != std::string_view::npos; }))
        continue;
      const std::optional<fs::path> path = word_path(word, directory, home);
      if (path && is_hidden(*path)) return Denial{EscalationKind::Filesystem, target_of(l.text)};
    }
  }
  return std::nullopt;
}

std::optional<Denial> absent_path_denial(std::string_view scan_text, const fs::path& directory,
                                         const std::function<bool(const fs::path&)>& outside_world) {
  const std::optional<fs::path> home = path_policy::home_dir();
  for (const auto& l : lines_of(scan_text)) {
    const bool missing = l.lower.find("no such file or directory") != std::string::npos;
    const bool refused = l.lower.find("permission denied") != std::string::npos;
    if (!missing && !refused) continue;
    for (std::string_view word : path_words(l.text)) {
      const std::optional<fs::path> path = word_path(word, directory, home);
      if (path && host_could(*path, !missing) && outside_world(*path))
        return Denial{EscalationKind::Filesystem, target_of(l.text)};
    }
  }
  return std::nullopt;
}

std::optional<Denial> detect_denial(std::string_view scan_text, bool network_allowed) {
  std::vector<Line> lines = lines_of(scan_text);
  if (!network_allowed)
    for (const auto& l : lines)
      if (contains_any(l.lower, kNetwork)) return Denial{EscalationKind::Network, target_of(l.text)};
  for (const auto& l : lines)
    if (contains_any(l.lower, kFilesystem)) return Denial{EscalationKind::Filesystem, target_of(l.text)};
  {
    path_policy::ReadClassifier classifier;
    for (const auto& l : lines)
      if (l.lower.find("permission denied") != std::string::npos && names_blocked_path(l.text, classifier))
        return Denial{EscalationKind::Filesystem, target_of(l.text)};
  }
  for (const auto& l : lines)
    if (contains_any(l.lower, kCredentials)) return Denial{EscalationKind::Credentials, target_of(l.text)};
  return std::nullopt;
}

namespace {

std::string read_small_file(const std::string& path) {
  std::string out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0 && out.size() < (1u << 20)) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

// A counter of /proc/net/snmp: a header line "Ip: Forwarding ... OutNoRoutes ..." followed by a
// value line with the same prefix.
std::optional<uint64_t> snmp_counter(const std::string& text, std::string_view group, std::string_view name) {
  std::vector<Line> lines = lines_of(text);
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    std::string_view head = lines[i].text, values = lines[i + 1].text;
    std::string prefix = std::string(group) + ":";
    if (head.substr(0, prefix.size()) != prefix || values.substr(0, prefix.size()) != prefix) continue;
    auto words = [](std::string_view t) {
      std::vector<std::string_view> out;
      size_t at = 0;
      while (at < t.size()) {
        while (at < t.size() && t[at] == ' ') ++at;
        size_t start = at;
        while (at < t.size() && t[at] != ' ') ++at;
        if (at > start) out.push_back(t.substr(start, at - start));
      }
      return out;
    };
    auto names = words(head), nums = words(values);
    for (size_t k = 1; k < names.size() && k < nums.size(); ++k)
      if (names[k] == name) return std::strtoull(std::string(nums[k]).c_str(), nullptr, 10);
    return std::nullopt;
  }
  return std::nullopt;
}

// "/proc/net/snmp6": one "Name value" pair per line.
std::optional<uint64_t> snmp6_counter(const std::string& text, std::string_view name) {
  for (const auto& l : lines_of(text)) {
    if (l.text.substr(0, name.size()) != name || l.text.size() == name.size() || !is_space(l.text[name.size()]))
      continue;
    return std::strtoull(std::string(l.text.substr(name.size())).c_str(), nullptr, 10);
  }
  return std::nullopt;
}

}  // namespace

std::optional<uint64_t> refused_network_count(int sandbox_pid) {
  // Under the kernel's rules there is no namespace: the filter's supervisor keeps the count.
  if (auto confined = sandbox::confined_network_refusals(sandbox_pid)) return confined;
  // bubblewrap's first child is the one inside the namespaces.
  std::string children = read_small_file(fmt::format("/proc/{}/task/{}/children", sandbox_pid, sandbox_pid));
  long inner = std::strtol(children.c_str(), nullptr, 10);
  if (inner <= 0) return std::nullopt;
  struct stat ours {
  }, theirs{};
  if (::stat("/proc/self/ns/net", &ours) != 0 || ::stat(fmt::format("/proc/{}/ns/net", inner).c_str(), &theirs) != 0)
    return std::nullopt;
  if (ours.st_ino == theirs.st_ino && ours.st_dev == theirs.st_dev) return std::nullopt;
  const std::string v4 = read_small_file(fmt::format("/proc/{}/net/snmp", inner));
  auto no_route = snmp_counter(v4, "Ip", "OutNoRoutes");
  auto no_port = snmp_counter(v4, "Udp", "NoPorts");
  if (!no_route || !no_port) return std::nullopt;
  uint64_t total = *no_route + *no_port;
  // Name look-ups through a local resolver end at a closed port inside the sandbox: counted above.
  const std::string v6 = read_small_file(fmt::format("/proc/{}/net/snmp6", inner));
  total += snmp6_counter(v6, "Ip6OutNoRoutes").value_or(0) + snmp6_counter(v6, "Udp6NoPorts").value_or(0);
  return total;
}

std::optional<Denial> sandbox_denial(std::string_view scan_text, bool network_allowed, bool network_refused) {
  // A refused connection to a service on this computer leaves the sandbox's counters alone (its
  // loopback answers with a reset), so what the command printed counts as well.
  if (auto denial = detect_denial(scan_text, network_allowed)) return denial;
  if (!network_allowed && network_refused)
    return Denial{EscalationKind::Network, "the sandbox refused a network connection"};
  return std::nullopt;
}

std::optional<fs::path> host_refusal(std::string_view scan_text, const fs::path& directory) {
  static constexpr std::string_view kMarkers[] = {"operation not permitted", "read-only file system", "sandbox-exec",
                                                  "deny(1)", "permission denied"};
  std::optional<fs::path> found;
  for (const auto& l : lines_of(scan_text)) {
    if (!contains_any(l.lower, kMarkers)) continue;
    size_t at = l.lower.find("operation not permitted");
    if (at == std::string::npos) return std::nullopt;
    std::string_view head = l.text.substr(0, at);
    while (!head.empty() && is_space(head.back())) head.remove_suffix(1);
    if (head.empty() || head.back() != ':') return std::nullopt;
    head.remove_suffix(1);
    size_t sep = head.rfind(": ");
    std::string_view text = sep == std::string_view::npos ? head : head.substr(sep + 2);
    text = utf8::trim_white_space(text);

    size_t open = std::string_view::npos, open_len = 0;
    for (std::string_view q : {std::string_view("'"), std::string_view("\xE2\x80\x98"), std::string_view("`")}) {
      size_t p = text.find(q);
      if (p != std::string_view::npos && (open == std::string_view::npos || p < open)) {
        open = p;
        open_len = q.size();
      }
    }
    if (open != std::string_view::npos) {
      size_t close = std::string_view::npos;
      for (std::string_view q : {std::string_view("'"), std::string_view("\xE2\x80\x99")}) {
        size_t p = text.rfind(q);
        if (p != std::string_view::npos && p >= open + open_len && (close == std::string_view::npos || p > close))
          close = p;
      }
      if (close != std::string_view::npos) text = text.substr(open + open_len, close - open - open_len);
    }
    if (text.empty()) return std::nullopt;
    fs::path path;
    if (text == "~" || text.substr(0, 2) == "~/") {
      auto home = path_policy::home_dir();
      if (!home) return std::nullopt;
      while (!text.empty() && text.front() == '~') text.remove_prefix(1);
      while (!text.empty() && text.front() == '/') text.remove_prefix(1);
      path = *home / std::string(text);
    } else {
      path = std::string(text);
      if (path.is_relative()) path = directory / path;
    }
    if (!refused_to_us(path)) return std::nullopt;
    if (!found) found = path;
  }
  return found;
}

std::string note_delta(const ExecutionDelta& delta) {
  return fmt::format(
      "[auto mode: this command ran with {} for this one execution. The shell was restarted for it and again after, "
      "so earlier cd/export state is gone.]",
      delta.describe());
}

std::string note_denied(EscalationKind kind, bool declined) {
  if (declined)
    return fmt::format(
        "[sandbox: the OS sandbox blocked {}, and the user declined to run it outside the sandbox. Do not retry the "
        "same command; ask the user how to proceed.]",
        escalation_kind_description(kind));
  return fmt::format("[sandbox: the OS sandbox blocked {}.]", escalation_kind_description(kind));
}

std::string note_reported(EscalationKind kind) {
  return fmt::format(
      "[sandbox: the OS sandbox blocked {}. Auto mode reported this to the user, who can run the command outside the "
      "sandbox once. Do not work around the sandbox; use a different approach or ask the user.]",
      escalation_kind_description(kind));
}

std::string note_host_refused(const fs::path& path) {
  return fmt::format(
      "[not the sandbox: the operating system refused access to {} for this app as well (on macOS, privacy settings "
      "such as Files and Folders or Full Disk Access). Running outside the sandbox would fail the same way; tell the "
      "user, who can grant access in System Settings > Privacy & Security.]",
      path.string());
}

}  // namespace bash_sandbox
}  // namespace lumadrift::agent
