#include "agent-core/src/web_fetch/html_to_markdown.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>
#include <vector>

#include <curl/curl.h>

#include "agent-core/src/documents/markdown_table.h"
#include "platform/base/ascii.h"

namespace lumadrift::agent::web {
namespace {

// The text on one line: what collapse_whitespace() makes of it (line ends are among the blanks it
// collapses), done in place, since the inline content of every link, emphasis and cell passes here.
std::string one_line(std::string s) {
  size_t kept = 0;
  bool blank = false;
  for (const char c : s) {
    if (is_ascii_space(c)) {
      blank = kept > 0;
    } else {
      if (blank) s[kept++] = ' ';
      blank = false;
      s[kept++] = c;
    }
  }
  s.resize(kept);
  return s;
}

// Page furniture that never belongs to the content.
bool is_furniture(const HtmlNode* n, HtmlTag tag) {
  switch (tag) {
    case HtmlTag::Script:
    case HtmlTag::Style:
    case HtmlTag::Noscript:
    case HtmlTag::Template:
    case HtmlTag::Head:
    case HtmlTag::Iframe:
    case HtmlTag::Svg:
    case HtmlTag::Math:
    case HtmlTag::Canvas:
    case HtmlTag::Button:
    case HtmlTag::Input:
    case HtmlTag::Select:
    case HtmlTag::Textarea:
    case HtmlTag::Form:
    case HtmlTag::Nav:
    case HtmlTag::Aside:
    case HtmlTag::Footer:
    case HtmlTag::Object:
    case HtmlTag::Embed:
    case HtmlTag::Audio:
    case HtmlTag::Video: return true;
    default: break;
  }
  if (n->attribute_count == 0) return false;  // most elements: no look-ups at all
  if (attribute(n, "hidden")) return true;
  if (auto aria = attribute(n, "aria-hidden"); aria && *aria == "true") return true;
  if (auto role = attribute(n, "role")) {
    const std::string r = ascii_lower(*role);
    if (r == "navigation" || r == "banner" || r == "contentinfo" || r == "complementary" || r == "search") return true;
  }
  if (auto style = attribute(n, "style")) {
    std::string s = ascii_lower(*style);
    s.erase(std::remove_if(s.begin(), s.end(), is_ascii_space), s.end());
    if (s.find("display:none") != std::string::npos || s.find("visibility:hidden") != std::string::npos) return true;
  }
  return false;
}

bool is_block(HtmlTag tag) {
  switch (tag) {
    case HtmlTag::P:
    case HtmlTag::Div:
    case HtmlTag::Section:
    case HtmlTag::Article:
    case HtmlTag::Main:
    case HtmlTag::Header:
    case HtmlTag::Figure:
    case HtmlTag::Figcaption:
    case HtmlTag::Address:
    case HtmlTag::Details:
    case HtmlTag::Summary:
    case HtmlTag::Center:
    case HtmlTag::Dl:
    case HtmlTag::Dt:
    case HtmlTag::Dd:
    case HtmlTag::Body:
    case HtmlTag::Html:
    case HtmlTag::Fieldset:
    case HtmlTag::Caption:
    case HtmlTag::Tr:
    case HtmlTag::Td:
    case HtmlTag::Th: return true;
    default: return false;
  }
}

std::string code_language(const HtmlNode* pre) {
  const HtmlNode* probes[2] = {pre, nullptr};
  for (const HtmlNode* c : children(pre)) {
    if (is_element(c) && c->tag == HtmlTag::Code) {
      probes[1] = c;
      break;
    }
  }
  for (const HtmlNode* n : probes) {
    const auto cls = attribute(n, "class");
    if (!cls) continue;
    for (std::string_view prefix : {"language-", "lang-"}) {
      const size_t at = cls->find(prefix);
      if (at == std::string_view::npos || (at > 0 && !is_ascii_space((*cls)[at - 1]))) continue;
      std::string_view lang = cls->substr(at + prefix.size());
      lang = lang.substr(0, std::min(lang.find_first_of(" \t\n"), lang.size()));
      return std::string(lang);
    }
  }
  return {};
}

void raw_text(const HtmlNode* node, std::string& out, int depth) {
  if (depth > kMaxHtmlDepth) return;
  if (is_text(node)) {
    out += node_text(node);
    return;
  }
  if (!is_element(node)) return;
  if (node->tag == HtmlTag::Br) {
    out += '\n';
    return;
  }
  for (const HtmlNode* c : children(node)) raw_text(c, out, depth + 1);
}

// Resolves the page's links against its address, which is read once for all of them: a large page
// has thousands of links, and reading the address again for each one was most of the conversion.
class LinkResolver {
 public:
  explicit LinkResolver(std::string_view base) : base_text_(base) {}
  ~LinkResolver() {
    if (base_ != nullptr) curl_url_cleanup(base_);
  }
  LinkResolver(const LinkResolver&) = delete;
  LinkResolver& operator=(const LinkResolver&) = delete;

