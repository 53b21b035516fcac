/*
 * Turns HTML into a tree held by one arena and answers look-ups on it. Searches and text
 * extraction share one depth-limited, pre-order walk, steered by a visitor whose result decides
 * whether a node's children are entered. Text is first gathered raw and then has its white space
 * collapsed. Apart from the tree, a scan over the bare tags estimates how much of an input stays
 * within a nesting limit.
 */
#include "agent-core/src/web_fetch/html_document.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

#include "platform/base/ascii.h"

namespace lumadrift::agent::web {
namespace {

// Visits `node` and, while `visit` says so, its descendants in document order. A template, so that
// the visit is inlined rather than called through std::function for each node.
template <typename Visit>
void walk(const HtmlNode* node, int depth, const Visit& visit) {
  // Depth counts from the node the walk started at, not from the root, so levels 0 to
  // kMaxHtmlDepth are visited. The null test lets look-ups run on a document without a root.
  if (depth > kMaxHtmlDepth || node == nullptr) return;
  // False prunes only this node's subtree; its siblings are still visited.
  if (!visit(node)) return;
  for (const HtmlNode* kid : children(node)) walk(kid, depth + 1, visit);
}

void append_text(const HtmlNode* node, std::string& out) {
  walk(node, 0, [&](const HtmlNode* n) {
    if (is_text(n)) {
      out += node_text(n);
      return false;
    }
    if (!is_element(n)) return false;
    const HtmlTag tag = n->tag;
    // This also applies to the starting node, so the text of a script element itself is empty.
    if (tag == HtmlTag::Script || tag == HtmlTag::Style || tag == HtmlTag::Noscript || tag == HtmlTag::Template)
      return false;
    out += ' ';  // element borders separate words ("<td>a</td><td>b</td>")
    return true;
  });
}

enum class TagKind { Nesting, Flat, RawText };

// How an element's tag affects nesting depth: elements that close themselves or are closed by
// their next sibling do not deepen the tree, and raw-text elements hold no tags at all.
TagKind tag_kind(std::string_view name) {
  switch (html_tag(name)) {
    case HtmlTag::Area:
    case HtmlTag::Base:
    case HtmlTag::Br:
    case HtmlTag::Col:
    case HtmlTag::Embed:
    case HtmlTag::Hr:
    case HtmlTag::Img:
    case HtmlTag::Input:
    case HtmlTag::Link:
    case HtmlTag::Meta:
    case HtmlTag::Source:
    case HtmlTag::Track:
    case HtmlTag::Wbr:
    case HtmlTag::Param:
    case HtmlTag::P:
    case HtmlTag::Li:
    case HtmlTag::Dt:
    case HtmlTag::Dd:
    case HtmlTag::Tr:
    case HtmlTag::Td:
    case HtmlTag::Th:
    case HtmlTag::Option:
    case HtmlTag::Optgroup:
    case HtmlTag::Thead:
    case HtmlTag::Tbody:
    case HtmlTag::Tfoot:
    case HtmlTag::Colgroup:
    case HtmlTag::Rb:
    case HtmlTag::Rt:
    case HtmlTag::Rtc:
    case HtmlTag::Rp:
    case HtmlTag::Html:
    case HtmlTag::Head:
    case HtmlTag::Body: return TagKind::Flat;
    case HtmlTag::Script:
    case HtmlTag::Style:
    case HtmlTag::Textarea:
    case HtmlTag::Title:
    case HtmlTag::Xmp:
    case HtmlTag::Plaintext: return TagKind::RawText;
    default: return TagKind::Nesting;
  }
}

}  // namespace

// Keeps only a depth counter and does not match names between start and end tags. For
// "<div><p><b>x" with max_depth 1, div makes the depth 1, p is flat, and b would make it 2, so the
// result is 8, the offset of "<b>".
size_t nesting_cut(std::string_view html, size_t max_depth) {
  size_t depth = 0;
  size_t i = 0;
  const auto skip_past = [&](std::string_view token) {
    // A missing token moves i to the end of the input, which ends the scan and yields the full
    // length.
    const size_t at = html.find(token, i);
    i = at == std::string_view::npos ? html.size() : at + token.size();
  };
  // Longer names are in no list of tag_kind.
  constexpr size_t kLongestKnown = 9;
  // The leading "</" stays in place and the lower-cased name is written behind it, so one buffer
  // serves both the tag_kind look-up and the end-tag search for raw text.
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
    // No name follows, as in "a < b" or "<!doctype": step over the '<' and go on.
    if (name_end == name_start) {
      ++i;
      continue;
    }
    const size_t length = name_end - name_start;
    // Names too long for the buffer, such as "blockquote", keep this default and count as nesting.
    TagKind kind = TagKind::Nesting;
    if (length <= kLongestKnown) {
      for (size_t k = 0; k < length; ++k) name_buffer[2 + k] = ascii_lower(html[name_start + k]);
      kind = tag_kind(std::string_view(name_buffer + 2, length));
    }
    i = name_end;
    skip_past(">");
    if (kind == TagKind::Flat) continue;
    if (closing) {
      // A stray end tag at depth 0 is ignored, since the unsigned counter would wrap.
      if (depth > 0) --depth;
      continue;
    }
    // i is just past the '>', so i - 2 is the character before it.
    if (i >= 2 && html[i - 2] == '/') continue;  // "<x/>"
    if (kind == TagKind::RawText) {
      // The skip consumes the name of the end tag too, so an element that was not counted on
      // opening is not counted down on closing.
      skip_past(std::string_view(name_buffer, length + 2));  // "</script"
      continue;
    }
    if (++depth > max_depth) return start;
  }
  return html.size();
}

