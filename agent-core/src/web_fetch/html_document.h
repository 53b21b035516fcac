#pragma once
// A parsed HTML page (our parser, html_parser.h) with the few look-ups the readers of web pages
// need. The tree is owned by the document; node pointers stay valid for its life. Walks are depth-limited so that a
// hostile page of endlessly nested elements cannot exhaust the stack.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent-core/src/web_fetch/html_parser.h"

namespace lumadrift::agent::web {

// Elements nested deeper than this are not visited.
inline constexpr int kMaxHtmlDepth = 256;
// Elements open at once while parsing: start tags past it open no element, and their text joins
// the deepest one open. Below the walks' limit, so every text of a flattened page is read.
inline constexpr size_t kMaxParseNesting = kMaxHtmlDepth - 16;

// The length of the prefix of `html` in which elements nest at most `max_depth` deep, as far as a
// quick scan of the tags can tell (elements that close themselves or their siblings do not count).
// Our parser bounds the nesting itself; the scan bounds input for a parser that does not.
size_t nesting_cut(std::string_view html, size_t max_depth);

class HtmlDocument {
 public:
  explicit HtmlDocument(std::string_view html);
  ~HtmlDocument();
  HtmlDocument(const HtmlDocument&) = delete;
  HtmlDocument& operator=(const HtmlDocument&) = delete;

  const HtmlNode* root() const { return root_; }  // the <html> element
  const HtmlNode* body() const;                   // <body>, or the root when there is none
  // The text of <title>, blanks collapsed; empty when there is none.
  std::string title() const;
  // The content of <meta name=.. or property=..>, compared without case.
  std::optional<std::string> meta(std::string_view name) const;

 private:
  // The nodes, their text and a copy of the page live in this arena and go with it at once.
  HtmlArena arena_;
  const HtmlNode* root_ = nullptr;
};

inline bool is_element(const HtmlNode* node) { return node != nullptr && node->kind == HtmlNodeKind::Element; }
inline bool is_text(const HtmlNode* node) { return node != nullptr && node->kind == HtmlNodeKind::Text; }
// Lower-case tag name of an element ("" for other nodes; unknown tags keep their source name).
std::string tag_name(const HtmlNode* node);
std::optional<std::string_view> attribute(const HtmlNode* node, std::string_view name);
bool has_class(const HtmlNode* node, std::string_view cls);
// The child nodes of an element, read in place (no copy of the list).
class HtmlChildren {
 public:
  class iterator {
   public:
    explicit iterator(const HtmlNode* at) : at_(at) {}
    const HtmlNode* operator*() const { return at_; }
    iterator& operator++() {
      at_ = at_->next_sibling;
      return *this;
    }
    bool operator==(const iterator& other) const { return at_ == other.at_; }

   private:
    const HtmlNode* at_;
  };
  explicit HtmlChildren(const HtmlNode* first) : first_(first) {}
  iterator begin() const { return iterator(first_); }
  iterator end() const { return iterator(nullptr); }
  bool empty() const { return first_ == nullptr; }

 private:
  const HtmlNode* first_;
};
inline HtmlChildren children(const HtmlNode* node) {
  const bool has_children =
      node != nullptr && (node->kind == HtmlNodeKind::Element || node->kind == HtmlNodeKind::Template);
  return HtmlChildren(has_children ? node->first_child : nullptr);
}
// The raw text of a text node.
inline std::string_view node_text(const HtmlNode* node) { return is_text(node) ? node->name : std::string_view(); }

// Every element under `node` (itself included) in document order for which `pred` holds; with
// `descend_into_matches` false the walk does not look inside a match.
std::vector<const HtmlNode*> find_all(const HtmlNode* node, const std::function<bool(const HtmlNode*)>& pred,
                                      bool descend_into_matches = true);
const HtmlNode* find_first(const HtmlNode* node, const std::function<bool(const HtmlNode*)>& pred);
// A predicate: a tag name and optionally a class ("div.result", "a", ".b_algo").
std::function<bool(const HtmlNode*)> selector(std::string_view simple);

// All text under `node`, white space collapsed to single blanks and trimmed; script and style skipped.
std::string text_content(const HtmlNode* node);

// Collapses runs of ASCII white space into one blank and trims the ends.
std::string collapse_whitespace(std::string_view text);

}  // namespace lumadrift::agent::web
