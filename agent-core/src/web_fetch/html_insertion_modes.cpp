// The tree builder's text handling, foreign content and the insertion modes outside tables
// (html_table_modes.cpp has those).

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string>
#include <string_view>

#include "agent-core/src/web_fetch/html_chars.h"
#include "agent-core/src/web_fetch/html_parser_internal.h"

namespace lumadrift::agent::web::html {
namespace {

// Applies each tag and run of text to the tree by the rules of the current mode_. Tags come
// through step, whose handlers return true when the tag is used up and false after changing the
// mode, so that in_mode runs the same tag again; text_in_mode does the same for text with a loop
// of its own. Tags and text inside SVG or MathML take a separate path unless the current node
// accepts HTML content. The handlers share the open_ stack, the afe_ list of formatting elements
// with null markers, and pointers to the head and the open form.
bool is_heading(HtmlTag t) { return t >= HtmlTag::H1 && t <= HtmlTag::H6; }

// End tags other than these are dropped before <html> and <head>.
bool ends_before_head(const TagToken& t) {
  // </br> counts because in body it becomes a <br> element, so it has to bring html, head and body
  // into being first.
  return t.tag == HtmlTag::Head || t.tag == HtmlTag::Body || t.tag == HtmlTag::Html || t.tag == HtmlTag::Br;
}

// Start tags that belong in <head> even where they turn up after it.
bool is_head_content(HtmlTag t) {
  // Noscript is not listed, so after </head> it starts the body instead of being put back into the
  // head.
  switch (t) {
    case HtmlTag::Base:
    case HtmlTag::Basefont:
    case HtmlTag::Bgsound:
    case HtmlTag::Link:
    case HtmlTag::Meta:
    case HtmlTag::Noframes:
    case HtmlTag::Script:
    case HtmlTag::Style:
    case HtmlTag::Template:
    case HtmlTag::Title: return true;
    default: return false;
  }
}

}  // namespace

void Parser::emit_text(std::string_view text) {
  if (text.empty()) return;
  // Set by <pre>, <listing> and <textarea>. The flag is cleared before the test, so at most one
  // newline goes: "\n\nx" becomes "\nx", and "x\n" stays whole.
  if (skip_newline_) {
    skip_newline_ = false;
    if (text.front() == '\n') {
      text.remove_prefix(1);
      if (text.empty()) return;
    }
  }
  if (mode_ == Mode::InTableText) {
    // Only the view is stored, so the bytes behind it must stay valid until flush_table_text has
    // run.
    table_text_.push_back(text);
    return;
  }
  // Text in foreign content goes straight into the current node, without reopening formatting or
  // changing the mode.
  if (in_foreign() && !html_content_point()) {
    insert_text(text);
    return;
  }
  text_in_mode(text);
}

// The current node must exist and be foreign, which callers check first: whatever is not SVG is
// tested here as MathML.
bool Parser::html_content_point() const {
  const HtmlNode* c = current();
  if (c->ns == HtmlNamespace::Svg)
    return c->tag == HtmlTag::ForeignObject || c->tag == HtmlTag::Desc || c->tag == HtmlTag::Title;
  if (c->tag == HtmlTag::AnnotationXml) {
    for (uint32_t i = 0; i < c->attribute_count; ++i) {
      // The first attribute named encoding decides. Case is ignored but the whole value must
      // match: "Text/HTML" passes, "text/html; charset=utf-8" does not.
      if (c->attributes[i].name == "encoding") {
        std::string v(c->attributes[i].value);
        for (char& ch : v) ch = ascii_lower(ch);
        return v == "text/html" || v == "application/xhtml+xml";
      }
    }
    return false;
  }
  return c->tag == HtmlTag::Mi || c->tag == HtmlTag::Mo || c->tag == HtmlTag::Mn || c->tag == HtmlTag::Ms ||
         c->tag == HtmlTag::Mtext;
}

// Each turn either places the text and returns, or changes the mode and goes round with what is
// left. For "  hi" at the very start, BeforeHtml drops the two spaces, html, head and body are
// created in turn, and "hi" lands in the body.
void Parser::text_in_mode(std::string_view text) {
  for (;;) {
    switch (mode_) {
      case Mode::Initial:
        quirks_ = true;
        mode_ = Mode::BeforeHtml;
        continue;
      case Mode::BeforeHtml:
        text.remove_prefix(leading_space(text));
        // Blank text creates nothing here. With finishing_ set, even empty text goes on, so an
        // empty page still gets its html, head and body before InBody returns.
        if (text.empty() && !finishing_) return;
        ensure_html();
        mode_ = Mode::BeforeHead;
        continue;
      case Mode::BeforeHead:
        text.remove_prefix(leading_space(text));
        if (text.empty() && !finishing_) return;
        // head_ is kept after the head closes: after_head reopens it for late head content, and
        // reset_mode tells from it whether the head has been seen.
        head_ = insert(synthetic(HtmlTag::Head));
        mode_ = Mode::InHead;
        continue;
      case Mode::InHead:
      case Mode::InHeadNoscript:
      case Mode::AfterHead: {
        // Leading blanks stay in the node open now; the first other character closes the head and
        // starts the body.
        const size_t ws = leading_space(text);
        if (ws > 0) insert_text(text.substr(0, ws));
        text.remove_prefix(ws);
        if (text.empty() && !finishing_) return;
        // InHeadNoscript passes through both conditions in one turn: noscript leaves the stack,
        // then head, so the body becomes a child of html.
        if (mode_ == Mode::InHeadNoscript) {
          pop_until_tag(HtmlTag::Noscript);
          mode_ = Mode::InHead;
        }
        if (mode_ == Mode::InHead) {
          pop_until(head_);
          mode_ = Mode::AfterHead;
        }
        insert(synthetic(HtmlTag::Body));
        mode_ = Mode::InBody;
        continue;
      }
      case Mode::InBody:
      case Mode::InCaption:
      case Mode::InCell:
        if (text.empty()) return;
        // Formatting elements that were closed early must be open again before the text is added,
        // or it would lose them.
        reconstruct_formatting();
        insert_text(text);
        return;
      case Mode::InTable:
      case Mode::InTableBody:
      case Mode::InRow: {
        const HtmlNode* c = current();
        if (c->ns == HtmlNamespace::Html && (is_table_part(c->tag) || c->tag == HtmlTag::Template)) {
          // Text directly in a table part is held back, since whether it is all blank is known
          // only once every run up to the next tag or comment is in. table_mode_ keeps the mode to
          // return to.
          table_mode_ = mode_;
          mode_ = Mode::InTableText;
          table_text_.push_back(text);
          return;
        }
        // Here an element opened inside the table is current, so the text can be placed at once.
        // foster_ is switched off straight after, because place_for reads it on each insertion.
        foster_ = true;
        reconstruct_formatting();
        insert_text(text);
        foster_ = false;
        return;
      }
      case Mode::InTableText: table_text_.push_back(text); return;
      case Mode::InColumnGroup: {
        // For "<colgroup> x" the blank stays in the colgroup, while "x" closes it and is then
        // handled as table text, which ends up before the table.
        const size_t ws = leading_space(text);
        if (ws > 0) insert_text(text.substr(0, ws));
        text.remove_prefix(ws);
        if (text.empty()) return;
        if (!is_tag(current(), HtmlTag::Colgroup)) return;
        open_.pop_back();
        mode_ = Mode::InTable;
        continue;
      }
      case Mode::InSelect:
      case Mode::InSelectInTable: insert_text(text); return;
      case Mode::AfterBody:
      case Mode::AfterAfterBody:
        // </body> changes only the mode and pops nothing, so blanks still go into the element left
        // open. Other text returns to InBody whole, its leading blanks included.
        if (all_space(text)) {
          reconstruct_formatting();
          insert_text(text);
          return;
        }
        mode_ = Mode::InBody;
        continue;
    }
  }
}

// Cheap to call before each tag and comment, as it does nothing outside InTableText.
void Parser::flush_table_text() {
  if (mode_ != Mode::InTableText) return;
  mode_ = table_mode_;
  // The runs are judged together: with " ", "x" and " ", all three move out of the table, so the
  // spacing around "x" survives. Only when all are blank do they stay in the table part.
  const bool spaces = std::all_of(table_text_.begin(), table_text_.end(), all_space);
  for (std::string_view text : table_text_) {
    if (spaces) {
      insert_text(text);
    } else {
      foster_ = true;
      reconstruct_formatting();
      insert_text(text);
      foster_ = false;
    }
  }
  table_text_.clear();
}

// Asked for start tags only: these end the foreign content around them and are handled as HTML.
bool Parser::breaks_out(const TagToken& t) {
  switch (t.tag) {
    case HtmlTag::B:
    case HtmlTag::Big:
    case HtmlTag::Blockquote:
    case HtmlTag::Body:
    case HtmlTag::Br:
    case HtmlTag::Center:
    case HtmlTag::Code:
    case HtmlTag::Dd:
    case HtmlTag::Div:
    case HtmlTag::Dl:
    case HtmlTag::Dt:
    case HtmlTag::Em:
    case HtmlTag::Embed:
    case HtmlTag::H1:
    case HtmlTag::H2:
    case HtmlTag::H3:
    case HtmlTag::H4:
    case HtmlTag::H5:
    case HtmlTag::H6:
    case HtmlTag::Head:
    case HtmlTag::Hr:
    case HtmlTag::I:
    case HtmlTag::Img:
    case HtmlTag::Li:
    case HtmlTag::Listing:
    case HtmlTag::Menu:
    case HtmlTag::Meta:
    case HtmlTag::Nobr:
    case HtmlTag::Ol:
    case HtmlTag::P:
    case HtmlTag::Pre:
    case HtmlTag::Ruby:
    case HtmlTag::S:
    case HtmlTag::Small:
    case HtmlTag::Span:
    case HtmlTag::Strong:
    case HtmlTag::Strike:
    case HtmlTag::Sub:
    case HtmlTag::Sup:
    case HtmlTag::Table:
    case HtmlTag::Tt:
    case HtmlTag::U:
    case HtmlTag::Ul:
    case HtmlTag::Var: return true;
    case HtmlTag::Font:
      // <font> breaks out only with one of these attributes; a bare <font> becomes an element of
      // the foreign namespace.
      for (uint32_t i = 0; i < t.attribute_count; ++i) {
        const std::string_view n = t.attributes[i].name;
        if (n == "color" || n == "face" || n == "size") return true;
      }
      return false;
    default: return false;
  }
}

void Parser::foreign_token(const TagToken& t) {
  if (!t.end) {
    // Foreign elements are popped down to an HTML element or a node that takes HTML content, never
    // past the root. With <svg><g><div>, both g and svg close and the div goes where the svg
    // stands.
    if (breaks_out(t)) {
      while (open_.size() > 1 && current()->ns != HtmlNamespace::Html && !html_content_point()) open_.pop_back();
      in_mode(t);
      return;
    }
    // A child takes its parent's namespace. The self-closing slash counts here: <path/> closes at
    // once, while <div/> in the body stays open.
    insert(t, current()->ns);
    if (t.self_closing) open_.pop_back();
    return;
  }
  // Looks down the stack for a foreign element of the same name and closes it with all above it:
  // with html, body, svg, g open, </svg> leaves html and body. If an HTML element comes first, the
  // tag falls to the current mode; the root is never closed here.
  for (size_t i = open_.size(); i-- > 0;) {
    const HtmlNode* n = open_[i];
    if (i == 0) return;
    if (n->ns != HtmlNamespace::Html) {
      if (n->name == t.name) {
        open_.resize(i);
        return;
      }
      continue;
    }
    in_mode(t);
    return;
  }
}

bool Parser::step(const TagToken& t) {
  switch (mode_) {
    case Mode::Initial:
      // A tag before any doctype means quirks, which later lets a <table> stay inside an open <p>.
      quirks_ = true;
      mode_ = Mode::BeforeHtml;
      return false;
    case Mode::BeforeHtml: return before_html(t);
    case Mode::BeforeHead: return before_head(t);
    case Mode::InHead: return in_head(t);
    case Mode::InHeadNoscript: return in_head_noscript(t);
    case Mode::AfterHead: return after_head(t);
    case Mode::InBody: return in_body(t);
    case Mode::InTable: return in_table(t);
    // The flush puts table_mode_ back, so the tag is run again in the mode the text had
    // interrupted.
    case Mode::InTableText: flush_table_text(); return false;
    case Mode::InCaption: return in_caption(t);
    case Mode::InColumnGroup: return in_column_group(t);
    case Mode::InTableBody: return in_table_body(t);
    case Mode::InRow: return in_row(t);
    case Mode::InCell: return in_cell(t);
    case Mode::InSelect: return in_select(t);
    case Mode::InSelectInTable: return in_select_in_table(t);
    case Mode::AfterBody:
    case Mode::AfterAfterBody: return after_body(t);
  }
  return true;
}

bool Parser::before_html(const TagToken& t) {
  if (!t.end && t.tag == HtmlTag::Html) {
    // No element is open yet, so insert would have no parent to use; the element is attached to
    // the document by hand, as ensure_html does.
    html_ = new_element(t, HtmlNamespace::Html);
    append_child(doc_, html_);
    open_.push_back(html_);
    mode_ = Mode::BeforeHead;
    return true;
  }
  if (t.end && !ends_before_head(t)) return true;
  ensure_html();
  mode_ = Mode::BeforeHead;
  return false;
}

bool Parser::before_head(const TagToken& t) {
  if (!t.end && t.tag == HtmlTag::Html) return true;
  if (!t.end && t.tag == HtmlTag::Head) {
    head_ = insert(t);
    mode_ = Mode::InHead;
    return true;
  }
  // Stray end tags vanish without creating a head; whatever else gets here implies one and is run
  // again in InHead.
  if (t.end && !ends_before_head(t)) return true;
  head_ = insert(synthetic(HtmlTag::Head));
  mode_ = Mode::InHead;
  return false;
}

bool Parser::in_head_noscript(const TagToken& t) {
  if (t.end && t.tag == HtmlTag::Noscript) {
    open_.pop_back();
    mode_ = Mode::InHead;
    return true;
  }
  // These stay inside the noscript. Any other start tag, apart from the ignored ones below, closes
  // it: an <img> there passes through InHead and AfterHead and ends up in the body.
  if (!t.end && (t.tag == HtmlTag::Basefont || t.tag == HtmlTag::Bgsound || t.tag == HtmlTag::Link ||
                 t.tag == HtmlTag::Meta || t.tag == HtmlTag::Noframes || t.tag == HtmlTag::Style))
    return in_head(t);
  if ((!t.end && (t.tag == HtmlTag::Head || t.tag == HtmlTag::Noscript)) || (t.end && t.tag != HtmlTag::Br))
    return true;
  open_.pop_back();
  mode_ = Mode::InHead;
  return false;
}

bool Parser::after_head(const TagToken& t) {
  if (!t.end) {
    if (is_head_content(t.tag)) {
      if (head_ != nullptr) {
        // The head is put back on the stack for one call, so that the element becomes its child.
        // It is then removed by identity, not popped, because a <template> stays open above it.
        open_.push_back(head_);
        in_head(t);
        remove_open(head_);
        return true;
      }
    } else if (t.tag == HtmlTag::Html || t.tag == HtmlTag::Head) {
      return true;
    } else if (t.tag == HtmlTag::Body) {
      insert(t);
      mode_ = Mode::InBody;
      return true;
    }
  } else if (t.tag == HtmlTag::Template) {
    return in_head(t);
  } else if (t.tag != HtmlTag::Body && t.tag != HtmlTag::Html && t.tag != HtmlTag::Br) {
    return true;
  }
  insert(synthetic(HtmlTag::Body));
  mode_ = Mode::InBody;
  return false;
}

bool Parser::in_select_in_table(const TagToken& t) {
  const bool table_tag = t.tag == HtmlTag::Caption || t.tag == HtmlTag::Table || t.tag == HtmlTag::Tbody ||
                         t.tag == HtmlTag::Tfoot || t.tag == HtmlTag::Thead || t.tag == HtmlTag::Tr ||
                         t.tag == HtmlTag::Td || t.tag == HtmlTag::Th;
  if (!table_tag) return in_select(t);
  // An end tag with no matching open element is dropped and the select stays open. Otherwise the
  // select is closed first: for </td> in a cell's select, reset_mode gives InCell and the tag then
  // closes the cell.
  if (t.end && !in_scope(t.tag, Scope::Table)) return true;
  pop_until_tag(HtmlTag::Select);
  reset_mode();
  return false;
}

// After </body> (and after </html>): comments aside, anything reopens the body.
bool Parser::after_body(const TagToken& t) {
  if (!t.end && t.tag == HtmlTag::Html) return in_body(t);
  // The two modes differ in where a comment goes: under html after </body>, under the document
  // after </html>.
  if (mode_ == Mode::AfterBody && t.end && t.tag == HtmlTag::Html) {
    mode_ = Mode::AfterAfterBody;
    return true;
  }
  mode_ = Mode::InBody;
  return false;
}

// Other modes call this too, for head content and templates, so mode_ need not be InHead.
bool Parser::in_head(const TagToken& t) {
  if (!t.end) {
    switch (t.tag) {
      case HtmlTag::Html: return in_body(t);
      case HtmlTag::Base:
      case HtmlTag::Basefont:
      case HtmlTag::Bgsound:
      case HtmlTag::Link:
      case HtmlTag::Meta: insert_void(t); return true;
      case HtmlTag::Title: raw_element(t, Raw::RcData); return true;
      case HtmlTag::Noscript:
        if (mode_ == Mode::InHead) {
          insert(t);
          mode_ = Mode::InHeadNoscript;
          return true;
        }
        raw_element(t, Raw::RawText);
        return true;
      case HtmlTag::Noframes:
      case HtmlTag::Style: raw_element(t, Raw::RawText); return true;
      case HtmlTag::Script: raw_element(t, Raw::Script); return true;
      case HtmlTag::Template:
        insert(t);
        // The null marker keeps formatting from outside the template from being reopened inside
        // it. The entry in template_modes_ is what template_open looks for; the end tag removes
        // both.
        afe_.push_back(nullptr);
        template_modes_.push_back(mode_);
        mode_ = Mode::InBody;
        return true;
      case HtmlTag::Head: return true;
      default: break;
    }
  } else {
    switch (t.tag) {
      case HtmlTag::Head:
        open_.pop_back();
        mode_ = Mode::AfterHead;
        return true;
      case HtmlTag::Template:
        if (!template_open()) return true;
        // The order matters: reset_mode reads the stack, so the template must be off it by then,
        // or its own entry would choose InBody.
        generate_implied_end_thoroughly();
        pop_until_tag(HtmlTag::Template);
        clear_formatting_to_marker();
        if (!template_modes_.empty()) template_modes_.pop_back();
        reset_mode();
        return true;
      case HtmlTag::Body:
      case HtmlTag::Html:
      case HtmlTag::Br: break;
      default: return true;
    }
  }
  // Anything else ends the head and is run again in AfterHead.
  pop_until(head_);
  mode_ = Mode::AfterHead;
  return false;
}

namespace {

// How a start tag in body is inserted: groups of tags that share a rule. Block starts that only
// close an open <p>, and the tags that belong in <head>, are told apart before this table.
enum class BodyStart : uint8_t { Element, Ignored, Body, Block, Formatting, Void, RawText, Control, Ruby, Container };

constexpr std::array<BodyStart, static_cast<size_t>(HtmlTag::Count_)> kBodyStart = [] {
  // Zero-initialized, so a tag named in no group below is Element; that enumerator must stay
  // first. A tag put in two groups would keep the later one.
  std::array<BodyStart, static_cast<size_t>(HtmlTag::Count_)> groups{};
  const auto put = [&groups](BodyStart group, std::initializer_list<HtmlTag> tags) {
    for (HtmlTag t : tags) groups[static_cast<size_t>(t)] = group;
  };
  using enum HtmlTag;
  // Only the tag is dropped: the text of a <td> outside any table joins the current element.
  put(BodyStart::Ignored, {Html, Frameset, Caption, Col, Colgroup, Frame, Head, Tbody, Td, Tfoot, Th, Thead, Tr});
  put(BodyStart::Body, {Body});
  put(BodyStart::Block, {H1, H2, H3, H4, H5, H6, Pre, Listing, Form, Li, Dd, Dt, Plaintext, Hr});
  put(BodyStart::Formatting, {A, B, Big, Code, Em, Font, I, S, Small, Strike, Strong, Tt, U, Nobr});
  put(BodyStart::Void, {Area, Br, Embed, Img, Keygen, Wbr, Input, Image, Param, Source, Track});
  put(BodyStart::RawText, {Textarea, Xmp, Iframe, Noembed});
  put(BodyStart::Control, {Button, Select, Optgroup, Option});
  put(BodyStart::Ruby, {Rb, Rtc, Rp, Rt});
  put(BodyStart::Container, {Applet, Marquee, Object, Table, Math, Svg});
  return groups;
}();

}  // namespace

bool Parser::in_body_start(const TagToken& t) {
  // Comes first, so a tag with this flag never reaches its entry in kBodyStart.
  if (flags_of(t.tag) & kClosesP) {
    close_p_in_button_scope();
    insert(t);
    return true;
  }
  if (is_head_content(t.tag)) return in_head(t);
  switch (kBodyStart[static_cast<size_t>(t.tag)]) {
    case BodyStart::Ignored: return true;
    case BodyStart::Body:
      // The body is the second open element when there is one; inside a template a <body> tag
      // changes nothing.
      if (open_.size() > 1 && is_tag(open_[1], HtmlTag::Body) && !template_open()) merge_attributes(open_[1], t);
      return true;
    case BodyStart::Block: return body_start_block(t);
    case BodyStart::Formatting: return body_start_formatting(t);
    case BodyStart::Void: return body_start_void(t);
    case BodyStart::RawText: return body_start_raw_text(t);
    case BodyStart::Control: return body_start_control(t);
    case BodyStart::Ruby: return body_start_ruby(t);
    case BodyStart::Container: return body_start_container(t);
    case BodyStart::Element: break;
  }
  reconstruct_formatting();
  insert(t);
  return true;
}

// Blocks that close an open <p> first, each with a rule of its own.
bool Parser::body_start_block(const TagToken& t) {
  if (t.tag == HtmlTag::Form) {
    const bool in_template = template_open();
    // form_ stops a form from nesting in another. The test comes before the <p> is closed, so an
    // ignored tag leaves the stack alone. Inside a template form_ is neither obeyed nor set.
    if (form_ != nullptr && !in_template) return true;
    close_p_in_button_scope();
    HtmlNode* n = insert(t);
    if (!in_template) form_ = n;
    return true;
  }
  // For <li>a<li>b the first item is closed here, making the second its sibling rather than its
  // child.
  if (t.tag == HtmlTag::Li || t.tag == HtmlTag::Dd || t.tag == HtmlTag::Dt) close_cell_or_row_siblings(t.tag);
  close_p_in_button_scope();
  switch (t.tag) {
    case HtmlTag::Pre:
    case HtmlTag::Listing:
      insert(t);
      // token clears this flag before handling a tag, so it holds just for text that directly
      // follows this one.
      skip_newline_ = true;
      return true;
    case HtmlTag::Plaintext: raw_content(insert(t), Raw::Plaintext); return true;
    case HtmlTag::Hr: insert_void(t); return true;
    default:  // headings and list items
      // Only the current node is checked: <h1>a<h2> gives siblings, while <h1><span><h2> nests.
      if (is_heading(t.tag) && current()->ns == HtmlNamespace::Html && is_heading(current()->tag)) open_.pop_back();
      insert(t);
      return true;
  }
}

// Formatting elements, reopened where misnested markup closed them early.
bool Parser::body_start_formatting(const TagToken& t) {
  if (t.tag == HtmlTag::A) {
    // Links do not nest, so an <a> listed since the last marker is closed first. The adoption may
    // leave it in either list, and the two removals do nothing if it is gone. The loop must stop
    // there, as the list has changed under its index.
    for (size_t i = afe_.size(); i-- > 0;) {
      HtmlNode* e = afe_[i];
      if (e == nullptr) break;
      if (is_tag(e, HtmlTag::A)) {
        adoption_agency(t);  // as for </a>: the algorithm reads only the tag's name
        remove_formatting(e);
        remove_open(e);
        break;
      }
    }
  }
  reconstruct_formatting();
  if (t.tag == HtmlTag::Nobr && in_scope(HtmlTag::Nobr, Scope::Default)) {
    adoption_agency(t);  // as for </nobr>
    // The adoption may have closed other formatting elements too, so they are reopened before the
    // new one goes in.
    reconstruct_formatting();
  }
  push_formatting(insert(t), t);
  return true;
}

// Void elements; <image> is read as <img>.
bool Parser::body_start_void(const TagToken& t) {
  switch (t.tag) {
    case HtmlTag::Param:
    case HtmlTag::Source:
    case HtmlTag::Track: insert_void(t); return true;
    case HtmlTag::Image: {
      TagToken img = t;
      // Both tag and name change, since new_element copies each into the node; the attributes are
      // shared with the original token.
      img.tag = HtmlTag::Img;
      img.name = "img";
      reconstruct_formatting();
      insert_void(img);
      return true;
    }
    default:
      reconstruct_formatting();
      insert_void(t);
      return true;
  }
}

bool Parser::body_start_raw_text(const TagToken& t) {
  if (t.tag == HtmlTag::Textarea) {
    // Must be set before raw_element, which reads the content within the call; for <pre> the
    // content comes only with later tokens.
    skip_newline_ = true;
    raw_element(t, Raw::RcData);
    return true;
  }
  if (t.tag == HtmlTag::Xmp) {
    close_p_in_button_scope();
    reconstruct_formatting();
  }
  raw_element(t, Raw::RawText);
  return true;
}

// <button> closes an open button, an option closes an open option; <select> picks its mode by
// whether it stands in a table.
bool Parser::body_start_control(const TagToken& t) {
  if (t.tag == HtmlTag::Button && in_scope(HtmlTag::Button, Scope::Default)) {
    generate_implied_end();
    pop_until_tag(HtmlTag::Button);
  } else if ((t.tag == HtmlTag::Optgroup || t.tag == HtmlTag::Option) && is_tag(current(), HtmlTag::Option)) {
    open_.pop_back();
  }
  reconstruct_formatting();
  insert(t);
  if (t.tag == HtmlTag::Select) {
    // Read before mode_ is overwritten. In InSelectInTable, table tags close the select instead of
    // being left to in_select.
    const bool in_table = mode_ == Mode::InTable || mode_ == Mode::InCaption || mode_ == Mode::InTableBody ||
                          mode_ == Mode::InRow || mode_ == Mode::InCell;
    mode_ = in_table ? Mode::InSelectInTable : Mode::InSelect;
  }
  return true;
}

bool Parser::body_start_ruby(const TagToken& t) {
  // An open <rtc> may hold <rt> and <rp>, so those two leave it open, while <rb> and <rtc> make no
  // exception for it.
  if (in_scope(HtmlTag::Ruby, Scope::Default))
    generate_implied_end(t.tag == HtmlTag::Rp || t.tag == HtmlTag::Rt ? HtmlTag::Rtc : HtmlTag::Unknown);
  insert(t);
  return true;
}

// Elements that bound what is inside them: the markers of formatting, tables and foreign content.
bool Parser::body_start_container(const TagToken& t) {
  switch (t.tag) {
    case HtmlTag::Table:
      if (!quirks_) close_p_in_button_scope();
      insert(t);
      mode_ = Mode::InTable;
      return true;
    case HtmlTag::Math:
    case HtmlTag::Svg:
      reconstruct_formatting();
      insert(t, t.tag == HtmlTag::Math ? HtmlNamespace::MathMl : HtmlNamespace::Svg);
      if (t.self_closing) open_.pop_back();
      return true;
    default:  // applet, marquee, object
      reconstruct_formatting();
      insert(t);
      // The marker keeps outside formatting from being reopened within the element; its end tag
      // clears the list back to here.
      afe_.push_back(nullptr);
      return true;
  }
}

bool Parser::in_body_end(const TagToken& t) {
  const HtmlTag tag = t.tag;
  if (flags_of(tag) & kBlockEnd) {
    // Without a matching open element in scope the end tag is dropped; pop_until_tag would
    // otherwise empty the stack.
    if (!in_scope(tag, Scope::Default)) return true;
    generate_implied_end();
    pop_until_tag(tag);
    return true;
  }
  switch (tag) {
    case HtmlTag::Template: return in_head(t);
    case HtmlTag::Body:
      if (in_scope(HtmlTag::Body, Scope::Default)) mode_ = Mode::AfterBody;
      return true;
    case HtmlTag::Html:
      if (!in_scope(HtmlTag::Body, Scope::Default)) return true;
      mode_ = Mode::AfterBody;
      // after_body takes the same </html> and moves on to AfterAfterBody.
      return false;
    case HtmlTag::Form: {
      if (template_open()) {
        if (!in_scope(HtmlTag::Form, Scope::Default)) return true;
        generate_implied_end();
        pop_until_tag(HtmlTag::Form);
        return true;
      }
      HtmlNode* node = form_;
      // Cleared even when the form is out of scope, so a later <form> can open again.
      form_ = nullptr;
      if (node == nullptr || !node_in_scope(node)) return true;
      generate_implied_end();
      // Only the form leaves the stack. In <form><div></form>x the div stays open and receives
      // "x".
      remove_open(node);
      return true;
    }
    case HtmlTag::P:
      // A </p> with nothing to close still yields an empty paragraph.
      if (!in_scope(HtmlTag::P, Scope::Button)) insert(synthetic(HtmlTag::P));
      close_p();
      return true;
    case HtmlTag::Li:
      if (!in_scope(HtmlTag::Li, Scope::ListItem)) return true;
      // The item itself is excepted: were it popped here, pop_until_tag would go on to an outer
      // item or empty the stack.
      generate_implied_end(HtmlTag::Li);
      pop_until_tag(HtmlTag::Li);
      return true;
    case HtmlTag::Dd:
    case HtmlTag::Dt:
      if (!in_scope(tag, Scope::Default)) return true;
      generate_implied_end(tag);
      pop_until_tag(tag);
      return true;
    case HtmlTag::H1:
    case HtmlTag::H2:
    case HtmlTag::H3:
    case HtmlTag::H4:
    case HtmlTag::H5:
    case HtmlTag::H6:
      if (!any_in_scope(is_heading, Scope::Default)) return true;
      generate_implied_end();
      // Any heading end tag closes the nearest open heading, so <h1>a</h3> closes the h1.
      while (!open_.empty()) {
        const HtmlNode* top = open_.back();
        open_.pop_back();
        if (top->ns == HtmlNamespace::Html && is_heading(top->tag)) break;
      }
      return true;
    case HtmlTag::A:
    case HtmlTag::B:
    case HtmlTag::Big:
    case HtmlTag::Code:
    case HtmlTag::Em:
    case HtmlTag::Font:
    case HtmlTag::I:
    case HtmlTag::Nobr:
    case HtmlTag::S:
    case HtmlTag::Small:
    case HtmlTag::Strike:
    case HtmlTag::Strong:
    case HtmlTag::Tt:
    case HtmlTag::U:
      if (!adoption_agency(t)) any_other_end_tag(t);
      return true;
    case HtmlTag::Applet:
    case HtmlTag::Marquee:
    case HtmlTag::Object:
      if (!in_scope(tag, Scope::Default)) return true;
      generate_implied_end();
      pop_until_tag(tag);
      clear_formatting_to_marker();
      return true;
    case HtmlTag::Br: {
      TagToken br = t;
      br.end = false;
      br.attributes = nullptr;
      br.attribute_count = 0;
      reconstruct_formatting();
      insert_void(br);
      return true;
    }
    default: any_other_end_tag(t); return true;
  }
}

// Finds the mode from the stack, innermost element first, after elements were removed in bulk.
// Foreign elements and tags without a case are passed over.
void Parser::reset_mode() {
  for (size_t i = open_.size(); i-- > 0;) {
    const HtmlNode* n = open_[i];
    const bool last = i == 0;
    if (n->ns != HtmlNamespace::Html) continue;
    switch (n->tag) {
      case HtmlTag::Select: {
        // A select inside a table needs the mode that reacts to table tags; a template in between
        // hides the table.
        for (size_t j = i; j-- > 0;) {
          if (is_tag(open_[j], HtmlTag::Template)) break;
          if (is_tag(open_[j], HtmlTag::Table)) {
            mode_ = Mode::InSelectInTable;
            return;
          }
        }
        mode_ = Mode::InSelect;
        return;
      }
      case HtmlTag::Td:
      case HtmlTag::Th:
        // At the bottom of the stack this leaves the switch, the loop ends and InBody is chosen.
        if (last) break;
        mode_ = Mode::InCell;
        return;
      case HtmlTag::Tr: mode_ = Mode::InRow; return;
      case HtmlTag::Tbody:
      case HtmlTag::Thead:
      case HtmlTag::Tfoot: mode_ = Mode::InTableBody; return;
      case HtmlTag::Caption: mode_ = Mode::InCaption; return;
      case HtmlTag::Colgroup: mode_ = Mode::InColumnGroup; return;
      case HtmlTag::Table: mode_ = Mode::InTable; return;
      case HtmlTag::Template: mode_ = Mode::InBody; return;
      case HtmlTag::Head:
        if (last) break;
        mode_ = Mode::InHead;
        return;
      case HtmlTag::Body: mode_ = Mode::InBody; return;
      case HtmlTag::Html: mode_ = head_ == nullptr ? Mode::BeforeHead : Mode::AfterHead; return;
      default: break;
    }
  }
  mode_ = Mode::InBody;
}

}  // namespace lumadrift::agent::web::html
