#include "agent-core/src/process_api/stderr_tail.h"

#include <vector>

#include <unicode/uchar.h>

#include "platform/base/utf8.h"

namespace lumadrift::agent {

void StderrTail::append(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  bytes_.append(bytes);
  if (bytes_.size() > kStderrTailBytes) bytes_.erase(0, bytes_.size() - kStderrTailBytes);
}

std::string StderrTail::snapshot() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

namespace {

// Decodes well-formed UTF-8 (as utf8_or_replacement leaves it) into code points.
std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = text[i];
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : 4;
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < n && i + k < text.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back(cp);
    i += n;
  }
  return out;
}

}  // namespace

std::string render_stderr(std::string_view bytes) {
  std::vector<char32_t> cps = code_points(utf8_or_replacement(bytes));
  std::vector<char32_t> joined;
  bool pending_space = false;
  for (char32_t cp : cps) {
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) cp = U' ';
    if (u_isUWhiteSpace(static_cast<UChar32>(cp))) {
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
