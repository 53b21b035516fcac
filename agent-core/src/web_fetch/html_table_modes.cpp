// The tree builder's table insertion modes: in table, in caption, in table body, in row, in cell,
// and in select (which a table cell can hold).

#include <string_view>

#include "agent-core/src/web_fetch/html_chars.h"
#include "agent-core/src/web_fetch/html_parser_internal.h"

namespace lumadrift::agent::web::html {

// Handles start and end tags inside a table or a select, steering by mode_ and the stack of open
// elements, open_. Each method returns true once a tag is dealt with or dropped, and false when it
// only opened or closed something and the same tag must be handled again under the mode now set. A
// bare td in a table thus passes through in_table, in_table_body and in_row, gaining a tbody and a
// tr on the way. What a mode does not treat itself falls to a wider one, in_table or in_body,
// except in in_select, which drops it.
bool Parser::in_table(const TagToken& t) {
  const HtmlTag tag = t.tag;
  if (!t.end) {
    switch (tag) {
      case HtmlTag::Caption:
        clear_to_context({HtmlTag::Table});
        // The null entry is a marker: formatting left open before the caption is not reopened
        // inside it.
        afe_.push_back(nullptr);
        insert(t);
        mode_ = Mode::InCaption;
        return true;
      case HtmlTag::Colgroup:
        clear_to_context({HtmlTag::Table});
        insert(t);
        mode_ = Mode::InColumnGroup;
        return true;
      case HtmlTag::Col:
        clear_to_context({HtmlTag::Table});
        // A col needs a colgroup as its parent, so one is made up and the same col is handled
        // again inside it.
        insert(synthetic(HtmlTag::Colgroup));
        mode_ = Mode::InColumnGroup;
        return false;
      case HtmlTag::Tbody:
      case HtmlTag::Tfoot:
      case HtmlTag::Thead:
        clear_to_context({HtmlTag::Table});
        insert(t);
        mode_ = Mode::InTableBody;
        return true;
      case HtmlTag::Td:
      case HtmlTag::Th:
      case HtmlTag::Tr:
        clear_to_context({HtmlTag::Table});
        // Rows and cells need a section around them. For a td or th, in_table_body() then adds the
        // missing tr in the same way.
        insert(synthetic(HtmlTag::Tbody));
        mode_ = Mode::InTableBody;
        return false;
      case HtmlTag::Table:
        if (!in_scope(HtmlTag::Table, Scope::Table)) return true;
        // A table directly inside a table closes the first, and the second becomes its sibling. A
        // table in a cell does not come here, since in_cell() passes it to in_body().
        pop_until_tag(HtmlTag::Table);
        reset_mode();
        return false;
      case HtmlTag::Style:
      case HtmlTag::Script:
      case HtmlTag::Template: return in_head(t);
      case HtmlTag::Input: {
        bool hidden = false;
        for (uint32_t i = 0; i < t.attribute_count; ++i) {
          if (t.attributes[i].name == "type") {
            std::string v(t.attributes[i].value);
            for (char& c : v) c = ascii_lower(c);
            hidden = v == "hidden";
          }
        }
        // Only a hidden input may stay where it stands in the table; the others leave the switch
        // and take the foster path at the end.
        if (!hidden) break;
        insert_void(t);
        return true;
      }
      case HtmlTag::Form:
        if (form_ != nullptr || template_open()) return true;
        form_ = insert(t);
        // The form is taken off the stack at once, so what follows does not become its child,
        // while form_ still remembers it and makes a second form start tag be dropped.
        open_.pop_back();
        return true;
      default: break;
    }
  } else {
    switch (tag) {
      case HtmlTag::Table:
        if (!in_scope(HtmlTag::Table, Scope::Table)) return true;
        pop_until_tag(HtmlTag::Table);
        // The closed table may have stood in a cell of another table, so the next mode has to come
        // from what is still open.
        reset_mode();
        return true;
      case HtmlTag::Body:
      case HtmlTag::Caption:
      case HtmlTag::Col:
      case HtmlTag::Colgroup:
      case HtmlTag::Html:
      case HtmlTag::Tbody:
      case HtmlTag::Td:
      case HtmlTag::Tfoot:
      case HtmlTag::Th:
      case HtmlTag::Thead:
      case HtmlTag::Tr: return true;
      case HtmlTag::Template: return in_head(t);
      default: break;
    }
  }
  // Content that has no place in a table is put before it rather than inside. The flag covers this
  // one call only; left on, it would affect later insertions too.
  foster_ = true;
  in_body(t);
  foster_ = false;
  return true;
}

bool Parser::in_caption(const TagToken& t) {
  const HtmlTag tag = t.tag;
  if (t.end && tag == HtmlTag::Caption) {
    if (in_scope(HtmlTag::Caption, Scope::Table)) close_caption();
    return true;
  }
  const bool table_start = !t.end && (tag == HtmlTag::Caption || tag == HtmlTag::Col || tag == HtmlTag::Colgroup ||
                                      tag == HtmlTag::Tbody || tag == HtmlTag::Td || tag == HtmlTag::Tfoot ||
                                      tag == HtmlTag::Th || tag == HtmlTag::Thead || tag == HtmlTag::Tr);
  if (table_start || (t.end && tag == HtmlTag::Table)) {
    if (!in_scope(HtmlTag::Caption, Scope::Table)) return true;
    // A table part ends an open caption, and the same tag is then handled again outside it.
    close_caption();
    return false;
  }
  if (t.end && (tag == HtmlTag::Body || tag == HtmlTag::Col || tag == HtmlTag::Colgroup || tag == HtmlTag::Html ||
                tag == HtmlTag::Tbody || tag == HtmlTag::Td || tag == HtmlTag::Tfoot || tag == HtmlTag::Th ||
                tag == HtmlTag::Thead || tag == HtmlTag::Tr))
    return true;
  return in_body(t);
}

bool Parser::in_table_body(const TagToken& t) {
  const HtmlTag tag = t.tag;
  if (!t.end && tag == HtmlTag::Tr) {
    clear_to_context({HtmlTag::Tbody, HtmlTag::Tfoot, HtmlTag::Thead});
    insert(t);
    mode_ = Mode::InRow;
    return true;
  }
  if (!t.end && (tag == HtmlTag::Th || tag == HtmlTag::Td)) {
    clear_to_context({HtmlTag::Tbody, HtmlTag::Tfoot, HtmlTag::Thead});
    insert(synthetic(HtmlTag::Tr));
    mode_ = Mode::InRow;
    return false;
  }
  if (t.end && (tag == HtmlTag::Tbody || tag == HtmlTag::Tfoot || tag == HtmlTag::Thead)) {
    // The section named by the end tag must itself be open: an end tag for thead is dropped while
    // only a tbody is.
    if (!in_scope(tag, Scope::Table)) return true;
    clear_to_context({HtmlTag::Tbody, HtmlTag::Tfoot, HtmlTag::Thead});
    open_.pop_back();
    mode_ = Mode::InTable;
    return true;
  }
  if ((!t.end && (tag == HtmlTag::Caption || tag == HtmlTag::Col || tag == HtmlTag::Colgroup || tag == HtmlTag::Tbody ||
                  tag == HtmlTag::Tfoot || tag == HtmlTag::Thead)) ||
      (t.end && tag == HtmlTag::Table)) {
    const auto section = [](HtmlTag x) { return x == HtmlTag::Tbody || x == HtmlTag::Thead || x == HtmlTag::Tfoot; };
    // Here whichever section is open will do, as the tag names another part. With none open the
    // pop below would remove some other element.
    if (!any_in_scope(section, Scope::Table)) return true;
    clear_to_context({HtmlTag::Tbody, HtmlTag::Tfoot, HtmlTag::Thead});
    open_.pop_back();
    mode_ = Mode::InTable;
    return false;
  }
  if (t.end && (tag == HtmlTag::Body || tag == HtmlTag::Caption || tag == HtmlTag::Col || tag == HtmlTag::Colgroup ||
                tag == HtmlTag::Html || tag == HtmlTag::Td || tag == HtmlTag::Th || tag == HtmlTag::Tr))
    return true;
  return in_table(t);
}

bool Parser::in_row(const TagToken& t) {
  const HtmlTag tag = t.tag;
  if (!t.end && (tag == HtmlTag::Th || tag == HtmlTag::Td)) {
    clear_to_context({HtmlTag::Tr});
    insert(t);
    mode_ = Mode::InCell;
    afe_.push_back(nullptr);
    return true;
  }
  // Callers check first that a tr is in table scope. Clearing leaves that tr on top, so the pop
  // removes exactly it.
  const auto close_row = [&] {
    clear_to_context({HtmlTag::Tr});
    open_.pop_back();
    mode_ = Mode::InTableBody;
  };
  if (t.end && tag == HtmlTag::Tr) {
    if (in_scope(HtmlTag::Tr, Scope::Table)) close_row();
    return true;
  }
  if ((!t.end && (tag == HtmlTag::Caption || tag == HtmlTag::Col || tag == HtmlTag::Colgroup || tag == HtmlTag::Tbody ||
                  tag == HtmlTag::Tfoot || tag == HtmlTag::Thead || tag == HtmlTag::Tr)) ||
      (t.end && tag == HtmlTag::Table)) {
    if (!in_scope(HtmlTag::Tr, Scope::Table)) return true;
    close_row();
    return false;
  }
  if (t.end && (tag == HtmlTag::Tbody || tag == HtmlTag::Tfoot || tag == HtmlTag::Thead)) {
    if (!in_scope(tag, Scope::Table) || !in_scope(HtmlTag::Tr, Scope::Table)) return true;
    close_row();
    return false;
  }
  if (t.end && (tag == HtmlTag::Body || tag == HtmlTag::Caption || tag == HtmlTag::Col || tag == HtmlTag::Colgroup ||
                tag == HtmlTag::Html || tag == HtmlTag::Td || tag == HtmlTag::Th))
    return true;
  return in_table(t);
}

bool Parser::in_cell(const TagToken& t) {
  const HtmlTag tag = t.tag;
  if (t.end && (tag == HtmlTag::Td || tag == HtmlTag::Th)) {
    if (!in_scope(tag, Scope::Table)) return true;
    // Elements whose end may be left out, such as an open p, are closed before the cell itself is
    // popped.
    generate_implied_end();
    pop_until_tag(tag);
    // Drops the formatting entries back to the null that in_row() pushed, so a b left open in this
    // cell does not carry on into the next.
    clear_formatting_to_marker();
    mode_ = Mode::InRow;
    return true;
  }
  if (!t.end && (tag == HtmlTag::Caption || tag == HtmlTag::Col || tag == HtmlTag::Colgroup || tag == HtmlTag::Tbody ||
                 tag == HtmlTag::Td || tag == HtmlTag::Tfoot || tag == HtmlTag::Th || tag == HtmlTag::Thead ||
                 tag == HtmlTag::Tr)) {
    if (!in_scope(HtmlTag::Td, Scope::Table) && !in_scope(HtmlTag::Th, Scope::Table)) return true;
    close_cell();
    return false;
  }
  if (t.end && (tag == HtmlTag::Body || tag == HtmlTag::Caption || tag == HtmlTag::Col || tag == HtmlTag::Colgroup ||
                tag == HtmlTag::Html))
    return true;
  if (t.end && (tag == HtmlTag::Table || tag == HtmlTag::Tbody || tag == HtmlTag::Tfoot || tag == HtmlTag::Thead ||
                tag == HtmlTag::Tr)) {
    if (!in_scope(tag, Scope::Table)) return true;
    // Each mode closes its own level and hands the tag on: an end tag for table closes the cell
    // here, then the row, the section and at last the table.
    close_cell();
    return false;
  }
  return in_body(t);
}

bool Parser::in_select(const TagToken& t) {
  const HtmlTag tag = t.tag;
  if (!t.end) {
    switch (tag) {
      case HtmlTag::Html: return in_body(t);
      case HtmlTag::Option:
        // Options do not nest: a new one ends the one before.
        if (is_tag(current(), HtmlTag::Option)) open_.pop_back();
        insert(t);
        return true;
      case HtmlTag::Optgroup:
        // The option goes first, because an optgroup around it is on top only after that.
        if (is_tag(current(), HtmlTag::Option)) open_.pop_back();
        if (is_tag(current(), HtmlTag::Optgroup)) open_.pop_back();
        insert(t);
        return true;
      case HtmlTag::Hr:
        if (is_tag(current(), HtmlTag::Option)) open_.pop_back();
        if (is_tag(current(), HtmlTag::Optgroup)) open_.pop_back();
        insert_void(t);
        return true;
      case HtmlTag::Select:
        if (in_scope(HtmlTag::Select, Scope::Select)) {
          // A select start tag inside a select acts as its end tag, and no new select is opened.
          pop_until_tag(HtmlTag::Select);
          reset_mode();
        }
        return true;
      case HtmlTag::Input:
      case HtmlTag::Keygen:
      case HtmlTag::Textarea:
        if (!in_scope(HtmlTag::Select, Scope::Select)) return true;
        // These controls cannot stand in a select, so it is closed and the tag handled again in
        // the mode around it.
        pop_until_tag(HtmlTag::Select);
        reset_mode();
        return false;
      case HtmlTag::Script:
      case HtmlTag::Template: return in_head(t);
      default: return true;
    }
  }
  switch (tag) {
    case HtmlTag::Optgroup:
      // With select, optgroup, option on the stack, both the option and the optgroup are closed.
      // With select, option there is no group to end, and the option stays open. The size check
      // keeps the index below from wrapping round.
      if (is_tag(current(), HtmlTag::Option) && open_.size() > 1 && is_tag(open_[open_.size() - 2], HtmlTag::Optgroup))
        open_.pop_back();
      if (is_tag(current(), HtmlTag::Optgroup)) open_.pop_back();
      return true;
    case HtmlTag::Option:
      if (is_tag(current(), HtmlTag::Option)) open_.pop_back();
      return true;
    case HtmlTag::Select:
      if (in_scope(HtmlTag::Select, Scope::Select)) {
        pop_until_tag(HtmlTag::Select);
        reset_mode();
      }
      return true;
    case HtmlTag::Template: return in_head(t);
    default: return true;
  }
}

}  // namespace lumadrift::agent::web::html