  // `href` resolved against the base; `href` unchanged when either cannot be read as an address.
  std::string resolve(std::string_view href) {
    if (!read_) read_base();
    if (base_ == nullptr) return std::string(href);
    // A path of plain characters is put after the base's origin or folder, as read from the address
    // once: resolving each such link through the address library was an eighth of the conversion.
    if (is_plain_path(href)) {
      const std::optional<std::string>& prefix = href.front() == '/' ? origin() : folder();
      if (prefix) {
        std::string out;
        out.reserve(prefix->size() + href.size());
        out += *prefix;
        out += href;
        return out;
      }
    }
    return resolve_in_library(href);
  }

 private:
  void read_base() {
    read_ = true;
    base_ = curl_url();
    if (base_ != nullptr && curl_url_set(base_, CURLUPART_URL, base_text_.c_str(), 0) != CURLUE_OK) {
      curl_url_cleanup(base_);
      base_ = nullptr;
    }
  }

  // What the library makes of a path, cut back to what comes before it, so that the quick way gives
  // what the library would give. Each is read at the first link that needs it (a redirect resolves
  // one address only).
  std::optional<std::string> before(std::string_view path) {
    std::string whole = resolve_in_library(path);
    if (whole.size() <= path.size() || !std::string_view(whole).ends_with(path)) return std::nullopt;
    whole.erase(whole.size() - path.size());
    return whole;
  }
  const std::optional<std::string>& origin() {
    if (!origin_read_) origin_ = before("/a");
    origin_read_ = true;
    return origin_;
  }
  const std::optional<std::string>& folder() {
    if (!folder_read_) {
      folder_ = before("a");
      if (folder_ && !folder_->ends_with('/')) folder_.reset();
    }
    folder_read_ = true;
    return folder_;
  }

  // A path of letters, digits, "-", ".", "_", "~" and "/", without "//" and without "." or ".."
  // segments: the library resolves it by putting it after the base's origin (starting with "/") or
  // the base's folder (otherwise), leaving it as it is.
  static bool is_plain_path(std::string_view href) {
    if (href.empty()) return false;
    size_t segment = 0;
    for (size_t i = 0; i <= href.size(); ++i) {
      if (i == href.size() || href[i] == '/') {
        const std::string_view part = href.substr(segment, i - segment);
        if (part == "." || part == ".." || (part.empty() && i > 0 && i < href.size())) return false;
        segment = i + 1;
        continue;
      }
      const char c = href[i];
      if (!is_ascii_alnum(c) && c != '-' && c != '.' && c != '_' && c != '~') return false;
    }
    return true;
  }

