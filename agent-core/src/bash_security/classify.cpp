/*
 * Classifies shell commands and answers follow-up questions about them from the result.
 * classify_command keeps recent results in one mutex-guarded cache shared by all threads. The
 * other two functions start from it, so calling them after a classification usually repeats no
 * check.
 */
#include "agent-core/src/bash_security/classify.h"

#include <deque>
#include <mutex>

#include "agent-core/src/bash_security/command_check.h"
#include "agent-core/src/bash_security/command_text.h"
#include "agent-core/src/bash_security/simple_command.h"
#include "platform/base/utf8.h"

namespace lumadrift::agent::bash_security {
namespace {

constexpr size_t kCacheCapacity = 32;

struct Cache {
  std::mutex mutex;
  std::deque<std::pair<std::string, CommandClassification>> entries;
};

Cache& cache() {
  static Cache* const instance = new Cache();  // immortal: worker threads may classify during exit
  return *instance;
}

}  // namespace

CommandClassification classify_command(std::string_view command) {
  Cache& c = cache();
  {
    std::lock_guard lock(c.mutex);
    for (const auto& [text, classification] : c.entries)
      if (text == command) return classification;
  }
  CommandClassification fresh = check_command_inner(command, check_dangerous);
  std::lock_guard lock(c.mutex);
  // The check ran without the lock, so another thread may have stored the same command meanwhile;
  // looking again keeps entries unique.
  for (const auto& entry : c.entries)
    if (entry.first == command) return fresh;
  // Eviction follows insertion order, and a hit does not renew an entry: the 33rd distinct command
  // pushes out the first.
  if (c.entries.size() >= kCacheCapacity) c.entries.pop_front();
  c.entries.emplace_back(std::string(command), fresh);
  return fresh;
}

std::string mask_heredoc_bodies(std::string_view command) {
  CommandClassification c = classify_command(command);
  if (!c.redirect_analysis || c.redirect_analysis->heredoc_spans.empty()) return std::string(command);
  std::string out(command);
  for (const auto& span : c.redirect_analysis->heredoc_spans) {
    size_t end = std::min(span.end, out.size());
    for (size_t i = span.start; i < end; ++i)
      if (out[i] != '\n') out[i] = ' ';
  }
  // Blanking part of a multi-byte character would leave invalid UTF-8; the unmasked text is
  // returned then.
  if (!utf8::is_valid(out)) return std::string(command);
  return out;
}

bool changes_directory(std::string_view command) {
  CommandClassification c = classify_command(command);
  // When the command cannot be read, the answer is true.
  if (!c.parsed || c.unreadable_command_name) return true;
  auto line = command_line(command);
  if (!line->parsed) return true;
  static constexpr std::string_view words[] = {"cd", "fc", "popd", "eval", "exec", "trap", "pushd", "source", "."};
  for (const auto& at : line->commands) {
    const SimpleCommand& sc = at.command;
    if (!sc.program || sc.program_unreadable) continue;
    for (std::string_view w : words)
      if (*sc.program == w) return true;
  }
  return false;
}

}  // namespace lumadrift::agent::bash_security
