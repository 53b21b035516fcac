/*
 * Splits a skill text into the settings between its "---" markers and the body after them, using a
 * small line-based reader for a subset of YAML. parse_frontmatter cuts the block into lines and
 * walks them once, with split_key recognising "key: value" lines, render_block joining block texts
 * and assign storing the fields it knows. Lines it cannot use are skipped without an error, and a
 * text without both markers comes back whole as the body.
 */
#include "app/src/skills/frontmatter.h"

#include "platform/base/utf8.h"

namespace lumadrift::app::skills {
namespace {

// Unicode white space (the texts are UTF-8).
std::string_view trim_start(std::string_view s) { return utf8::trim_white_space_start(s); }

// Counts bytes, not characters: a tab is 1, a no-break space is 2.
size_t leading_ws(std::string_view s) { return s.size() - trim_start(s).size(); }

std::string_view trim_end(std::string_view s) { return utf8::trim_white_space_end(s); }

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

// Removes one matching outer pair and handles no escapes. A lone quote or a mixed pair such as "a'
// stays as it is.
std::string unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '\'' || v.front() == '"') && v.back() == v.front())
    return std::string(v.substr(1, v.size() - 2));
  return std::string(v);
}

bool is_item(std::string_view trimmed) { return trimmed.size() >= 2 && trimmed.starts_with("- "); }

// Accepts "|", ">-" or "|2+", but not "| text", which is then read as an ordinary value.
bool is_block_header(std::string_view v) {
  if (v.empty() || (v.front() != '|' && v.front() != '>')) return false;
  for (char c : v.substr(1))
    if (c != '+' && c != '-' && !(c >= '0' && c <= '9')) return false;
  return true;
}

// Both views point into the caller's text, so lines are valid only as long as that text is.
struct Line {
  std::string_view raw;
  std::string_view trimmed;
  size_t indent;
};

// Unknown keys are ignored and a repeated key overwrites the earlier value. The two switches are
// true only for the exact text "true"; "True" gives false.
void assign(SkillFrontmatter& fm, std::string_view key, std::string value) {
  if (key == "id")
    fm.id = std::move(value);
  else if (key == "name")
    fm.name = std::move(value);
  else if (key == "description")
    fm.description = std::move(value);
  else if (key == "icon")
    fm.icon = std::move(value);
  else if (key == "disable_user_invocation")
    fm.disable_user_invocation = value == "true";
  else if (key == "disable_model_invocation")
    fm.disable_model_invocation = value == "true";
}

}  // namespace

std::optional<std::pair<std::string_view, std::string_view>> split_key(std::string_view line) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view key = trim(line.substr(0, colon));
  if (key.empty()) return std::nullopt;
  for (char c : key) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
    if (!ok) return std::nullopt;
  }
  const std::string_view value = line.substr(colon + 1);
  if (!value.empty() && value.front() != ' ' && value.front() != '\t') return std::nullopt;
  return std::make_pair(key, value);
}

// Removes up to indent bytes from each line, then joins. Literal keeps every line break; folded
// joins lines with a space and turns a blank line into a break, so "a", "b", "", "c" becomes "a
// b", a line break, then "c".
std::string render_block(BlockStyle style, const std::vector<std::string_view>& lines, size_t indent) {
  std::vector<std::string_view> cut;
  cut.reserve(lines.size());
  for (auto line : lines) {
    // A short line, or a cut that would end inside a multi-byte white-space character.
    if (line.size() < indent || !utf8::is_char_boundary(line, indent)) {
      cut.push_back(trim_start(line));
    } else {
      cut.push_back(line.substr(indent));
    }
  }
  std::string value;
  if (style == BlockStyle::Literal) {
    for (size_t i = 0; i < cut.size(); ++i) {
      if (i) value += '\n';
      value += cut[i];
    }
  } else {
    for (auto line : cut) {
      if (trim(line).empty()) {
        value += '\n';
        continue;
      }
      if (!value.empty() && value.back() != '\n') value += ' ';
      value += trim_end(line);
    }
  }
  return value;
}