  std::string resolve_in_library(std::string_view href) {
    std::string out(href);
    CURLU* url = curl_url_dup(base_);
    if (url == nullptr) return out;
    if (curl_url_set(url, CURLUPART_URL, out.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
      char* full = nullptr;
      if (curl_url_get(url, CURLUPART_URL, &full, 0) == CURLUE_OK && full != nullptr) out = full;
      curl_free(full);
    }
    curl_url_cleanup(url);
    return out;
  }

  std::string base_text_;
  bool read_ = false;
  CURLU* base_ = nullptr;
  bool origin_read_ = false;
  bool folder_read_ = false;
  std::optional<std::string> origin_;  // the base's scheme and authority, before a path from "/"
  std::optional<std::string> folder_;  // the base up to its path's last "/", before a relative path
};

// The time one conversion may take, shared by the writer of the page and the writers of its pieces.
// The clock is read once every few hundred nodes; once the time is spent no more nodes are read.
class Budget {
 public:
  explicit Budget(std::chrono::milliseconds limit) : deadline_(std::chrono::steady_clock::now() + limit) {}
  bool spent() {
    if (spent_) return true;
    if (++nodes_ % 256 == 1 && std::chrono::steady_clock::now() >= deadline_) spent_ = true;
    return spent_;
  }
  bool was_spent() const { return spent_; }

 private:
  std::chrono::steady_clock::time_point deadline_;
  uint64_t nodes_ = 0;
  bool spent_ = false;
};

// The rows of a table, leaving out the rows of tables inside it, and whether it holds other tables.
struct TableShape {
  std::vector<const HtmlNode*> rows;
  bool nested = false;
};

void gather_rows(const HtmlNode* n, TableShape& shape, int depth) {
  if (depth > kMaxHtmlDepth || shape.nested) return;
  for (const HtmlNode* c : children(n)) {
    if (!is_element(c)) continue;
    if (c->tag == HtmlTag::Table) {
      shape.nested = true;
      return;
    }
    if (c->tag == HtmlTag::Tr) {
      shape.rows.push_back(c);
      // The cells' content may still hold a table.
      for (const HtmlNode* cell : children(c)) {
        if (is_element(cell)) gather_rows(cell, shape, depth + 2);
      }
      if (shape.nested) return;
      continue;
    }
    gather_rows(c, shape, depth + 1);
  }
}

class Writer {
 public:
  Writer(const MarkdownOptions& options, LinkResolver& links, Budget& budget)
      : options_(options), links_(links), budget_(budget) {}

  std::string take() {
    std::string out = std::move(out_);
    out.resize(trim_end(out).size());
    return out;
  }

  void node(const HtmlNode* n, int depth) {
    if (depth > kMaxHtmlDepth || budget_.spent()) return;
    if (is_text(n)) {
      text(node_text(n));
      return;
    }
    if (!is_element(n)) return;
    const HtmlTag tag = n->tag;
    if (is_furniture(n, tag)) return;
    switch (tag) {
      case HtmlTag::H1:
      case HtmlTag::H2:
      case HtmlTag::H3:
      case HtmlTag::H4:
      case HtmlTag::H5:
      case HtmlTag::H6: {
        const std::string inner = inline_of(n, depth);
        if (inner.empty()) return;
        block_break(2);
        flush();
        out_.append(static_cast<size_t>(static_cast<int>(tag) - static_cast<int>(HtmlTag::H1)) + 1, '#');
        out_ += ' ';
        out_ += inner;
        block_break(2);
        return;
      }
      case HtmlTag::Br: line_break(); return;
      case HtmlTag::Hr:
        block_break(2);
        raw("---");
        block_break(2);
        return;
      case HtmlTag::Pre: pre(n); return;
      case HtmlTag::Ul:
      case HtmlTag::Ol: list(n, tag == HtmlTag::Ol, depth); return;
      case HtmlTag::Blockquote:
        block_break(2);
        prefixes_.push_back("> ");
        kids(n, depth);
        prefixes_.pop_back();
        block_break(2);
        return;
      case HtmlTag::Table: table(n, depth); return;
      case HtmlTag::A: link(n, depth); return;
      case HtmlTag::Img: image(n); return;
      case HtmlTag::Strong:
      case HtmlTag::B: wrapped(n, depth, "**"); return;
      case HtmlTag::Em:
      case HtmlTag::I: wrapped(n, depth, "*"); return;
      case HtmlTag::Del:
      case HtmlTag::S:
      case HtmlTag::Strike: wrapped(n, depth, "~~"); return;
      case HtmlTag::Code:
      case HtmlTag::Kbd:
      case HtmlTag::Samp: code_span(n); return;
      case HtmlTag::Li:  // outside a list
        block_break(1);
        kids(n, depth);
        block_break(1);
        return;
      default: break;
    }
    if (is_block(tag)) {
      block_break(2);
      kids(n, depth);
      block_break(2);
    } else {
      kids(n, depth);
    }
  }

