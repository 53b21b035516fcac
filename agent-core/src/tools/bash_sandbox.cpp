#include "agent-core/src/tools/bash_sandbox.h"

#include <cerrno>
#include <fcntl.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "agent-core/src/bash_security/command_text.h"

namespace lumadrift::agent {

namespace fs = std::filesystem;

std::string_view escalation_kind_name(EscalationKind kind) {
  switch (kind) {
    case EscalationKind::Filesystem:
      return "Filesystem";
    case EscalationKind::Network:
      return "Network";
    case EscalationKind::Credentials:
      return "Credentials";
  }
  return "";
}

std::string_view escalation_kind_description(EscalationKind kind) {
  switch (kind) {
    case EscalationKind::Filesystem:
      return "a filesystem operation (a write outside the workspace, or a protected path)";
    case EscalationKind::Network:
      return "network access";
    case EscalationKind::Credentials:
      return "access to stored credentials (keychain or credential helper)";
  }
  return "";
}

std::string ExecutionDelta::describe() const {
  if (outside) return "outside the sandbox";
  std::vector<std::string> parts;
  if (network) parts.emplace_back("network access");
  if (!paths.empty()) {
    std::string list;
    for (const auto& p : paths) list += (list.empty() ? "" : ", ") + p.string();
    parts.push_back("write access to " + list);
  }
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : " and ") + p;
  return out;
}

void ExecutionDeltas::authorize(std::string command, std::optional<std::string> workdir, ExecutionDelta delta) {
  if (delta.empty()) return;
  std::lock_guard lock(mutex_);
  entries_.push_back({{std::move(command), std::move(workdir)}, std::move(delta)});
}

std::optional<ExecutionDelta> ExecutionDeltas::take(std::string_view command, const std::optional<std::string>& workdir) {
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

constexpr std::string_view kNetwork[] = {
    "could not resolve host",   "could not resolve",           "nodename nor servname provided",
    "temporary failure in name resolution", "name or service not known", "network is unreachable",
    "failed to connect to",     "couldn't connect to server",  "getaddrinfo enotfound",
    "eai_again",                "no route to host"};
constexpr std::string_view kFilesystem[] = {"operation not permitted", "read-only file system", "sandbox-exec",
                                            "deny(1)"};
constexpr std::string_view kCredentials[] = {"could not read username for", "could not read password for"};

struct Line {
  std::string_view text;
  std::string lower;
};

std::vector<Line> split_lines(std::string_view text) {
  std::vector<Line> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r' && end != std::string_view::npos) line.remove_suffix(1);
    std::string lower(line);
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    lines.push_back({line, std::move(lower)});
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

template <size_t N>
bool contains_any(const std::string& lower, const std::string_view (&patterns)[N]) {
  for (auto p : patterns)
    if (lower.find(p) != std::string::npos) return true;
  return false;
}

std::string target_of(std::string_view line) {
  std::string_view trimmed = bash_security::trim_unicode(line);
  size_t chars = 0, i = 0;
  while (i < trimmed.size() && chars < 240) {
    unsigned char c = trimmed[i];
    i += c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    ++chars;
  }
  return std::string(trimmed.substr(0, std::min(i, trimmed.size())));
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
  struct stat st{};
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

}  // namespace

bool names_blocked_path(std::string_view line, const path_policy::ReadClassifier& classifier) {
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_space(line[i])) ++i;
    size_t start = i;
    while (i < line.size() && !is_space(line[i])) ++i;
    std::string_view word = trim_word(line.substr(start, i - start));
    if (word.empty()) continue;
    if (word.find('/') == std::string_view::npos && word.front() != '.') continue;
    if (classifier.classify_lexical(fs::path(std::string(word)))) return true;
  }
  return false;
}

std::optional<Denial> detect_denial(std::string_view scan_text, bool network_allowed) {
  std::vector<Line> lines = split_lines(scan_text);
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

std::optional<fs::path> host_refusal(std::string_view scan_text, const fs::path& directory) {
  static constexpr std::string_view kMarkers[] = {"operation not permitted", "read-only file system", "sandbox-exec",
                                                  "deny(1)", "permission denied"};
  std::optional<fs::path> found;
  for (const auto& l : split_lines(scan_text)) {
    if (!contains_any(l.lower, kMarkers)) continue;
    size_t at = l.lower.find("operation not permitted");
    if (at == std::string::npos) return std::nullopt;
    std::string_view head = l.text.substr(0, at);
    while (!head.empty() && is_space(head.back())) head.remove_suffix(1);
    if (head.empty() || head.back() != ':') return std::nullopt;
    head.remove_suffix(1);
    size_t sep = head.rfind(": ");
    std::string_view text = sep == std::string_view::npos ? head : head.substr(sep + 2);
    text = bash_security::trim_unicode(text);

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
