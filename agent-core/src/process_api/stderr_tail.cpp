/*
 * Keeps a bounded tail of standard error behind a mutex and turns raw bytes into a single line of
 * text.
 */
#include "agent-core/src/process_api/stderr_tail.h"

#include <vector>

#include <unicode/uchar.h>

#include "platform/base/utf8.h"

namespace lumadrift::agent {

void StderrTail::append(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  bytes_.append(bytes);
  // Trimming counts bytes, so the cut can split a multi-byte character.
  if (bytes_.size() > kStderrTailBytes) bytes_.erase(0, bytes_.size() - kStderrTailBytes);
}

std::string StderrTail::snapshot() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

std::string render_stderr(std::string_view bytes) {
  const std::u32string cps = utf8::to_code_points(bytes);  // each broken byte as U+FFFD
  std::vector<char32_t> joined;
  bool pending_space = false;
  for (char32_t cp : cps) {
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) cp = U' ';
    if (u_isUWhiteSpace(static_cast<UChar32>(cp))) {
      // A space is only noted here and written before the next visible character, so leading and
      // trailing runs vanish: "\n a \t b\n" becomes "a b".
      pending_space = !joined.empty();
      continue;
    }
    if (pending_space) joined.push_back(U' ');
    pending_space = false;
    joined.push_back(cp);
  }
  constexpr size_t kMaxChars = 1000;
  size_t start = joined.size() > kMaxChars ? joined.size() - kMaxChars : 0;
  std::string out;
  for (size_t i = start; i < joined.size(); ++i) append_utf8(out, joined[i]);
  return out;
}

}  // namespace lumadrift::agent