 private:
  void kids(const HtmlNode* n, int depth) {
    for (const HtmlNode* c : children(n)) node(c, depth + 1);
  }

  // The inline content of an element on one line.
  std::string inline_of(const HtmlNode* n, int depth) {
    Writer inner(options_, links_, budget_);
    inner.kids(n, depth);
    return one_line(inner.take());
  }

  // Appends the line prefix to `to` (the prefix of a blank line without its trailing blanks), in
  // place: it is wanted at every line and block break.
  void put_prefix(std::string& to, bool for_blank_line) const {
    if (prefixes_.empty()) return;
    const size_t start = to.size();
    for (size_t i = 0; i < prefixes_.size(); ++i) {
      if (i + 1 == prefixes_.size() && !marker_.empty() && !for_blank_line) {
        to += marker_;
      } else {
        to += prefixes_[i];
      }
    }
    if (for_blank_line) {
      while (to.size() > start && is_ascii_space(to.back())) to.pop_back();
    }
  }

  // Puts out the pending line breaks and the line prefix before new content.
  void flush() {
    if (!out_.empty() && pending_newlines_ > 0) {
      for (int i = 0; i < pending_newlines_; ++i) {
        out_ += '\n';
        if (i + 1 < pending_newlines_) out_ += blank_prefix_;
      }
      put_prefix(out_, false);
      marker_.clear();
    } else if (out_.empty()) {
      put_prefix(out_, false);
      marker_.clear();
    } else if (pending_space_) {
      out_ += ' ';
    }
    pending_newlines_ = 0;
    pending_space_ = false;
    hold_breaks_ = false;
    line_empty_ = false;
  }

  // Word by word: what comes before a word is settled at its first character, and the rest of the
  // word follows it as it is.
  void text(std::string_view s) {
    const size_t size = s.size();
    for (size_t i = 0; i < size;) {
      if (is_ascii_space(s[i])) {
        if (!line_empty_) pending_space_ = true;
        ++i;
        continue;
      }
      size_t end = i + 1;
      while (end < size && !is_ascii_space(s[end])) ++end;
      if (pending_newlines_ > 0 || pending_space_ || out_.empty() || !marker_.empty()) flush();
      out_.append(s.data() + i, end - i);
      line_empty_ = false;
      i = end;
    }
  }

  void raw(std::string_view s) {
    flush();
    out_ += s;
  }

  void block_break(int n) {
    if (hold_breaks_ || out_.empty()) return;
    // A blank line carries the prefix of the outermost level that asked for it: the blank line
    // after a quote is not quoted, a paragraph break inside one is.
    here_.clear();
    put_prefix(here_, true);
    if (pending_newlines_ == 0 || here_.size() < blank_prefix_.size()) blank_prefix_ = here_;
    pending_newlines_ = std::max(pending_newlines_, n);
    pending_space_ = false;
    line_empty_ = true;
  }

  void line_break() {
    if (out_.empty()) return;
    if (pending_newlines_ == 0) {
      blank_prefix_.clear();
      put_prefix(blank_prefix_, true);
    }
    pending_newlines_ = std::max(pending_newlines_, 1);
    pending_space_ = false;
    line_empty_ = true;
    hold_breaks_ = false;
  }