std::pair<SkillFrontmatter, std::string> parse_frontmatter(std::string_view text) {
  SkillFrontmatter fm;
  const std::string_view t = trim_start(text);
  if (!t.starts_with("---")) return {fm, std::string(text)};
  const std::string_view rest = t.substr(3);
  // The search starts right after the opening dashes, so an empty block, with the closing marker
  // on the very next line, is found at position 0. The 4 added below skips the line break and
  // three dashes.
  const size_t close = rest.find("\n---");
  if (close == std::string_view::npos) return {fm, std::string(text)};
  const std::string_view block = trim(rest.substr(0, close));
  std::string body(trim(rest.substr(close + 4)));

  std::vector<Line> lines;
  size_t start = 0;
  while (start < block.size()) {
    size_t end = block.find('\n', start);
    if (end == std::string_view::npos) end = block.size();
    std::string_view raw = block.substr(start, end - start);
    // Drops the carriage return of CRLF texts, which would otherwise end up in block values.
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    lines.push_back(Line{raw, trim(raw), leading_ws(raw)});
    start = end + 1;
  }

  // A key with an empty value waits here for the "- item" lines that may follow it.
  std::optional<std::string_view> pending_key;
  std::vector<std::string> pending_list;
  size_t i = 0;
  while (i < lines.size()) {
    const Line& line = lines[i];
    if (is_item(line.trimmed)) {
      pending_list.push_back(unquote(trim(line.trimmed.substr(2))));
      ++i;
      continue;
    }
    // A line that is not an item, blank ones included, closes the waiting key. Only the list of
    // required_tools is kept; other lists are dropped.
    if (pending_key) {
      if (!pending_list.empty() && *pending_key == "required_tools") fm.required_tools = pending_list;
      pending_list.clear();
      pending_key.reset();
    }
    auto kv = split_key(line.trimmed);
    // Advanced before the value is read, because the loops below consume the lines that continue
    // it.
    ++i;
    if (!kv) continue;
    const auto [key, raw_value] = *kv;
    const std::string_view value = trim(raw_value);
    if (value.empty()) {
      pending_key = key;
      continue;
    }
    std::string out;
    if (is_block_header(value)) {
      const bool keep = value.find('+') != std::string_view::npos;
      std::vector<std::string_view> collected;
      // Blank lines belong to the block whatever their indent; the first other line no deeper than
      // the key ends it.
      while (i < lines.size() && (lines[i].trimmed.empty() || lines[i].indent > line.indent)) {
        collected.push_back(lines[i].raw);
        ++i;
      }
      // The smallest indent among non-blank lines is cut from all, so lines indented 2 and 4 keep
      // a difference of 2. With blank lines only, nothing is cut.
      size_t m = SIZE_MAX;
      for (const auto& l : collected)
        if (!trim(l).empty()) m = std::min(m, leading_ws(l));
      if (m == SIZE_MAX) m = 0;
      out = render_block(value.front() == '|' ? BlockStyle::Literal : BlockStyle::Folded, collected, m);
      if (!keep) out = std::string(trim_end(out));
    } else {
      out = std::string(value);
      while (i < lines.size()) {
        const Line& next = lines[i];
        // A deeper line continues a plain value unless it looks like a key or an item: "one"
        // followed by an indented "two" gives "one two".
        if (next.trimmed.empty() || next.indent <= line.indent || split_key(next.trimmed) || is_item(next.trimmed))
          break;
        out += ' ';
        out += next.trimmed;
        ++i;
      }
      // Unquoted after joining, so a quoted value spread over two lines loses both of its quotes.
      out = unquote(trim(out));
    }
    assign(fm, key, std::move(out));
  }
  // A list at the very end of the block has no following line to close it, so it is stored here.
  if (pending_key && !pending_list.empty() && *pending_key == "required_tools") fm.required_tools = pending_list;
  return {fm, std::move(body)};
}

// Returns a view into the given text. Unlike the body from parse_frontmatter, trailing white space
// is kept.
std::string_view strip_frontmatter(std::string_view text) {
  const std::string_view t = trim_start(text);
  if (!t.starts_with("---")) return text;
  const std::string_view rest = t.substr(3);
  const size_t close = rest.find("\n---");
  if (close == std::string_view::npos) return text;
  return trim_start(rest.substr(close + 4));
}

}  // namespace lumadrift::app::skills
