#include "agent-core/src/bash_security/classify.h"

#include <deque>
#include <mutex>

#include "agent-core/src/bash_security/command_check.h"
#include "agent-core/src/bash_security/command_text.h"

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

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = s[i];
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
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
  for (const auto& entry : c.entries)
    if (entry.first == command) return fresh;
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
  if (!valid_utf8(out)) return std::string(command);
  return out;
}

std::vector<Segment> command_segments_at(std::string_view command) {
  std::string text = mask_heredoc_bodies(command);
  std::vector<Segment> out;
  bool dbl = false, single = false;
  Segment current;
  auto end_segment = [&](size_t next) {
    out.push_back(std::move(current));
    current = Segment{{}, next};
    dbl = single = false;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"' && !single)
      dbl = !dbl;
    else if (c == '\'' && !dbl)
      single = !single;
    if (dbl || single || c == '"' || c == '\'') {
      current.text += c;
      continue;
    }
    bool has_next = i + 1 < text.size();
    if (c == '\n' || c == ';') {
      end_segment(i + 1);
    } else if (c == '&' && has_next && text[i + 1] == '&') {
      end_segment(i + 2);
      ++i;
    } else if (c == '&') {
      bool redirect = (i > 0 && (text[i - 1] == '<' || text[i - 1] == '>')) || (has_next && text[i + 1] == '>');
      if (redirect)
        current.text += c;
      else
        end_segment(i + 1);
    } else if (c == '|') {
      size_t n = (has_next && text[i + 1] == '|') ? 2 : 1;
      end_segment(i + n);
      i += n - 1;
    } else {
      current.text += c;
    }
  }
  if (!trim_unicode(current.text).empty()) out.push_back(std::move(current));
  return out;
}

std::vector<std::string> command_segments(std::string_view command) {
  std::vector<std::string> out;
  for (auto& s : command_segments_at(command)) out.push_back(std::move(s.text));
  return out;
}

bool changes_directory(std::string_view command) {
  CommandClassification c = classify_command(command);
  if (!c.parsed || c.unreadable_command_name) return true;
  std::string text = mask_heredoc_bodies(command);
  static constexpr std::string_view cutters = "\"$&'();<=>`{|}";
  size_t i = 0;
  while (i < text.size()) {
    std::string_view rest(text.data() + i, text.size() - i);
    if (size_t n = unicode_space_at(rest)) {
      i += n;
      continue;
    }
    if (cutters.find(text[i]) != std::string_view::npos) {
      ++i;
      continue;
    }
    size_t e = i;
    while (e < text.size() && cutters.find(text[e]) == std::string_view::npos &&
           !unicode_space_at(std::string_view(text.data() + e, text.size() - e)))
      ++e;
    std::string_view token(text.data() + i, e - i);
    static constexpr std::string_view words[] = {"cd", "fc", "popd", "eval", "exec", "trap", "pushd", "source"};
    for (std::string_view w : words)
      if (token == w) return true;
    i = e;
  }
  for (size_t k = 0; k < text.size(); ++k) {
    if (text[k] != '.') continue;
    bool ends = k + 1 == text.size() || text[k + 1] == '\t' || text[k + 1] == '\n' || text[k + 1] == '\f' ||
                text[k + 1] == '\r' || text[k + 1] == ' ';
    if (!ends) continue;
    size_t b = k;
    while (b > 0 && (text[b - 1] == ' ' || text[b - 1] == '\t')) --b;
    if (b == 0) return true;
    char p = text[b - 1];
    if (p == '\n' || p == '&' || p == '(' || p == ';' || p == '`' || p == '{' || p == '|') return true;
  }
  return false;
}

}  // namespace lumadrift::agent::bash_security
