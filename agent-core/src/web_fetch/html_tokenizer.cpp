/*
 * Splits a page into text runs, tags, comments and a doctype, and hands each on as it is read,
 * with no token list kept. The constructor copies the page into the arena as valid UTF-8; run()
 * then moves the cursor p_ towards end_, taking text up to a '<' and leaving the rest to markup().
 * Each branch of markup() has to move p_ forward, or run() would loop on the same byte. Text and
 * attribute values are views into the arena, either of the page copy or of a decoded piece, so
 * they live as long as it does.
 */
#include <array>
#include <cstring>
#include <string>

#include "agent-core/src/web_fetch/html_char_refs.h"
#include "agent-core/src/web_fetch/html_chars.h"
#include "agent-core/src/web_fetch/html_parser_internal.h"
#include "platform/base/utf8.h"

namespace lumadrift::agent::web::html {
namespace {

// What the tokenizer's scans ask of a byte, answered by one look-up per byte of the page's markup.
enum ByteClass : uint8_t {
  kEndsTagName = 1,   // a blank, '/' or '>'
  kEndsAttrName = 2,  // those and '='
  // '/' is not in this class, so "href=a/b" keeps its whole value, and "<a href=x/>" yields the
  // value "x/" and no self-closing flag.
  kEndsUnquoted = 4,  // a blank or '>'
  // Ends no scan: tag() gathers this bit over a name to tell lowered() whether it holds a capital
  // at all.
  kUpper = 8,         // 'A'-'Z'
  kDecoded = 16,      // '&', CR or NUL: text with these is not taken as it stands
};

// Built at compile time. Bytes not named here stay 0, so those of multi-byte characters run on as
// part of names, values and plain text.
constexpr std::array<uint8_t, 256> kByteClasses = [] {
  std::array<uint8_t, 256> table{};
  for (const char c : {' ', '\t', '\n', '\f', '\r'}) {
    table[static_cast<unsigned char>(c)] |= kEndsTagName | kEndsAttrName | kEndsUnquoted;
  }
  table['/'] |= kEndsTagName | kEndsAttrName;
  table['>'] |= kEndsTagName | kEndsAttrName | kEndsUnquoted;
  table['='] |= kEndsAttrName;
  for (int c = 'A'; c <= 'Z'; ++c) table[c] |= kUpper;
  table['&'] |= kDecoded;
  table['\r'] |= kDecoded;
  table[0] |= kDecoded;
  return table;
}();

// The cast matters: where char is signed, a byte from 0x80 up would otherwise index before the
// table.
uint8_t byte_class(char c) { return kByteClasses[static_cast<unsigned char>(c)]; }

// Folds only the page's side, so `lower_word` must already be in lower case. `at` must not lie
// past `end`, since the difference is cast to an unsigned size.
bool ieq_prefix(const char* at, const char* end, std::string_view lower_word) {
  if (static_cast<size_t>(end - at) < lower_word.size()) return false;
  for (size_t i = 0; i < lower_word.size(); ++i) {
    if (ascii_lower(at[i]) != lower_word[i]) return false;
  }
  return true;
}

// The page as valid UTF-8: each invalid sequence (its longest start that could have begun a valid
// one) becomes U+FFFD, as a decoder of the web reads it. Pages in other encodings come out
// readable in their ASCII part, and the text handed on is always valid.
std::string_view valid_utf8(std::string_view in, HtmlArena& arena) {
  const size_t first_bad = utf8::first_invalid(in);
  // Even a valid page is copied, because the parser's views must not depend on the caller's
  // buffer.
  if (first_bad == std::string_view::npos) return arena.copy(in);
  std::string out(in.substr(0, first_bad));
  for (size_t i = first_bad; i < in.size();) {
    if (const size_t n = utf8::sequence_length(in, i)) {
      out.append(in, i, n);
      i += n;
      continue;
    }
    out += "\xEF\xBF\xBD";
    // Skips the whole broken sequence, so the bytes 41 E2 82 42 come out as "A", a single U+FFFD
    // and "B".
    i += utf8::ill_formed_length(in, i);
  }
  return arena.copy(out);
}

}  // namespace

Parser::Parser(std::string_view html, HtmlArena& arena, size_t max_depth)
    : arena_(arena), max_depth_(max_depth), tags_(tag_table()) {
  const std::string_view copy = valid_utf8(html, arena);
  p_ = copy.data();
  end_ = copy.data() + copy.size();
  doc_ = arena_.make<HtmlNode>();
  doc_->kind = HtmlNodeKind::Document;
  open_.reserve(64);
}

HtmlNode* Parser::run() {
  while (p_ < end_) {
    // Tags often follow one another directly ("</td></tr>"): no search then.
    const char* lt = *p_ == '<' ? p_ : static_cast<const char*>(std::memchr(p_, '<', static_cast<size_t>(end_ - p_)));
    if (lt == nullptr) lt = end_;
    if (lt > p_) {
      emit_text(decode(p_, lt, false));
      p_ = lt;
    }
    if (p_ < end_) markup();
  }
  flush_table_text();
  // Every page has html, head and body, however little of them it wrote.
  finishing_ = true;
  // The comparison relies on the order of Mode's enumerators. A page that is empty or ends within
  // its head gets here without a body, and the empty text pushes it through the remaining modes;
  // finishing_ is set first so that it already holds during that call.
  if (mode_ <= Mode::AfterHead) text_in_mode(std::string_view());
  return doc_;
}

// Returns the input itself when nothing in it needs changing, which spares most text a copy.
// Otherwise the clean start goes to scratch_ and the rest is appended piece by piece. Line ends
// become '\n' here, so "a\r\nb" gives "a\nb".
std::string_view Parser::decode(const char* from, const char* to, bool in_attribute) {
  const char* p = from;
  while (p < to && (byte_class(*p) & kDecoded) == 0) ++p;
  if (p == to) return {from, static_cast<size_t>(to - from)};
  scratch_.assign(from, p);
  while (p < to) {
    const char c = *p;
    if (c == '&') {
      const char* after = char_ref(p + 1, to, in_attribute, scratch_);
      // No progress means that no reference was read, and the '&' stands for itself.
      if (after == p + 1) {
        scratch_ += '&';
        ++p;
      } else {
        p = after;
      }
    } else if (c == '\r') {
      scratch_ += '\n';
      p += (p + 1 < to && p[1] == '\n') ? 2 : 1;
    } else if (c == '\0') {
      // NUL is dropped from text but replaced in attribute values; raw_decode() replaces it as
      // well.
      if (in_attribute) scratch_ += "\xEF\xBF\xBD";
      ++p;
    } else {
      scratch_ += c;
      ++p;
    }
  }
  // The copy is needed because the next decoding overwrites scratch_.
  return arena_.copy(scratch_);
}

void Parser::markup() {
  const char* at = p_;
  // A '<' as the last byte gives NUL here, which matches no branch below, so it ends up as text.
  const char next = at + 1 < end_ ? at[1] : '\0';
  if (is_alpha(next)) {
    tag(false);
    return;
  }
  if (next == '/') {
    const char after = at + 2 < end_ ? at[2] : '\0';
    if (is_alpha(after)) {
      tag(true);
    } else if (after == '>') {
      // "</>" leaves nothing in the tree.
      p_ = at + 3;
    } else if (at + 2 >= end_) {
      emit_text({at, static_cast<size_t>(end_ - at)});
      p_ = end_;
    } else {
      bogus_comment(at + 2);
    }
    return;
  }
  if (next == '!') {
    if (end_ - at >= 4 && at[2] == '-' && at[3] == '-') {
      comment(at + 4);
    } else if (ieq_prefix(at + 2, end_, "doctype")) {
      // Nine bytes are "<!" and the seven letters of the keyword.
      doctype(at + 9);
    } else if (end_ - at >= 9 && std::memcmp(at + 2, "[CDATA[", 7) == 0 && in_foreign()) {
      const char* start = at + 9;
      const char* close = find(start, "]]>");
      // Not decoded, so "&amp;" in a CDATA section stays five characters. Without "]]>" the
      // section runs to the end of the page.
      emit_text({start, static_cast<size_t>((close ? close : end_) - start)});
      p_ = close ? close + 3 : end_;
    } else {
      bogus_comment(at + 2);
    }
    return;
  }
  if (next == '?') {
    bogus_comment(at + 1);
    return;
  }
  // A '<' that opens nothing is text, with whatever follows up to the next '<'.
  const char* lt = static_cast<const char*>(std::memchr(at + 1, '<', static_cast<size_t>(end_ - at - 1)));
  if (lt == nullptr) lt = end_;
  emit_text(decode(at, lt, false));
  p_ = lt;
}

void Parser::comment(const char* start) {
  // "<!-->" and "<!--->" end at once.
  if (start < end_ && *start == '>') {
    emit_comment({});
    p_ = start + 1;
    return;
  }
  if (end_ - start >= 2 && start[0] == '-' && start[1] == '>') {
    emit_comment({});
    p_ = start + 2;
    return;
  }
  for (const char* p = start;;) {
    const char* dash = find(p, "--");
    if (dash == nullptr) {
      emit_comment(decode(start, end_, false));
      p_ = end_;
      return;
    }
    const char* q = dash + 2;
    while (q < end_ && *q == '-') ++q;  // "--->" ends too
    if (q < end_ && *q == '>') {
      // q is behind the whole run of dashes and only the last two belong to the end mark: "x--->"
      // gives the comment "x-".
      emit_comment(decode(start, q - 2, false));
      p_ = q + 1;
      return;
    }
    if (q + 1 < end_ && q[0] == '!' && q[1] == '>') {
      emit_comment(decode(start, q - 2, false));
      p_ = q + 2;
      return;
    }
    p = q;
  }
}

void Parser::doctype(const char* start) {
  const char* gt = static_cast<const char*>(std::memchr(start, '>', static_cast<size_t>(end_ - start)));
  const char* stop = gt ? gt : end_;
  // Moved before the mode test, so that a late or repeated doctype is consumed although it has no
  // effect.
  p_ = gt ? gt + 1 : end_;
  std::string text(start, stop);
  // quirky() compares against lower-case identifiers, and the keywords are searched for in lower
  // case too.
  for (char& c : text) c = ascii_lower(c);
  if (mode_ != Mode::Initial) return;
  size_t i = leading_space(text);
  size_t name_end = i;
  while (name_end < text.size() && !is_space(text[name_end])) ++name_end;
  const std::string_view name = std::string_view(text).substr(i, name_end - i);
  // The value ends at the same kind of quote that opened it, or at the end of the text if that
  // quote never returns.
  const auto quoted_after = [&](std::string_view keyword, std::string* value) {
    const size_t k = text.find(keyword, name_end);
    if (k == std::string::npos) return false;
    size_t q = text.find_first_of("\"'", k + keyword.size());
    if (q == std::string::npos) return false;
    const size_t close = text.find(text[q], q + 1);
    *value = text.substr(q + 1, close == std::string::npos ? std::string::npos : close - q - 1);
    return true;
  };
  std::string public_id, system_id;
  const bool has_public = quoted_after("public", &public_id);
  bool has_system = false;
  if (has_public) {
    // The system identifier follows the public one.
    const size_t k = text.find(public_id, name_end);
    const size_t after = k == std::string::npos ? text.size() : k + public_id.size() + 1;
    const size_t q = text.find_first_of("\"'", after);
    has_system = q != std::string::npos;
    if (has_system) {
      const size_t close = text.find(text[q], q + 1);
      system_id = text.substr(q + 1, close == std::string::npos ? std::string::npos : close - q - 1);
    }
  } else {
    has_system = quoted_after("system", &system_id);
  }
  // "<!DOCTYPE html>" has the right name and no identifiers, so quirks_ becomes false. A doctype
  // without a name sets it.
  quirks_ = name != "html" || quirky(public_id, has_system, system_id);
  mode_ = Mode::BeforeHtml;
}

// Expects both identifiers in lower case. For the two 4.01 prefixes at the end, the answer hangs
// on whether a system identifier was given at all, which is why `has_system` is passed beside its
// text.
bool Parser::quirky(std::string_view public_id, bool has_system, std::string_view system_id) {
  if (public_id == "-//w3o//dtd w3 html strict 3.0//en//" || public_id == "-/w3c/dtd html 4.0 transitional/en" ||
      public_id == "html" || system_id == "http://www.ibm.com/data/dtd/v11/ibmxhtml1-transitional.dtd")
    return true;
  static constexpr std::string_view kPrefixes[] = {
      "+//silmaril//",
      "-//as//",
      "-//advasoft ltd//",
      "-//ietf//",
      "-//metrius//",
      "-//microsoft//dtd internet explorer",
      "-//netscape comm. corp.//",
      "-//o'reilly and associates//",
      "-//sq//",
      "-//softquad",
      "-//spyglass//",
      "-//sun microsystems corp.//",
      "-//w3c//dtd html 3",
      "-//w3c//dtd html 4.0 frameset//",
      "-//w3c//dtd html 4.0 transitional//",
      "-//w3c//dtd html experimental",
      "-//w3c//dtd w3 html//",
      "-//w3o//dtd w3 html 3.0//",
      "-//webtechs//",
  };
  for (std::string_view p : kPrefixes) {
    if (public_id.starts_with(p)) return true;
  }
  return !has_system && (public_id.starts_with("-//w3c//dtd html 4.01 frameset//") ||
                         public_id.starts_with("-//w3c//dtd html 4.01 transitional//"));
}

// Reads one tag from p_ and passes it to token(). If the page ends before the closing '>', the tag
// is dropped whole and p_ goes to the end.
void Parser::tag(bool end) {
  const char* p = p_ + (end ? 2 : 1);
  const char* name_start = p;
  uint8_t seen = 0;
  for (uint8_t c; p < end_ && ((c = byte_class(*p)) & kEndsTagName) == 0; ++p) seen |= c;
  if (p >= end_) {
    p_ = end_;
    return;
  }
  TagToken t;
  t.end = end;
  t.tag = tags_.find_folded(name_start, static_cast<size_t>(p - name_start));
  t.name =
      t.tag != HtmlTag::Unknown ? kTags[static_cast<size_t>(t.tag)].name : lowered(name_start, p, (seen & kUpper) != 0);
  attrs_.clear();
  if (!attr_names_.empty()) attr_names_.clear();
  for (;;) {
    while (p < end_ && (is_space(*p) || *p == '/')) {
      if (*p == '/' && p + 1 < end_ && p[1] == '>') {
        // Set only when '/' stands directly before '>'. Any other slash between attributes is
        // skipped like a blank.
        t.self_closing = true;
        ++p;
        break;
      }
      ++p;
    }
    if (p >= end_) {
      p_ = end_;
      return;
    }
    if (*p == '>') {
      ++p;
      break;
    }
    // Taking one character unconditionally also guarantees that the loop advances.
    const char* an = p++;  // the first character may be '='
    uint8_t seen_in_name = byte_class(*an);
    for (uint8_t c; p < end_ && ((c = byte_class(*p)) & kEndsAttrName) == 0; ++p) seen_in_name |= c;
    const char* an_end = p;
    while (p < end_ && is_space(*p)) ++p;
    std::string_view value;
    if (p < end_ && *p == '=') {
      ++p;
      while (p < end_ && is_space(*p)) ++p;
      if (p >= end_) {
        p_ = end_;
        return;
      }
      if (*p == '"' || *p == '\'') {
        const char* close = static_cast<const char*>(std::memchr(p + 1, *p, static_cast<size_t>(end_ - p - 1)));
        if (close == nullptr) {
          p_ = end_;
          return;
        }
        value = decode(p + 1, close, true);
        p = close + 1;
      } else {
        const char* v = p;
        while (p < end_ && (byte_class(*p) & kEndsUnquoted) == 0) ++p;
        value = decode(v, p, true);
      }
    }
    const std::string_view name = lowered(an, an_end, (seen_in_name & kUpper) != 0);
    // End tags have their attributes read but not kept; reading them keeps a '>' inside a quoted
    // value from ending the tag early. Names are lowered before the duplicate test, so "HREF"
    // counts as a repeat of "href".
    if (!end && !is_duplicate(name)) attrs_.push_back({name, value});
  }
  // Must come before token(): whatever reads on from p_ during that call, as raw_content() does,
  // has to start behind this tag.
  p_ = p;
  if (!attrs_.empty()) {
    // attrs_ is cleared for the next tag, so the token gets its own array in the arena.
    auto* stored = static_cast<HtmlAttribute*>(arena_.allocate(sizeof(HtmlAttribute) * attrs_.size()));
    std::copy(attrs_.begin(), attrs_.end(), stored);
    t.attributes = stored;
    t.attribute_count = static_cast<uint32_t>(attrs_.size());
  }
  token(t);
}

// Takes everything from p_ up to the element's end tag as a single text, consumes that end tag and
// closes the element itself. With no end tag, or for Plaintext, the content runs to the end of the
// page.
void Parser::raw_content(HtmlNode* el, Raw kind) {
  const char* start = p_;
  const char* stop = end_;
  const char* resume = end_;
  if (kind != Raw::Plaintext) {
    const char* close = kind == Raw::Script ? script_end(start) : end_tag(start, el->name);
    if (close != nullptr) {
      stop = close;
      const char* gt = static_cast<const char*>(std::memchr(close, '>', static_cast<size_t>(end_ - close)));
      resume = gt ? gt + 1 : end_;
    }
  }
  if (skip_newline_) {
    // Cleared whether or not a newline follows, so that it cannot swallow one in a later element.
    skip_newline_ = false;
    if (start < stop && *start == '\n')
      ++start;
    else if (stop - start >= 2 && start[0] == '\r' && start[1] == '\n')
      start += 2;
  }
  // Character references are resolved in RcData only; scripts and the other kinds keep "&lt;" as
  // written.
  std::string_view text = kind == Raw::RcData ? decode(start, stop, false) : raw_decode(start, stop);
  if (!text.empty()) append_text_to(el, text);
  p_ = resume;
  pop_until(el);
}

std::string_view Parser::raw_decode(const char* from, const char* to) {
  const char* p = from;
  while (p < to && *p != '\r' && *p != '\0') ++p;
  if (p == to) return {from, static_cast<size_t>(to - from)};
  scratch_.assign(from, p);
  for (; p < to; ++p) {
    if (*p == '\r') {
      scratch_ += '\n';
      if (p + 1 < to && p[1] == '\n') ++p;
    } else if (*p == '\0') {
      scratch_ += "\xEF\xBF\xBD";
    } else {
      scratch_ += *p;
    }
  }
  return arena_.copy(scratch_);
}

// A blank, '/' or '>' must follow the name, so "</scripty>" does not close a script, nor does
// "</script" cut off by the end of the page. `name` must be in lower case.
bool Parser::end_tag_at(const char* at, std::string_view name) const {
  if (at + 2 + name.size() > end_ || at[1] != '/') return false;
  if (!ieq_prefix(at + 2, end_, name)) return false;
  const char* after = at + 2 + name.size();
  return after < end_ && (is_space(*after) || *after == '/' || *after == '>');
}

// Finds the '<' of the end tag that really closes a script, or null. In
// "<!--<script></script>--></script>" the comment opening leads to Escaped, "<script>" to
// DoubleEscaped, the first "</script>" back to Escaped and "-->" to Data, so the second
// "</script>" is returned.
const char* Parser::script_end(const char* from) const {
  enum { Data, Escaped, DoubleEscaped } state = Data;
  const auto opens_script = [&](const char* at) {
    if (!ieq_prefix(at + 1, end_, "script")) return false;
    const char* after = at + 7;
    return after < end_ && (is_space(*after) || *after == '/' || *after == '>');
  };
  for (const char* p = from; p < end_;) {
    if (state == Data) {
      const char* lt = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end_ - p)));
      if (lt == nullptr) return nullptr;
      if (end_tag_at(lt, "script")) return lt;
      if (end_ - lt >= 4 && lt[1] == '!' && lt[2] == '-' && lt[3] == '-') {
        state = Escaped;
        p = lt + 2;  // the "--" may be the start of "-->"
        continue;
      }
      p = lt + 1;
      continue;
    }
    // Escaped or double escaped: look for "-->", "</script" and "<script", whichever comes first.
    const char c = *p;
    if (c == '-' && end_ - p >= 3 && p[1] == '-' && p[2] == '>') {
      state = Data;
      p += 3;
      continue;
    }
    if (c == '<') {
      if (end_tag_at(p, "script")) {
        if (state == Escaped) return p;
        state = Escaped;
        // Length of "</script"; the character after the name is looked at again as ordinary
        // content.
        p += 8;
        continue;
      }
      if (state == Escaped && opens_script(p)) {
        state = DoubleEscaped;
        p += 7;
        continue;
      }
    }
    ++p;
  }
  return nullptr;
}

}  // namespace lumadrift::agent::web::html
