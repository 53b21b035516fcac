/*
 * Keeps the tree well formed when formatting tags are left open or closed out of order. Two lists
 * drive this: open_, the stack of open elements, and afe_, the formatting elements still in
 * effect, where a null entry is a marker that searches do not cross. push_formatting records an
 * element, reconstruct_formatting reopens recorded ones that are no longer on the stack, and
 * adoption_agency handles an end tag by splitting misnested elements, keeping both lists and the
 * tree in step.
 */
#include <algorithm>
#include <string_view>

#include "agent-core/src/web_fetch/html_parser_internal.h"

namespace lumadrift::agent::web::html {
namespace {

// Elements with more attributes than this count as different (the comparison is quadratic).
constexpr uint32_t kMaxComparedAttributes = 32;

bool same_attributes(const HtmlNode* a, const TagToken& t) {
  // With equal counts and no repeated names, finding each of t's attributes in a is enough; order
  // does not matter.
  if (a->attribute_count != t.attribute_count || t.attribute_count > kMaxComparedAttributes) return false;
  for (uint32_t i = 0; i < t.attribute_count; ++i) {
    bool found = false;
    for (uint32_t j = 0; j < a->attribute_count; ++j) {
      if (a->attributes[j].name == t.attributes[i].name) {
        found = a->attributes[j].value == t.attributes[i].value;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

}  // namespace

// The node keeps its own children, so a whole subtree moves at once. A node without a parent is
// left as it is.
void Parser::detach(HtmlNode* n) {
  HtmlNode* parent = n->parent;
  if (parent == nullptr) return;
  if (n->prev_sibling != nullptr) {
    n->prev_sibling->next_sibling = n->next_sibling;
  } else {
    parent->first_child = n->next_sibling;
  }
  if (n->next_sibling != nullptr) {
    n->next_sibling->prev_sibling = n->prev_sibling;
  } else {
    parent->last_child = n->prev_sibling;
  }
  n->parent = n->next_sibling = n->prev_sibling = nullptr;
}

bool Parser::holds_raw_content(HtmlTag tag) {
  switch (tag) {
    case HtmlTag::Title:
    case HtmlTag::Textarea:
    case HtmlTag::Style:
    case HtmlTag::Script:
    case HtmlTag::Xmp:
    case HtmlTag::Iframe:
    case HtmlTag::Noembed:
    case HtmlTag::Noframes:
    case HtmlTag::Noscript:
    case HtmlTag::Plaintext: return true;
    default: return false;
  }
}

// At most three equal entries stay after the last marker: a fourth identical b element pushes out
// the earliest of the three, which bounds how many clones reconstruct_formatting can make of it.
void Parser::push_formatting(HtmlNode* n, const TagToken& t) {
  size_t same = 0;
  size_t earliest = afe_.size();
  for (size_t i = afe_.size(); i-- > 0;) {
    const HtmlNode* e = afe_[i];
    if (e == nullptr) break;
    if (e->tag == n->tag && e->name == n->name && e->ns == n->ns && same_attributes(e, t)) {
      ++same;
      earliest = i;
    }
  }
  if (same >= 3) afe_.erase(afe_.begin() + static_cast<std::ptrdiff_t>(earliest));
  afe_.push_back(n);
}

void Parser::reconstruct_formatting() {
  if (afe_.empty()) return;
  if (afe_.back() == nullptr || on_stack(afe_.back())) return;
  size_t i = afe_.size() - 1;
  // Steps back to the entry just after the last marker or still open element. With b, i, u listed
  // and only b open, it stops at i, so i and u are cloned in that order.
  while (i > 0) {
    const HtmlNode* e = afe_[i - 1];
    if (e == nullptr || on_stack(e)) break;
    --i;
  }
  for (; i < afe_.size(); ++i) {
    HtmlNode* n = clone(afe_[i]);
    // The place is worked out anew each round, because push_open has made the previous clone the
    // parent of the next.
    put(place_for(current()), n);
    push_open(n);
    afe_[i] = n;
  }
}

bool Parser::adoption_agency(const TagToken& t) {
  HtmlNode* c = current();
  if (c != nullptr && is_tag(c, t.tag) && c->name == t.name && std::find(afe_.begin(), afe_.end(), c) == afe_.end()) {
    open_.pop_back();
    return true;
  }
  for (int outer = 0; outer < 8; ++outer) {
    size_t fe_at = afe_.size();
    for (size_t i = afe_.size(); i-- > 0;) {
      if (afe_[i] == nullptr) break;
      if (afe_[i]->tag == t.tag && afe_[i]->name == t.name) {
        fe_at = i;
        break;
      }
    }
    // False tells the caller that no listed element with this name remains after the last marker.
    if (fe_at == afe_.size()) return false;
    HtmlNode* fe = afe_[fe_at];
    const auto stack_it = std::find(open_.begin(), open_.end(), fe);
    if (stack_it == open_.end()) {
      afe_.erase(afe_.begin() + static_cast<std::ptrdiff_t>(fe_at));
      return true;
    }
    if (!node_in_scope(fe)) return true;
    const size_t fe_index = static_cast<size_t>(stack_it - open_.begin());
    size_t fb_index = 0;
    for (size_t i = fe_index + 1; i < open_.size(); ++i) {
      if (is_special(open_[i])) {
        fb_index = i;
        break;
      }
    }
    // Zero can mean "none found" because the search starts above fe_index. With no special element
    // inside, closing everything from fe upwards is enough.
    if (fb_index == 0) {
      open_.resize(fe_index);
      afe_.erase(afe_.begin() + static_cast<std::ptrdiff_t>(fe_at));
      return true;
    }
    HtmlNode* furthest = open_[fb_index];
    HtmlNode* common = open_[fe_index - 1];
    size_t bookmark = fe_at;
    HtmlNode* last = furthest;
    size_t node_index = fb_index;
    for (int inner = 1;; ++inner) {
      // Stepping down by index stays valid after the erase below, since only entries above
      // node_index shift.
      --node_index;
      HtmlNode* node = open_[node_index];
      if (node == fe) break;
      auto in_afe = std::find(afe_.begin(), afe_.end(), node);
      if (inner > 3 && in_afe != afe_.end()) {
        const size_t at = static_cast<size_t>(in_afe - afe_.begin());
        // Removing an entry before the bookmark shifts its target one place down.
        if (at < bookmark) --bookmark;
        afe_.erase(in_afe);
        in_afe = afe_.end();
      }
      if (in_afe == afe_.end()) {
        open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(node_index));
        --fb_index;
        continue;
      }
      HtmlNode* fresh = clone(node);
      *in_afe = fresh;
      open_[node_index] = fresh;
      if (last == furthest) bookmark = static_cast<size_t>(in_afe - afe_.begin()) + 1;
      detach(last);
      append_child(fresh, last);
      last = fresh;
    }
    detach(last);
    // Content may not sit directly in a table part, so it goes where place_for puts it with
    // foster_ set.
    if (common->ns == HtmlNamespace::Html && is_table_part(common->tag)) {
      const bool was = foster_;
      foster_ = true;
      put(place_for(common), last);
      foster_ = was;
    } else {
      append_child(common, last);
    }
    HtmlNode* fresh = clone(fe);
    while (HtmlNode* kid = furthest->first_child) {
      detach(kid);
      append_child(fresh, kid);
    }
    append_child(furthest, fresh);
    // Replace the formatting element by the new one at the bookmark.
    const auto old_at = std::find(afe_.begin(), afe_.end(), fe);
    size_t old_index = static_cast<size_t>(old_at - afe_.begin());
    afe_.erase(old_at);
    // With fe at 1 and the bookmark at 3, the erase moves the target to 2.
    if (old_index < bookmark) --bookmark;
    afe_.insert(afe_.begin() + static_cast<std::ptrdiff_t>(std::min(bookmark, afe_.size())), fresh);
    remove_open(fe);
    const auto fb_it = std::find(open_.begin(), open_.end(), furthest);
    open_.insert(fb_it + 1, fresh);
  }
  return true;
}

}  // namespace lumadrift::agent::web::html
