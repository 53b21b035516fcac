#pragma once
// The parser's own class, shared by its parts: the tokenizer (html_tokenizer.cpp), the tree
// construction (html_tree_builder.cpp) and the insertion modes (html_insertion_modes.cpp). Not for
// readers of the tree. Members of a few lines are defined here in the class, so that every part
// inlines them: they run for each tag and each run of text (defined out of line, the parse of a
// large page ran about a tenth more instructions).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "agent-core/src/web_fetch/html_parser.h"
#include "agent-core/src/web_fetch/html_tags.h"

namespace lumadrift::agent::web::html {

enum class Mode : uint8_t {
  Initial,
  BeforeHtml,
  BeforeHead,
  InHead,
  InHeadNoscript,
  AfterHead,
  InBody,
  InTable,
  InTableText,
  InCaption,
  InColumnGroup,
  InTableBody,
  InRow,
  InCell,
  InSelect,
  InSelectInTable,
  AfterBody,
  AfterAfterBody,
};

enum class Raw : uint8_t { RawText, RcData, Script, Plaintext };

enum class Scope : uint8_t { Default, ListItem, Button, Table, Select };

struct TagToken {
  HtmlTag tag = HtmlTag::Unknown;
  std::string_view name;  // lower case
  bool end = false;
  bool self_closing = false;
  const HtmlAttribute* attributes = nullptr;
  uint32_t attribute_count = 0;
};

inline bool is_tag(const HtmlNode* n, HtmlTag t) { return n->tag == t && n->ns == HtmlNamespace::Html; }

inline bool is_special(const HtmlNode* n) {
  switch (n->ns) {
    case HtmlNamespace::Html: return (flags_of(n->tag) & kSpecial) != 0;
    case HtmlNamespace::MathMl:
      return n->tag == HtmlTag::Mi || n->tag == HtmlTag::Mo || n->tag == HtmlTag::Mn || n->tag == HtmlTag::Ms ||
             n->tag == HtmlTag::Mtext || n->tag == HtmlTag::AnnotationXml;
    case HtmlNamespace::Svg:
      return n->tag == HtmlTag::ForeignObject || n->tag == HtmlTag::Desc || n->tag == HtmlTag::Title;
  }
  return false;
}

inline bool is_table_part(HtmlTag t) {
  return t == HtmlTag::Table || t == HtmlTag::Tbody || t == HtmlTag::Tfoot || t == HtmlTag::Thead || t == HtmlTag::Tr;
}

class Parser {
 public:
  Parser(std::string_view html, HtmlArena& arena, size_t max_depth);

  HtmlNode* run();

 private:
  // ---- tokenizer (html_tokenizer.cpp) ----

  // The text of [from, to) with character references decoded and line ends normalized; a view of
  // the input when there is nothing to change.
  std::string_view decode(const char* from, const char* to, bool in_attribute);

  // At a '<'.
  void markup();

  const char* find(const char* from, std::string_view what) const {
    if (static_cast<size_t>(end_ - from) < what.size()) return nullptr;
    const void* hit = memmem(from, static_cast<size_t>(end_ - from), what.data(), what.size());
    return static_cast<const char*>(hit);
  }

  void bogus_comment(const char* start) {
    const char* gt = static_cast<const char*>(std::memchr(start, '>', static_cast<size_t>(end_ - start)));
    emit_comment(decode(start, gt ? gt : end_, false));
    p_ = gt ? gt + 1 : end_;
  }

  void comment(const char* start);

  void doctype(const char* start);

  static bool quirky(std::string_view public_id, bool has_system, std::string_view system_id);

  // The name in [from, to) in lower case; `upper`: whether it holds an upper-case letter (else it is
  // a view of the input).
  std::string_view lowered(const char* from, const char* to, bool upper) {
    if (!upper) return {from, static_cast<size_t>(to - from)};
    char* out = static_cast<char*>(arena_.allocate(static_cast<size_t>(to - from)));
    for (size_t i = 0; i < static_cast<size_t>(to - from); ++i) out[i] = ascii_lower(from[i]);
    return {out, static_cast<size_t>(to - from)};
  }

  // A start or end tag at p_; a tag cut off by the end of the input is dropped.
  void tag(bool end);

  // Whether the tag being read already has an attribute of this name (the first one counts). A
  // tag with many attributes is checked through a set, so that it costs no quadratic time.
  bool is_duplicate(std::string_view name) {
    if (attrs_.size() < 16) {
      return std::any_of(attrs_.begin(), attrs_.end(), [&](const HtmlAttribute& a) { return a.name == name; });
    }
    if (attr_names_.empty()) {
      for (const HtmlAttribute& a : attrs_) attr_names_.insert(a.name);
    }
    return !attr_names_.insert(name).second;
  }

