#include "agent-core/src/web_fetch/html_document.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include <gumbo.h>

namespace lumadrift::agent::web {
namespace {

bool ieq(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

void walk(const HtmlNode* node, int depth, const std::function<bool(const HtmlNode*)>& visit) {
  if (depth > kMaxHtmlDepth || node == nullptr) return;
  if (!visit(node)) return;
  if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) return;
  const GumboVector& kids = node->v.element.children;
  for (unsigned i = 0; i < kids.length; ++i) walk(static_cast<const HtmlNode*>(kids.data[i]), depth + 1, visit);
}

void append_text(const HtmlNode* node, std::string& out) {
  walk(node, 0, [&](const HtmlNode* n) {
    if (is_text(n)) {
      out += node_text(n);
      return false;
    }
    if (!is_element(n)) return false;
    const GumboTag tag = n->v.element.tag;
    if (tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_STYLE || tag == GUMBO_TAG_NOSCRIPT || tag == GUMBO_TAG_TEMPLATE)
      return false;
    out += ' ';  // element borders separate words ("<td>a</td><td>b</td>")
    return true;
  });
}

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

GumboOptions parse_options() {
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;  // parse errors are not used; recording them costs time on broken pages
  return options;
}

}  // namespace

size_t nesting_cut(std::string_view html, size_t max_depth) {
  size_t depth = 0;
  size_t i = 0;
  const auto skip_past = [&](std::string_view token) {
    const size_t at = html.find(token, i);
    i = at == std::string_view::npos ? html.size() : at + token.size();
  };
  while ((i = html.find('<', i)) != std::string_view::npos) {
    const size_t start = i;
    if (html.compare(i, 4, "<!--") == 0) {
      i += 4;
      skip_past("-->");
      continue;
    }
    const bool closing = i + 1 < html.size() && html[i + 1] == '/';
    size_t name_start = i + (closing ? 2 : 1);
    size_t name_end = name_start;
    while (name_end < html.size() && std::isalnum(static_cast<unsigned char>(html[name_end]))) ++name_end;
    if (name_end == name_start) {
      ++i;
      continue;
    }
    std::string name(html.substr(name_start, name_end - name_start));
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    i = name_end;
    skip_past(">");
    // Elements that close themselves or are closed by their next sibling do not deepen the tree.
    if (one_of(name, {"area", "base",   "br",    "col",    "embed",    "hr",    "img",   "input", "link",
                      "meta", "source", "track", "wbr",    "param",    "p",     "li",    "dt",    "dd",
                      "tr",   "td",     "th",    "option", "optgroup", "thead", "tbody", "tfoot", "colgroup",
                      "rb",   "rt",     "rtc",   "rp",     "html",     "head",  "body"}))
      continue;
    if (closing) {
      if (depth > 0) --depth;
      continue;
    }
    if (i >= 2 && html[i - 2] == '/') continue;  // "<x/>"
    if (one_of(name, {"script", "style", "textarea", "title", "xmp", "plaintext"})) {
      skip_past("</" + name);
      continue;
    }
    if (++depth > max_depth) return start;
  }
  return html.size();
}

// Parsing time grows with the square of the nesting depth, so a page nested deeper than a real
// page ever is has its deepest part cut off before parsing.
HtmlDocument::HtmlDocument(std::string_view html) {
  static const GumboOptions options = parse_options();
  const size_t cut = nesting_cut(html, kMaxParseNesting);
  output_ = gumbo_parse_with_options(&options, html.data(), cut);
}

HtmlDocument::~HtmlDocument() {
  static const GumboOptions options = parse_options();
  gumbo_destroy_output(&options, output_);
}

const HtmlNode* HtmlDocument::root() const { return output_->root; }

const HtmlNode* HtmlDocument::body() const {
  const HtmlNode* body = find_first(root(), [](const HtmlNode* n) { return n->v.element.tag == GUMBO_TAG_BODY; });
  return body != nullptr ? body : root();
}

std::string HtmlDocument::title() const {
  const HtmlNode* title = find_first(root(), [](const HtmlNode* n) { return n->v.element.tag == GUMBO_TAG_TITLE; });
  return title != nullptr ? text_content(title) : std::string();
}

std::optional<std::string> HtmlDocument::meta(std::string_view name) const {
  for (const HtmlNode* m : find_all(root(), [](const HtmlNode* n) { return n->v.element.tag == GUMBO_TAG_META; })) {
    const auto key = attribute(m, "name") ? attribute(m, "name") : attribute(m, "property");
    if (key && ieq(*key, name)) {
      if (auto content = attribute(m, "content")) return collapse_whitespace(*content);
    }
  }
  return std::nullopt;
}

bool is_element(const HtmlNode* node) { return node != nullptr && node->type == GUMBO_NODE_ELEMENT; }

bool is_text(const HtmlNode* node) {
  return node != nullptr &&
         (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_CDATA || node->type == GUMBO_NODE_WHITESPACE);
}

std::string tag_name(const HtmlNode* node) {
  if (!is_element(node)) return {};
  const GumboElement& el = node->v.element;
  std::string name;
  if (el.tag != GUMBO_TAG_UNKNOWN) {
    name = gumbo_normalized_tagname(el.tag);
  } else {
    GumboStringPiece piece = el.original_tag;
    gumbo_tag_from_original_text(&piece);
    name.assign(piece.data, piece.length);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  }
  return name;
}

std::optional<std::string_view> attribute(const HtmlNode* node, std::string_view name) {
  if (!is_element(node)) return std::nullopt;
  const GumboVector& attrs = node->v.element.attributes;
  for (unsigned i = 0; i < attrs.length; ++i) {
    const auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
    if (ieq(a->name, name)) return std::string_view(a->value);
  }
  return std::nullopt;
}

bool has_class(const HtmlNode* node, std::string_view cls) {
  const auto classes = attribute(node, "class");
  if (!classes) return false;
  std::string_view rest = *classes;
  while (!rest.empty()) {
    const size_t start = rest.find_first_not_of(" \t\n\r\f");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const size_t end = std::min(rest.find_first_of(" \t\n\r\f"), rest.size());
    if (rest.substr(0, end) == cls) return true;
    rest.remove_prefix(end);
  }
  return false;
}

std::vector<const HtmlNode*> children(const HtmlNode* node) {
  std::vector<const HtmlNode*> out;
  if (node == nullptr || (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE)) return out;
  const GumboVector& kids = node->v.element.children;
  out.reserve(kids.length);
  for (unsigned i = 0; i < kids.length; ++i) out.push_back(static_cast<const HtmlNode*>(kids.data[i]));
  return out;
}

std::string_view node_text(const HtmlNode* node) { return is_text(node) ? node->v.text.text : std::string_view(); }

std::vector<const HtmlNode*> find_all(const HtmlNode* node, const std::function<bool(const HtmlNode*)>& pred,
                                      bool descend_into_matches) {
  std::vector<const HtmlNode*> out;
  walk(node, 0, [&](const HtmlNode* n) {
    if (!is_element(n)) return false;
    if (pred(n)) {
      out.push_back(n);
      return descend_into_matches;
    }
    return true;
  });
  return out;
}

const HtmlNode* find_first(const HtmlNode* node, const std::function<bool(const HtmlNode*)>& pred) {
  const HtmlNode* found = nullptr;
  walk(node, 0, [&](const HtmlNode* n) {
    if (found != nullptr || !is_element(n)) return false;
    if (pred(n)) {
      found = n;
      return false;
    }
    return true;
  });
  return found;
}

std::function<bool(const HtmlNode*)> selector(std::string_view simple) {
  const size_t dot = simple.find('.');
  std::string tag(simple.substr(0, dot));
  std::string cls(dot == std::string_view::npos ? std::string_view() : simple.substr(dot + 1));
  return [tag = std::move(tag), cls = std::move(cls)](const HtmlNode* n) {
    if (!tag.empty() && tag_name(n) != tag) return false;
    return cls.empty() || has_class(n, cls);
  };
}

std::string text_content(const HtmlNode* node) {
  std::string raw;
  append_text(node, raw);
  return collapse_whitespace(raw);
}

std::string collapse_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool blank = false;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      blank = !out.empty();
    } else {
      if (blank) out += ' ';
      blank = false;
      out += c;
    }
  }
  return out;
}

}  // namespace lumadrift::agent::web
