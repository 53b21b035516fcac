#include "agent-core/src/svg_figure/repair.h"
#include "platform/base/utf8.h"

#include <unordered_map>
#include <vector>

namespace lumadrift::agent::svg {
namespace {

bool starts_at(std::string_view text, size_t pos, std::string_view what) {
  return text.size() - pos >= what.size() && text.compare(pos, what.size(), what) == 0;
}

}  // namespace

std::optional<std::string> close_partial_svg(std::string_view text) {
  std::vector<std::string_view> open;
  // How many times each name is on the stack: an end tag whose name is not open is skipped without
  // searching the stack, so a run of stray end tags stays linear.
  std::unordered_map<std::string_view, size_t> open_count;
  bool root = false;
  size_t cursor = 0;
  size_t cut = text.size();
  bool tail = true;

  while (true) {
    const size_t start = text.find('<', cursor);
    if (start == std::string_view::npos) break;
    auto skip_to = [&](std::string_view opener, std::string_view closer) -> int {
      if (!starts_at(text, start, opener)) return 0;
      const size_t end = text.find(closer, start + opener.size());
      if (end == std::string_view::npos) return -1;
      cursor = end + closer.size();
      return 1;
    };
    int skipped = skip_to("<!--", "-->");
    if (skipped == 0) skipped = skip_to("<![CDATA[", "]]>");
    if (skipped == 0) skipped = skip_to("<?", "?>");
    if (skipped < 0) {
      cut = start, tail = false;
      break;
    }
    if (skipped > 0) continue;

    if (start + 1 >= text.size()) {
      cut = start, tail = false;
      break;
    }
    // Find the tag's '>' with quotes and a declaration's internal subset skipped.
    size_t pos = start + 1;
    size_t close = std::string_view::npos;
    char quote = 0;
    bool bracket = false;
    const bool declaration = text[start + 1] == '!';
    if (text[pos] == '>') {
      close = pos;
    } else {
      if (text[pos] == '"' || text[pos] == '\'') quote = text[pos];
      for (++pos; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '[' && declaration) {
          bracket = true;
        } else if (c == ']') {
          bracket = false;
        } else if (c == '>' && !bracket) {
          close = pos;
          break;
        }
      }
    }
    if (close == std::string_view::npos) {
      cut = start, tail = false;
      break;
    }
    cursor = close + 1;

    const std::string_view tag = text.substr(start, close - start + 1);
    if (tag.size() >= 2 && tag[1] == '/') {
      const std::string_view name = utf8::trim_white_space(tag.substr(2, tag.size() - 3));
      const auto found = open_count.find(name);
      if (found != open_count.end() && found->second > 0) {
        // Every element popped here was pushed once, so the popping is linear over the whole text.
        while (true) {
          const std::string_view top = open.back();
          open.pop_back();
          --open_count[top];
          if (top == name) break;
        }
      }
    } else if (tag[1] == '!' || tag[1] == '?') {
      // A document type or a stray declaration: no effect on the element stack.
    } else {
      size_t end = 1;
      while (end < tag.size() && tag[end] != '/' && tag[end] != '>' && utf8::white_space_at(tag, end) == 0) ++end;
      const std::string_view name = tag.substr(1, end - 1);
      if (!name.empty()) {
        if (tag[tag.size() - 2] != '/') {
          open.push_back(name);
          ++open_count[name];
        }
        if (name == "svg" || (name.size() >= 4 && name.substr(name.size() - 4) == ":svg")) root = true;
      }
    }
  }

  if (tail) {
    const std::string_view rest = text.substr(cursor);
    const size_t amp = rest.rfind('&');
    if (amp != std::string_view::npos && rest.find(';', amp) == std::string_view::npos) cut = cursor + amp;
  }
  if (!root) return std::nullopt;
  std::string out;
  out.reserve(cut + 8 * open.size());
  out.append(text.substr(0, cut));
  for (size_t i = open.size(); i-- > 0;) {
    out += "</";
    out += open[i];
    out += '>';
  }
  return out;
}

}  // namespace lumadrift::agent::svg
