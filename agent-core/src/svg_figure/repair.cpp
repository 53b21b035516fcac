#include "agent-core/src/svg_figure/repair.h"
#include "platform/base/utf8.h"

#include <unordered_map>
#include <vector>

namespace lumadrift::agent::svg {
namespace {

bool starts_at(std::string_view text, size_t pos, std::string_view what) {
  return text.size() - pos >= what.size() && text.compare(pos, what.size(), what) == 0;
}

enum class Section { none, skipped, unterminated };

// Comments, character data and processing instructions hold no tags: the cursor jumps past them.
Section skip_section(std::string_view text, size_t start, size_t& cursor) {
  static constexpr std::pair<std::string_view, std::string_view> sections[] = {{"<!--", "-->"},
                                                                               {"<![CDATA[", "]]>"},
                                                                               {"<?", "?>"}};
  for (const auto& [opener, closer] : sections) {
    if (!starts_at(text, start, opener)) continue;
    const size_t end = text.find(closer, start + opener.size());
    if (end == std::string_view::npos) return Section::unterminated;
    cursor = end + closer.size();
    return Section::skipped;
  }
  return Section::none;
}

// The position of the '>' ending the tag at `start`, with quotes and a declaration's internal
// subset skipped; npos when the text ends first.
size_t find_tag_close(std::string_view text, size_t start) {
  if (start + 1 >= text.size()) return std::string_view::npos;
  size_t pos = start + 1;
  if (text[pos] == '>') return pos;
  const bool declaration = text[pos] == '!';
  char quote = 0;
  bool bracket = false;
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
      return pos;
    }
  }
  return std::string_view::npos;
}

bool names_svg_root(std::string_view name) {
  return name == "svg" || (name.size() >= 4 && name.substr(name.size() - 4) == ":svg");
}

// The stack of elements still open, fed one complete tag at a time.
class OpenElements {
 public:
  void apply(std::string_view tag) {
    if (tag.size() >= 2 && tag[1] == '/') {
      end_tag(utf8::trim_white_space(tag.substr(2, tag.size() - 3)));
    } else if (tag[1] != '!' && tag[1] != '?') {
      // A document type or a stray declaration has no effect on the stack.
      start_tag(tag);
    }
  }

  bool saw_svg_root() const { return root_; }

  // `kept` with an end tag for every element still open, innermost first.
  std::string closed(std::string_view kept) const {
    std::string out;
    out.reserve(kept.size() + 8 * open_.size());
    out.append(kept);
    for (size_t i = open_.size(); i-- > 0;) {
      out += "</";
      out += open_[i];
      out += '>';
    }
    return out;
  }

 private:
  void start_tag(std::string_view tag) {
    size_t end = 1;
    while (end < tag.size() && tag[end] != '/' && tag[end] != '>' && utf8::white_space_at(tag, end) == 0) ++end;
    const std::string_view name = tag.substr(1, end - 1);
    if (name.empty()) return;
    if (tag[tag.size() - 2] != '/') {
      open_.push_back(name);
      ++open_count_[name];
    }
    if (names_svg_root(name)) root_ = true;
  }

  void end_tag(std::string_view name) {
    const auto found = open_count_.find(name);
    if (found == open_count_.end() || found->second == 0) return;
    // Every element popped here was pushed once, so the popping is linear over the whole text.
    while (true) {
      const std::string_view top = open_.back();
      open_.pop_back();
      --open_count_[top];
      if (top == name) break;
    }
  }

  std::vector<std::string_view> open_;
  // How many times each name is on the stack: an end tag whose name is not open is skipped without
  // searching the stack, so a run of stray end tags stays linear.
  std::unordered_map<std::string_view, size_t> open_count_;
  bool root_ = false;
};

// Where a reference that the text ends inside begins, or the text's end.
size_t cut_before_partial_reference(std::string_view text, size_t cursor) {
  const std::string_view rest = text.substr(cursor);
  const size_t amp = rest.rfind('&');
  if (amp != std::string_view::npos && rest.find(';', amp) == std::string_view::npos) return cursor + amp;
  return text.size();
}

// Feeds every complete tag to `elements` and returns the length of the text worth keeping.
size_t scan_tags(std::string_view text, OpenElements& elements) {
  size_t cursor = 0;
  while (true) {
    const size_t start = text.find('<', cursor);
    if (start == std::string_view::npos) return cut_before_partial_reference(text, cursor);
    const Section section = skip_section(text, start, cursor);
    if (section == Section::unterminated) return start;
    if (section == Section::skipped) continue;
    const size_t close = find_tag_close(text, start);
    if (close == std::string_view::npos) return start;
    cursor = close + 1;
    elements.apply(text.substr(start, close - start + 1));
  }
}

}  // namespace

std::optional<std::string> close_partial_svg(std::string_view text) {
  OpenElements elements;
  const size_t cut = scan_tags(text, elements);
  if (!elements.saw_svg_root()) return std::nullopt;
  return elements.closed(text.substr(0, cut));
}

}  // namespace lumadrift::agent::svg
