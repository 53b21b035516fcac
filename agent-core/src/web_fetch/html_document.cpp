#include "agent-core/src/web_fetch/html_document.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <memory>

#include <gumbo.h>

namespace lumadrift::agent::web {
namespace {

bool ieq(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Visits `node` and, while `visit` says so, its descendants in document order. A template, so that
// the visit is inlined rather than called through std::function for each node.
template <typename Visit>
void walk(const HtmlNode* node, int depth, const Visit& visit) {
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

enum class TagKind { Nesting, Flat, RawText };

// How an element's tag affects nesting depth: elements that close themselves or are closed by
// their next sibling do not deepen the tree, and raw-text elements hold no tags at all.
TagKind tag_kind(std::string_view name) {
  struct Entry {
    std::string_view name;
    TagKind kind;
  };
  static constexpr Entry kTags[] = {
      {"area", TagKind::Flat},         {"base", TagKind::Flat},      {"br", TagKind::Flat},
      {"col", TagKind::Flat},          {"embed", TagKind::Flat},     {"hr", TagKind::Flat},
      {"img", TagKind::Flat},          {"input", TagKind::Flat},     {"link", TagKind::Flat},
      {"meta", TagKind::Flat},         {"source", TagKind::Flat},    {"track", TagKind::Flat},
      {"wbr", TagKind::Flat},          {"param", TagKind::Flat},     {"p", TagKind::Flat},
      {"li", TagKind::Flat},           {"dt", TagKind::Flat},        {"dd", TagKind::Flat},
      {"tr", TagKind::Flat},           {"td", TagKind::Flat},        {"th", TagKind::Flat},
      {"option", TagKind::Flat},       {"optgroup", TagKind::Flat},  {"thead", TagKind::Flat},
      {"tbody", TagKind::Flat},        {"tfoot", TagKind::Flat},     {"colgroup", TagKind::Flat},
      {"rb", TagKind::Flat},           {"rt", TagKind::Flat},        {"rtc", TagKind::Flat},
      {"rp", TagKind::Flat},           {"html", TagKind::Flat},      {"head", TagKind::Flat},
      {"body", TagKind::Flat},         {"script", TagKind::RawText}, {"style", TagKind::RawText},
      {"textarea", TagKind::RawText},  {"title", TagKind::RawText},  {"xmp", TagKind::RawText},
      {"plaintext", TagKind::RawText},
  };
  for (const Entry& e : kTags) {
    if (e.name.size() == name.size() && e.name.front() == name.front() && e.name == name) return e.kind;
  }
  return TagKind::Nesting;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

size_t nesting_cut(std::string_view html, size_t max_depth) {
  size_t depth = 0;
  size_t i = 0;
  const auto skip_past = [&](std::string_view token) {
    const size_t at = html.find(token, i);
    i = at == std::string_view::npos ? html.size() : at + token.size();
  };
  // Longer names are in no list of tag_kind.
  constexpr size_t kLongestKnown = 9;
  char name_buffer[kLongestKnown + 3] = {'<', '/'};
  while ((i = html.find('<', i)) != std::string_view::npos) {
    const size_t start = i;
    if (i + 1 < html.size() && html[i + 1] == '!' && html.compare(i, 4, "<!--") == 0) {
      i += 4;
      skip_past("-->");
      continue;
    }
    const bool closing = i + 1 < html.size() && html[i + 1] == '/';
    size_t name_start = i + (closing ? 2 : 1);
    size_t name_end = name_start;
    while (name_end < html.size() && is_ascii_alnum(html[name_end])) ++name_end;
    if (name_end == name_start) {
      ++i;
      continue;
    }
    const size_t length = name_end - name_start;
    TagKind kind = TagKind::Nesting;
    if (length <= kLongestKnown) {
      for (size_t k = 0; k < length; ++k) name_buffer[2 + k] = ascii_lower(html[name_start + k]);
      kind = tag_kind(std::string_view(name_buffer + 2, length));
    }
    i = name_end;
    skip_past(">");
    if (kind == TagKind::Flat) continue;
    if (closing) {
      if (depth > 0) --depth;
      continue;
    }
    if (i >= 2 && html[i - 2] == '/') continue;  // "<x/>"
    if (kind == TagKind::RawText) {
      skip_past(std::string_view(name_buffer, length + 2));  // "</script"
      continue;
    }
    if (++depth > max_depth) return start;
  }
  return html.size();
}

// Bump allocation in large blocks; nothing is freed before the whole document goes. The parser
// frees little of what it allocates before the end (about a tenth on large pages), so this wastes
// little and spares a malloc and a free for each of its million small pieces.
class HtmlDocument::Arena {
 public:
  static void* allocate(void* self, size_t size) { return static_cast<Arena*>(self)->take(size); }
  static void release(void*, void*) {}

 private:
  static constexpr size_t kAlign = alignof(std::max_align_t);
  static constexpr size_t kFirstBlock = size_t{16} << 10;
  static constexpr size_t kLargestBlock = size_t{1} << 20;

  void* take(size_t size) {
    size = std::max<size_t>((size + kAlign - 1) & ~(kAlign - 1), kAlign);
    if (size > left_) {
      // A piece larger than a quarter block gets a block of its own, so the current one is kept.
      if (size > next_block_ / 4) return blocks_.emplace_back(std::make_unique_for_overwrite<std::byte[]>(size)).get();
      blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(next_block_));
      cursor_ = blocks_.back().get();
      left_ = next_block_;
      next_block_ = std::min(next_block_ * 2, kLargestBlock);
    }
    std::byte* out = cursor_;
    cursor_ += size;
    left_ -= size;
    return out;
  }

  std::vector<std::unique_ptr<std::byte[]>> blocks_;
  std::byte* cursor_ = nullptr;
  size_t left_ = 0;
  size_t next_block_ = kFirstBlock;
};

// Parsing time grows with the square of the nesting depth, so a page nested deeper than a real
// page ever is has its deepest part cut off before parsing.
HtmlDocument::HtmlDocument(std::string_view html) : arena_(std::make_unique<Arena>()) {
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;  // parse errors are not used; recording them costs time on broken pages
  options.allocator = &Arena::allocate;
  options.deallocator = &Arena::release;
  options.userdata = arena_.get();
  const size_t cut = nesting_cut(html, kMaxParseNesting);
  output_ = gumbo_parse_with_options(&options, html.data(), cut);
}

// The tree lives in the arena: it goes with it, without a walk over every node.
HtmlDocument::~HtmlDocument() = default;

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

HtmlChildren children(const HtmlNode* node) {
  if (node == nullptr || (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE))
    return {nullptr, nullptr};
  const GumboVector& kids = node->v.element.children;
  return {kids.data, kids.data + kids.length};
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