  void wrapped(const HtmlNode* n, int depth, std::string_view mark) {
    const std::string inner = inline_of(n, depth);
    if (inner.empty()) return;
    if (has_leading_space(n)) pending_space_ = !line_empty_;
    flush();
    out_ += mark;
    out_ += inner;
    out_ += mark;
  }

  static bool has_leading_space(const HtmlNode* n) {
    for (const HtmlNode* c : children(n)) {
      if (is_text(c)) return !node_text(c).empty() && is_ascii_space(node_text(c).front());
      return false;
    }
    return false;
  }

  void code_span(const HtmlNode* n) {
    std::string code;
    raw_text(n, code, 0);
    code = one_line(std::move(code));
    if (code.empty()) return;
    const bool ticks = code.find('`') != std::string::npos;
    const std::string_view fence = ticks ? "``" : "`";
    const std::string_view pad = ticks ? " " : "";
    flush();
    out_ += fence;
    out_ += pad;
    out_ += code;
    out_ += pad;
    out_ += fence;
  }

  void link(const HtmlNode* n, int depth) {
    const std::string label = inline_of(n, depth);
    const auto href = attribute(n, "href");
    if (label.empty()) return;
    std::string target = href ? collapse_whitespace(*href) : std::string();
    const std::string scheme = ascii_lower(target.substr(0, 11));
    if (target.empty() || target.front() == '#' || scheme.rfind("javascript:", 0) == 0) {
      raw(label);
      return;
    }
    if (!options_.base_url.empty()) target = links_.resolve(target);
    put_link("[", label, target);
  }

  // "[label](target)", or an image's "![alt](target)", written straight into the output.
  void put_link(std::string_view open, std::string_view label, std::string_view target) {
    flush();
    out_ += open;
    out_ += label;
    out_ += "](";
    out_ += target;
    out_ += ')';
  }

  void image(const HtmlNode* n) {
    const auto src = attribute(n, "src");
    if (!src || src->empty() || ascii_lower(src->substr(0, 5)) == "data:") return;
    std::string target(*src);
    if (!options_.base_url.empty()) target = links_.resolve(target);
    const auto alt_text = attribute(n, "alt");
    const std::string alt = alt_text ? one_line(std::string(*alt_text)) : std::string();
    put_link("![", alt, target);
  }

  void pre(const HtmlNode* n) {
    std::string code;
    raw_text(n, code, 0);
    while (!code.empty() && (code.back() == '\n' || code.back() == '\r')) code.pop_back();
    if (!code.empty() && code.front() == '\n') code.erase(0, 1);
    if (code.empty()) return;
    const std::string fence = code.find("```") != std::string::npos ? "~~~~" : "```";
    block_break(2);
    raw(fence + code_language(n));
    size_t start = 0;
    while (start <= code.size()) {
      const size_t end = std::min(code.find('\n', start), code.size());
      out_ += '\n';
      std::string line = code.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      put_prefix(out_, line.empty());
      out_ += line;
      start = end + 1;
    }
    out_ += '\n';
    put_prefix(out_, false);
    out_ += fence;
    block_break(2);
  }

  void list(const HtmlNode* n, bool ordered, int depth) {
    const bool nested = !prefixes_.empty() && in_list_;
    block_break(nested ? 1 : 2);
    long number = 1;
    if (ordered) {
      if (auto start = attribute(n, "start")) {
        try {
          number = std::stol(std::string(*start));
        } catch (const std::exception&) {
          number = 1;
        }
      }
    }
    const bool was_in_list = in_list_;
    in_list_ = true;
    for (const HtmlNode* item : children(n)) {
      if (!is_element(item)) continue;
      if (item->tag != HtmlTag::Li) {
        node(item, depth + 1);  // a stray element (or a list nested without <li>)
        continue;
      }
      if (is_furniture(item, HtmlTag::Li)) continue;
      const std::string marker = ordered ? std::to_string(number++) + ". " : "- ";
      block_break(1);
      prefixes_.push_back(std::string(marker.size(), ' '));
      marker_ = marker;
      hold_breaks_ = true;
      kids(item, depth + 1);
      hold_breaks_ = false;
      marker_.clear();
      prefixes_.pop_back();
      block_break(1);
    }
    in_list_ = was_in_list;
    block_break(nested ? 1 : 2);
  }