// Input past the point where elements nest deeper than any real page is not parsed: such a tree
// is of no use to its readers, and stopping there bounds the depth of the tree and the parser's
// work per tag (its scope checks walk the open elements).
HtmlDocument::HtmlDocument(std::string_view html) {
  const HtmlNode* document = parse_html(html, arena_, kMaxParseNesting);
  for (const HtmlNode* n = document->first_child; n != nullptr; n = n->next_sibling) {
    // With several element children the last one wins. With none, root_ stays null and the
    // look-ups below give null or empty results.
    if (is_element(n)) root_ = n;
  }
}

// The tree lives in the arena: it goes with it, without a walk over every node.
HtmlDocument::~HtmlDocument() = default;

const HtmlNode* HtmlDocument::body() const {
  const HtmlNode* body = find_first(root(), [](const HtmlNode* n) { return n->tag == HtmlTag::Body; });
  return body != nullptr ? body : root();
}

std::string HtmlDocument::title() const {
  const HtmlNode* title = find_first(root(), [](const HtmlNode* n) { return n->tag == HtmlTag::Title; });
  return title != nullptr ? text_content(title) : std::string();
}

std::optional<std::string> HtmlDocument::meta(std::string_view name) const {
  for (const HtmlNode* m : find_all(root(), [](const HtmlNode* n) { return n->tag == HtmlTag::Meta; })) {
    // `property` is read only when there is no `name` attribute at all.
    const auto key = attribute(m, "name") ? attribute(m, "name") : attribute(m, "property");
    if (key && ascii_iequals(*key, name)) {
      // A matching element without `content` is passed over and the next one is tried; an empty
      // `content` gives an empty string, not nullopt.
      if (auto content = attribute(m, "content")) return collapse_whitespace(*content);
    }
  }
  return std::nullopt;
}

std::string tag_name(const HtmlNode* node) { return is_element(node) ? std::string(node->name) : std::string(); }

// With duplicate names the first attribute wins. The result is a view, not a copy, so it must not
// outlive the document.
std::optional<std::string_view> attribute(const HtmlNode* node, std::string_view name) {
  if (!is_element(node)) return std::nullopt;
  for (uint32_t i = 0; i < node->attribute_count; ++i) {
    const HtmlAttribute& a = node->attributes[i];
    if (ascii_iequals(a.name, name)) return a.value;
  }
  return std::nullopt;
}

// Compares whole class tokens with case: "result" matches class="b_algo result" but not
// class="results".
bool has_class(const HtmlNode* node, std::string_view cls) {
  const auto classes = attribute(node, "class");
  if (!classes) return false;
  std::string_view rest = *classes;
  while (!rest.empty()) {
    const size_t start = rest.find_first_not_of(" \t\n\r\f");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    // For the last token find_first_of returns npos, which min() turns into the remaining length.
    const size_t end = std::min(rest.find_first_of(" \t\n\r\f"), rest.size());
    if (rest.substr(0, end) == cls) return true;
    rest.remove_prefix(end);
  }
  return false;
}

std::vector<const HtmlNode*> find_all(const HtmlNode* node, const std::function<bool(const HtmlNode*)>& pred,
                                      bool descend_into_matches) {
  std::vector<const HtmlNode*> out;
  walk(node, 0, [&](const HtmlNode* n) {
    // Tested before `pred`, so predicates may rely on getting an element. A start node that is not
    // an element yields an empty list.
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
    // The walk has no early exit; once a match is found, each remaining visit returns at once
    // without calling `pred`.
    if (found != nullptr || !is_element(n)) return false;
    if (pred(n)) {
      found = n;
      return false;
    }
    return true;
  });
  return found;
}

// Splits at the first dot: "div.result" gives tag "div" and class "result", while ".b_algo" leaves
// the tag empty, which accepts any tag. Tags are compared exactly, so they must be given in lower
// case.
std::function<bool(const HtmlNode*)> selector(std::string_view simple) {
  const size_t dot = simple.find('.');
  std::string tag(simple.substr(0, dot));
  std::string cls(dot == std::string_view::npos ? std::string_view() : simple.substr(dot + 1));
  // The closure owns both strings, so `simple` need not outlive the call.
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
      // A blank is only noted here and written before the next other character. Leading blanks are
      // dropped because `out` is still empty, trailing ones because nothing follows: " a \n b "
      // becomes "a b".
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