  // The content of a raw-text element just inserted (and on the stack): up to its end tag, as text.
  void raw_content(HtmlNode* el, Raw kind);

  std::string_view raw_decode(const char* from, const char* to);

  // Whether an end tag "</name" ends at `at` (the name followed by a blank, '/' or '>').
  bool end_tag_at(const char* at, std::string_view name) const;

  const char* end_tag(const char* from, std::string_view name) const {
    for (const char* p = from; p < end_;) {
      const char* lt = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end_ - p)));
      if (lt == nullptr) return nullptr;
      if (end_tag_at(lt, name)) return lt;
      p = lt + 1;
    }
    return nullptr;
  }

  // Script text ends at "</script", except inside a "<!--" section that opened a "<script" of its own.
  const char* script_end(const char* from) const;

  // ---- tree construction (html_tree_builder.cpp) ----

  HtmlNode* current() const { return open_.empty() ? nullptr : open_.back(); }

  bool in_foreign() const {
    const HtmlNode* c = current();
    return c != nullptr && c->ns != HtmlNamespace::Html;
  }

  HtmlNode* new_element(const TagToken& t, HtmlNamespace ns) {
    HtmlNode* n = arena_.make<HtmlNode>();
    n->kind = t.tag == HtmlTag::Template && ns == HtmlNamespace::Html ? HtmlNodeKind::Template : HtmlNodeKind::Element;
    n->tag = t.tag;
    n->ns = ns;
    n->name = t.name;
    n->attributes = t.attributes;
    n->attribute_count = t.attribute_count;
    return n;
  }

  HtmlNode* clone(const HtmlNode* of) {
    HtmlNode* n = arena_.make<HtmlNode>();
    n->kind = of->kind;
    n->tag = of->tag;
    n->ns = of->ns;
    n->name = of->name;
    n->attributes = of->attributes;
    n->attribute_count = of->attribute_count;
    return n;
  }

  static void append_child(HtmlNode* parent, HtmlNode* child) {
    child->parent = parent;
    child->prev_sibling = parent->last_child;
    child->next_sibling = nullptr;
    if (parent->last_child != nullptr) {
      parent->last_child->next_sibling = child;
    } else {
      parent->first_child = child;
    }
    parent->last_child = child;
  }

  static void insert_before(HtmlNode* parent, HtmlNode* child, HtmlNode* before) {
    child->parent = parent;
    child->next_sibling = before;
    child->prev_sibling = before->prev_sibling;
    if (before->prev_sibling != nullptr) {
      before->prev_sibling->next_sibling = child;
    } else {
      parent->first_child = child;
    }
    before->prev_sibling = child;
  }

  static void detach(HtmlNode* n);

  // Where a new node goes: the end of `target`, or before the table when content is foster-parented.
  struct Place {
    HtmlNode* parent;
    HtmlNode* before;  // null: at the end
  };

  Place place_for(HtmlNode* target) {
    if (!foster_ || target->ns != HtmlNamespace::Html || !is_table_part(target->tag)) return {target, nullptr};
    for (size_t i = open_.size(); i-- > 0;) {
      HtmlNode* n = open_[i];
      if (is_tag(n, HtmlTag::Template)) return {n, nullptr};
      if (is_tag(n, HtmlTag::Table)) {
        if (n->parent != nullptr) return {n->parent, n};
        return {open_[i - 1], nullptr};
      }
    }
    return {open_.front(), nullptr};
  }

  static void put(const Place& at, HtmlNode* n) {
    if (at.before != nullptr) {
      insert_before(at.parent, n, at.before);
    } else {
      append_child(at.parent, n);
    }
  }

  HtmlNode* insert(const TagToken& t, HtmlNamespace ns = HtmlNamespace::Html) {
    HtmlNode* n = new_element(t, ns);
    put(place_for(current()), n);
    push_open(n);
    return n;
  }

  // Start tags past the bound open nothing (see token); elements the tree builder opens by itself
  // (reopened formatting, implied table parts) could still pile up, and at twice the bound the rest
  // of the input is not read.
  void push_open(HtmlNode* n) {
    open_.push_back(n);
    if (open_.size() >= 2 * max_depth_) p_ = end_;
  }

  static bool holds_raw_content(HtmlTag tag);

  void insert_void(const TagToken& t) {
    insert(t);
    open_.pop_back();
  }

  // Text that continues a text node in the input's own bytes lengthens that node instead of adding one.
  static bool extend_text(HtmlNode* node, std::string_view text) {
    if (node == nullptr || node->kind != HtmlNodeKind::Text || node->name.data() + node->name.size() != text.data()) {
      return false;
    }
    node->name = {node->name.data(), node->name.size() + text.size()};
    return true;
  }

  HtmlNode* make_text(std::string_view text) {
    HtmlNode* n = arena_.make<HtmlNode>();
    n->kind = HtmlNodeKind::Text;
    n->name = text;
    return n;
  }

  void append_text_to(HtmlNode* parent, std::string_view text) {
    if (!extend_text(parent->last_child, text)) append_child(parent, make_text(text));
  }

  void insert_text(std::string_view text) {
    if (text.empty()) return;
    const Place at = place_for(current());
    if (at.before == nullptr) {
      append_text_to(at.parent, text);
      return;
    }
    if (!extend_text(at.before->prev_sibling, text)) put(at, make_text(text));
  }

  void emit_comment(std::string_view text) {
    flush_table_text();
    HtmlNode* n = arena_.make<HtmlNode>();
    n->kind = HtmlNodeKind::Comment;
    n->name = text;
    if (mode_ == Mode::Initial || mode_ == Mode::BeforeHtml || mode_ == Mode::AfterAfterBody || open_.empty()) {
      append_child(doc_, n);
    } else if (mode_ == Mode::AfterBody) {
      append_child(open_.front(), n);
    } else {
      put(place_for(current()), n);
    }
  }

  void pop_until(const HtmlNode* n) {
    while (!open_.empty()) {
      const HtmlNode* top = open_.back();
      open_.pop_back();
      if (top == n) return;
    }
  }

  void pop_until_tag(HtmlTag t) {
    while (!open_.empty()) {
      const HtmlNode* top = open_.back();
      open_.pop_back();
      if (is_tag(top, t)) return;
    }
  }

  bool in_scope(HtmlTag t, Scope scope) const {
    for (size_t i = open_.size(); i-- > 0;) {
      const HtmlNode* n = open_[i];
      if (is_tag(n, t)) return true;
      if (boundary(n, scope)) return false;
    }
    return false;
  }

  template <typename Pred>
  bool any_in_scope(Pred pred, Scope scope) const {
    for (size_t i = open_.size(); i-- > 0;) {
      const HtmlNode* n = open_[i];
      if (n->ns == HtmlNamespace::Html && pred(n->tag)) return true;
      if (boundary(n, scope)) return false;
    }
    return false;
  }

  bool node_in_scope(const HtmlNode* target) const {
    for (size_t i = open_.size(); i-- > 0;) {
      const HtmlNode* n = open_[i];
      if (n == target) return true;
      if (boundary(n, Scope::Default)) return false;
    }
    return false;
  }

  static bool boundary(const HtmlNode* n, Scope scope) {
    if (n->ns != HtmlNamespace::Html) return scope != Scope::Table && scope != Scope::Select && is_special(n);
    switch (scope) {
      case Scope::Default: return (flags_of(n->tag) & kScope) != 0;
      case Scope::ListItem: return (flags_of(n->tag) & kScope) != 0 || n->tag == HtmlTag::Ol || n->tag == HtmlTag::Ul;
      case Scope::Button: return (flags_of(n->tag) & kScope) != 0 || n->tag == HtmlTag::Button;
      case Scope::Table: return n->tag == HtmlTag::Html || n->tag == HtmlTag::Table || n->tag == HtmlTag::Template;
      case Scope::Select: return n->tag != HtmlTag::Optgroup && n->tag != HtmlTag::Option;
    }
    return false;
  }

  void generate_implied_end(HtmlTag except = HtmlTag::Unknown) {
    while (!open_.empty()) {
      const HtmlNode* c = open_.back();
      if (c->ns != HtmlNamespace::Html || (flags_of(c->tag) & kImpliedEnd) == 0 || c->tag == except) return;
      open_.pop_back();
    }
  }

  void generate_implied_end_thoroughly() {
    while (!open_.empty()) {
      const HtmlNode* c = open_.back();
      if (c->ns != HtmlNamespace::Html || (flags_of(c->tag) & (kImpliedEnd | kThoroughEnd)) == 0) return;
      open_.pop_back();
    }
  }

  void close_p() {
    generate_implied_end(HtmlTag::P);
    pop_until_tag(HtmlTag::P);
  }

  void close_p_in_button_scope() {
    if (in_scope(HtmlTag::P, Scope::Button)) close_p();
  }

  bool on_stack(const HtmlNode* n) const {
    for (size_t i = open_.size(); i-- > 0;) {
      if (open_[i] == n) return true;
    }
    return false;
  }

  // Templates leave the open elements only by their end tag (they bound every scope that closes
  // elements otherwise), so the modes saved at their start tell whether one is open.
  bool template_open() const { return !template_modes_.empty(); }

  // -- active formatting elements (null entries are markers)

  void push_formatting(HtmlNode* n, const TagToken& t);

  void reconstruct_formatting();

  void clear_formatting_to_marker() {
    while (!afe_.empty()) {
      const HtmlNode* e = afe_.back();
      afe_.pop_back();
      if (e == nullptr) return;
    }
  }

  void remove_formatting(const HtmlNode* n) {
    const auto it = std::find(afe_.begin(), afe_.end(), n);
    if (it != afe_.end()) afe_.erase(it);
  }

  void remove_open(const HtmlNode* n) {
    const auto it = std::find(open_.begin(), open_.end(), n);
    if (it != open_.end()) open_.erase(it);
  }

  // Closes the formatting element named by `t` (an end tag, or a start tag that first closes an
  // open one of its kind); only its name is read. Returns false when the end tag is to be handled
  // as "any other end tag".
  bool adoption_agency(const TagToken& t);

  void any_other_end_tag(const TagToken& t) {
    for (size_t i = open_.size(); i-- > 0;) {
      HtmlNode* n = open_[i];
      if (n->ns == HtmlNamespace::Html && n->name == t.name) {
        generate_implied_end(t.tag == HtmlTag::Unknown ? HtmlTag::Count_ : t.tag);
        open_.resize(i);
        return;
      }
      if (is_special(n)) return;
    }
  }

  // ---- token dispatch and the insertion modes (html_insertion_modes.cpp) ----

  void emit_text(std::string_view text);

  // Whether the current node takes HTML content although it is foreign (an integration point).
  bool html_content_point() const;

  TagToken synthetic(HtmlTag t) const {
    TagToken tok;
    tok.tag = t;
    tok.name = kTags[static_cast<size_t>(t)].name;
    return tok;
  }

  void ensure_html() {
    if (html_ != nullptr) return;
    html_ = new_element(synthetic(HtmlTag::Html), HtmlNamespace::Html);
    append_child(doc_, html_);
    open_.push_back(html_);
  }

  void text_in_mode(std::string_view text);

  void flush_table_text();

  void token(const TagToken& t) {
    // At the bound of open elements a start tag adds no element: what it holds joins the element
    // open at the bound, so a page nested past it keeps its text in a flatter tree. Elements whose
    // content is not markup (scripts, styles, text areas) still open and close at once, so their
    // content never reads as the page's text.
    if (!t.end && open_.size() + 1 >= max_depth_ && !holds_raw_content(t.tag)) return;
    flush_table_text();
    if (skip_newline_) skip_newline_ = false;
    if (in_foreign() && !takes_html(t)) {
      foreign_token(t);
      return;
    }
    in_mode(t);
  }

  // Whether a tag token in foreign content is handled by the HTML rules.
  bool takes_html(const TagToken& t) const {
    const HtmlNode* c = current();
    if (c->ns == HtmlNamespace::MathMl) {
      const bool text_point = c->tag == HtmlTag::Mi || c->tag == HtmlTag::Mo || c->tag == HtmlTag::Mn ||
                              c->tag == HtmlTag::Ms || c->tag == HtmlTag::Mtext;
      if (text_point && !t.end && t.tag != HtmlTag::Mglyph && t.tag != HtmlTag::Malignmark) return true;
      if (c->tag == HtmlTag::AnnotationXml && !t.end && t.tag == HtmlTag::Svg) return true;
    }
    return !t.end && html_content_point();
  }

  static bool breaks_out(const TagToken& t);

  void foreign_token(const TagToken& t);

  void in_mode(const TagToken& t) {
    for (;;) {
      if (step(t)) return;
    }
  }

  // Handles the token in the current mode; false when it is to be handled again (the mode changed).
  bool step(const TagToken& t);
  // The modes before the body, and after it.
  bool before_html(const TagToken& t);
  bool before_head(const TagToken& t);
  bool in_head_noscript(const TagToken& t);
  bool after_head(const TagToken& t);
  bool in_select_in_table(const TagToken& t);
  bool after_body(const TagToken& t);

  // A second <body> adds the attributes the first one did not have.
  void merge_attributes(HtmlNode* n, const TagToken& t) {
    std::vector<HtmlAttribute> merged(n->attributes, n->attributes + n->attribute_count);
    std::unordered_set<std::string_view> known;
    for (const HtmlAttribute& a : merged) known.insert(a.name);
    for (uint32_t i = 0; i < t.attribute_count; ++i) {
      if (known.insert(t.attributes[i].name).second) merged.push_back(t.attributes[i]);
    }
    if (merged.size() == n->attribute_count) return;
    auto* stored = static_cast<HtmlAttribute*>(arena_.allocate(sizeof(HtmlAttribute) * merged.size()));
    std::copy(merged.begin(), merged.end(), stored);
    n->attributes = stored;
    n->attribute_count = static_cast<uint32_t>(merged.size());
  }

  // Inserts a raw-text element and reads its content.
  void raw_element(const TagToken& t, Raw kind) {
    HtmlNode* n = insert(t);
    raw_content(n, kind);
  }

  bool in_head(const TagToken& t);

  void close_cell_or_row_siblings(HtmlTag t) {
    // li / dd / dt: close an open sibling item first.
    for (size_t i = open_.size(); i-- > 0;) {
      const HtmlNode* n = open_[i];
      const bool match = t == HtmlTag::Li ? is_tag(n, HtmlTag::Li) : (is_tag(n, HtmlTag::Dd) || is_tag(n, HtmlTag::Dt));
      if (match) {
        generate_implied_end(n->tag);
        pop_until_tag(n->tag);
        break;
      }
      if (is_special(n) && !is_tag(n, HtmlTag::Address) && !is_tag(n, HtmlTag::Div) && !is_tag(n, HtmlTag::P)) break;
    }
  }

  bool in_body(const TagToken& t) { return t.end ? in_body_end(t) : in_body_start(t); }

  bool in_body_start(const TagToken& t);
  // The groups of start tags in body.
  bool body_start_block(const TagToken& t);
  bool body_start_formatting(const TagToken& t);
  bool body_start_void(const TagToken& t);
  bool body_start_raw_text(const TagToken& t);
  bool body_start_control(const TagToken& t);
  bool body_start_ruby(const TagToken& t);
  bool body_start_container(const TagToken& t);

  bool in_body_end(const TagToken& t);

  void clear_to_context(std::initializer_list<HtmlTag> stops) {
    while (open_.size() > 1) {
      const HtmlNode* c = current();
      if (c->ns == HtmlNamespace::Html && (c->tag == HtmlTag::Html || c->tag == HtmlTag::Template ||
                                           std::find(stops.begin(), stops.end(), c->tag) != stops.end()))
        return;
      open_.pop_back();
    }
  }

  bool in_table(const TagToken& t);

  void close_caption() {
    generate_implied_end();
    pop_until_tag(HtmlTag::Caption);
    clear_formatting_to_marker();
    mode_ = Mode::InTable;
  }

  bool in_caption(const TagToken& t);

  bool in_column_group(const TagToken& t) {
    if (!t.end && t.tag == HtmlTag::Html) return in_body(t);
    if (!t.end && t.tag == HtmlTag::Col) {
      insert_void(t);
      return true;
    }
    if (t.tag == HtmlTag::Template) return in_head(t);
    if (t.end && t.tag == HtmlTag::Col) return true;
    if (!is_tag(current(), HtmlTag::Colgroup)) return true;
    open_.pop_back();
    mode_ = Mode::InTable;
    return t.end && t.tag == HtmlTag::Colgroup;
  }

  bool in_table_body(const TagToken& t);

  bool in_row(const TagToken& t);

  void close_cell() {
    generate_implied_end();
    while (!open_.empty()) {
      const HtmlNode* top = open_.back();
      open_.pop_back();
      if (is_tag(top, HtmlTag::Td) || is_tag(top, HtmlTag::Th)) break;
    }
    clear_formatting_to_marker();
    mode_ = Mode::InRow;
  }

  bool in_cell(const TagToken& t);

  bool in_select(const TagToken& t);

  void reset_mode();

  HtmlArena& arena_;
  size_t max_depth_;
  const TagTable& tags_;
  const char* p_ = nullptr;
  const char* end_ = nullptr;
  HtmlNode* doc_ = nullptr;
  HtmlNode* html_ = nullptr;
  HtmlNode* head_ = nullptr;
  HtmlNode* form_ = nullptr;
  std::vector<HtmlNode*> open_;
  std::vector<HtmlNode*> afe_;
  std::vector<Mode> template_modes_;
  std::vector<std::string_view> table_text_;
  std::vector<HtmlAttribute> attrs_;
  std::unordered_set<std::string_view> attr_names_;
  std::string scratch_;
  Mode mode_ = Mode::Initial;
  Mode table_mode_ = Mode::InTable;
  bool quirks_ = false;
  bool foster_ = false;
  bool skip_newline_ = false;
  bool finishing_ = false;
};

}  // namespace lumadrift::agent::web::html