  // Each table is drawn once: whether it is a layout table is known from its shape before any
  // cell is drawn, so nested tables cost their size, not twice their size for every level.
  void table(const HtmlNode* n, int depth) {
    TableShape shape;
    gather_rows(n, shape, depth);
    size_t columns = 0;
    size_t cell_count = 0;
    if (!shape.nested) {
      for (const HtmlNode* row : shape.rows) {
        size_t count = 0;
        for (const HtmlNode* cell : children(row)) {
          if (is_element(cell) && (cell->tag == HtmlTag::Td || cell->tag == HtmlTag::Th)) ++count;
        }
        columns = std::max(columns, count);
        cell_count += count;
      }
    }
    // A table used for layout (one column, or tables inside it) is read as blocks, as is one whose
    // grid would be mostly padding.
    if (shape.nested || columns <= 1 || !fits_a_grid(shape.rows.size(), columns, cell_count)) {
      block_break(2);
      kids(n, depth);
      block_break(2);
      return;
    }
    // Row after row, each as wide as the widest: one allocation for the whole table.
    const size_t rows = shape.rows.size();
    std::vector<std::string> cells(rows * columns);
    for (size_t r = 0; r < rows; ++r) {
      size_t k = r * columns;
      for (const HtmlNode* cell : children(shape.rows[r])) {
        if (!is_element(cell)) continue;
        const HtmlTag t = cell->tag;
        if (t != HtmlTag::Td && t != HtmlTag::Th) continue;
        std::string value = inline_of(cell, depth + 2);
        if (value.find('|') != std::string::npos) {
          std::string escaped;
          for (const char c : value) {
            if (c == '|') escaped += '\\';
            escaped += c;
          }
          value = std::move(escaped);
        }
        cells[k++] = std::move(value);
      }
    }
    if (const HtmlNode* caption = find_first(n, [](const HtmlNode* e) { return e->tag == HtmlTag::Caption; })) {
      node(caption, depth + 1);
    }
    block_break(2);
    bool first = true;
    for (size_t r = 0; r < rows; ++r) {
      if (!first) line_break();
      flush();
      out_ += '|';
      for (size_t k = r * columns; k < (r + 1) * columns; ++k) {
        out_ += ' ';
        out_ += cells[k];
        out_ += " |";
      }
      if (first) {
        line_break();
        flush();
        out_ += '|';
        for (size_t i = 0; i < columns; ++i) out_ += " --- |";
        first = false;
      }
    }
    block_break(2);
  }

  const MarkdownOptions& options_;
  LinkResolver& links_;
  Budget& budget_;
  std::string out_;
  std::vector<std::string> prefixes_;
  std::string blank_prefix_;
  std::string here_;    // scratch for the prefix of a block break
  std::string marker_;  // the list marker that replaces the last prefix on the item's first line
  int pending_newlines_ = 0;
  bool pending_space_ = false;
  bool hold_breaks_ = false;  // at the start of a list item, until its first content
  bool line_empty_ = true;
  bool in_list_ = false;
};

}  // namespace

std::string node_to_markdown(const HtmlNode* node, const MarkdownOptions& options) {
  LinkResolver links(options.base_url);
  Budget budget(options.time_limit);
  Writer writer(options, links, budget);
  writer.node(node, 0);
  std::string out = writer.take();
  if (budget.was_spent()) {
    out += out.empty() ? "" : "\n\n";
    out += "[conversion stopped: the page took too long to convert]";
  }
  return out;
}

std::string html_to_markdown(std::string_view html, const MarkdownOptions& options) {
  HtmlDocument doc(html);
  return node_to_markdown(doc.body(), options);
}

std::string resolve_url(std::string_view base, std::string_view href) { return LinkResolver(base).resolve(href); }

}  // namespace lumadrift::agent::web
