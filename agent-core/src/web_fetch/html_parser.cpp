#include "agent-core/src/web_fetch/html_parser.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>

#include "platform/base/utf8.h"

namespace lumadrift::agent::web {
namespace {

// What the tree construction needs to know of a tag (for HTML elements).
enum TagFlag : uint16_t {
  kSpecial = 1,
  kImpliedEnd = 4,   // closed by "generate implied end tags"
  kThoroughEnd = 8,  // closed by the thorough form of it (table parts)
  kScope = 16,       // bounds the default scope
  kClosesP = 64,     // a block start tag that closes an open <p>
  kBlockEnd = 128,   // an end tag that closes up to its element when it is in scope
};

struct TagInfo {
  std::string_view name;
  uint16_t flags;
};

constexpr uint16_t S = kSpecial, I = kImpliedEnd, T = kThoroughEnd, B = kScope, C = kClosesP, E = kBlockEnd;

// In the order of HtmlTag.
constexpr TagInfo kTags[] = {
    {"", 0},
    {"a", 0},
    {"abbr", 0},
    {"acronym", 0},
    {"address", S | C | E},
    {"annotation-xml", 0},
    {"applet", S | B},
    {"area", S},
    {"article", S | C | E},
    {"aside", S | C | E},
    {"audio", 0},
    {"b", 0},
    {"base", S},
    {"basefont", S},
    {"bdi", 0},
    {"bdo", 0},
    {"bgsound", S},
    {"big", 0},
    {"blink", 0},
    {"blockquote", S | C | E},
    {"body", S},
    {"br", S},
    {"button", S | E},
    {"canvas", 0},
    {"caption", S | B | T},
    {"center", S | C | E},
    {"cite", 0},
    {"code", 0},
    {"col", S},
    {"colgroup", S | T},
    {"data", 0},
    {"datalist", 0},
    {"dd", S | I},
    {"del", 0},
    {"desc", 0},
    {"details", S | C | E},
    {"dfn", 0},
    {"dialog", S | C | E},
    {"dir", S | C | E},
    {"div", S | C | E},
    {"dl", S | C | E},
    {"dt", S | I},
    {"em", 0},
    {"embed", S},
    {"fieldset", S | C | E},
    {"figcaption", S | C | E},
    {"figure", S | C | E},
    {"font", 0},
    {"footer", S | C | E},
    {"foreignobject", 0},
    {"form", S},
    {"frame", S},
    {"frameset", S},
    {"h1", S},
    {"h2", S},
    {"h3", S},
    {"h4", S},
    {"h5", S},
    {"h6", S},
    {"head", S},
    {"header", S | C | E},
    {"hgroup", S | C | E},
    {"hr", S},
    {"html", S | B},
    {"i", 0},
    {"iframe", S},
    {"image", 0},
    {"img", S},
    {"input", S},
    {"ins", 0},
    {"kbd", 0},
    {"keygen", S},
    {"label", 0},
    {"legend", 0},
    {"li", S | I},
    {"link", S},
    {"listing", S | E},
    {"main", S | C | E},
    {"malignmark", 0},
    {"map", 0},
    {"mark", 0},
    {"marquee", S | B},
    {"math", 0},
    {"menu", S | C | E},
    {"meta", S},
    {"meter", 0},
    {"mglyph", 0},
    {"mi", 0},
    {"mn", 0},
    {"mo", 0},
    {"ms", 0},
    {"mtext", 0},
    {"nav", S | C | E},
    {"nobr", 0},
    {"noembed", S},
    {"noframes", S},
    {"noscript", S},
    {"object", S | B},
    {"ol", S | C | E},
    {"optgroup", I},
    {"option", I},
    {"output", 0},
    {"p", S | C | I},
    {"param", S},
    {"picture", 0},
    {"plaintext", S},
    {"pre", S | E},
    {"progress", 0},
    {"q", 0},
    {"rb", I},
    {"rp", I},
    {"rt", I},
    {"rtc", I},
    {"ruby", 0},
    {"s", 0},
    {"samp", 0},
    {"script", S},
    {"search", S | C | E},
    {"section", S | C | E},
    {"select", S},
    {"slot", 0},
    {"small", 0},
    {"source", S},
    {"span", 0},
    {"strike", 0},
    {"strong", 0},
    {"style", S},
    {"sub", 0},
    {"summary", S | C | E},
    {"sup", 0},
    {"svg", 0},
    {"table", S | B},
    {"tbody", S | T},
    {"td", S | B | T},
    {"template", S | B},
    {"textarea", S},
    {"tfoot", S | T},
    {"th", S | B | T},
    {"thead", S | T},
    {"time", 0},
    {"title", S},
    {"tr", S | T},
    {"track", S},
    {"tt", 0},
    {"u", 0},
    {"ul", S | C | E},
    {"var", 0},
    {"video", 0},
    {"wbr", S},
    {"xmp", S},
};
static_assert(std::size(kTags) == static_cast<size_t>(HtmlTag::Count_));

uint16_t flags_of(HtmlTag t) { return kTags[static_cast<size_t>(t)].flags; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// lower() as a table, for loops over names that should not branch on each letter.
constexpr std::array<char, 256> kLowerCase = [] {
  std::array<char, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return table;
}();

// Tag names to tags through an open-addressed table built once. Every tag of a page is looked up,
// so a name is keyed by its bytes packed into two words (zeros past its end) and its length: the hash
// is two multiplications and a match two compares, with no loop over the characters.
class TagTable {
 public:
  static constexpr size_t kLongest = 14;  // "annotation-xml"

  TagTable() {
    for (size_t i = 1; i < std::size(kTags); ++i) {
      const Slot key = key_of(kTags[i].name.data(), kTags[i].name.size(), false);
      size_t at = hash(key);
      while (slots_[at].tag != HtmlTag::Unknown) at = (at + 1) & kMask;
      slots_[at] = key;
      slots_[at].tag = static_cast<HtmlTag>(i);
    }
  }
  HtmlTag find(std::string_view name) const { return find(name.data(), name.size(), false); }
  // The tag of the name's lower-case form.
  HtmlTag find_folded(const char* name, size_t size) const { return find(name, size, true); }

 private:
  struct Slot {
    uint64_t lo = 0, hi = 0;
    size_t size = 0;
    HtmlTag tag = HtmlTag::Unknown;
  };
  static constexpr size_t kMask = 511;

  // The words are put together in registers: bytes stored one by one and read back as a word
  // stall the load until the stores retire.
  static Slot key_of(const char* name, size_t size, bool fold) {
    Slot key;
    for (size_t i = 0; i < size; ++i) {
      const auto c = static_cast<unsigned char>(name[i]);
      const uint64_t byte = static_cast<unsigned char>(fold ? kLowerCase[c] : c);
      (i < 8 ? key.lo : key.hi) |= byte << (8 * (i % 8));
    }
    key.size = size;
    return key;
  }
  static size_t hash(const Slot& key) {
    return static_cast<size_t>((key.lo * 0x9E3779B97F4A7C15ull + key.hi * 0xC2B2AE3D27D4EB4Full + key.size) >> 40) &
           kMask;
  }
  HtmlTag find(const char* name, size_t size, bool fold) const {
    if (size == 0 || size > kLongest) return HtmlTag::Unknown;
    const Slot key = key_of(name, size, fold);
    for (size_t at = hash(key); slots_[at].tag != HtmlTag::Unknown; at = (at + 1) & kMask) {
      const Slot& s = slots_[at];
      if (s.lo == key.lo && s.hi == key.hi && s.size == key.size) return s.tag;
    }
    return HtmlTag::Unknown;
  }

  std::array<Slot, kMask + 1> slots_;
};

const TagTable& tag_table() {
  static const TagTable table;
  return table;
}

struct Entity {
  std::string_view name;
  std::string_view value;
  bool legacy;  // also recognised without the closing ';'
};

constexpr Entity kEntities[] = {
#include "agent-core/src/web_fetch/html_entities.inc"
};

const Entity* find_entity(std::string_view name) {
  const auto* it = std::lower_bound(std::begin(kEntities), std::end(kEntities), name,
                                    [](const Entity& e, std::string_view n) { return e.name < n; });
  return it != std::end(kEntities) && it->name == name ? it : nullptr;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }

// What the tokenizer's scans ask of a byte, answered by one look-up per byte of the page's markup.
enum ByteClass : uint8_t {
  kEndsTagName = 1,   // a blank, '/' or '>'
  kEndsAttrName = 2,  // those and '='
  kEndsUnquoted = 4,  // a blank or '>'
  kUpper = 8,         // 'A'-'Z'
  kDecoded = 16,      // '&', CR or NUL: text with these is not taken as it stands
};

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

uint8_t byte_class(char c) { return kByteClasses[static_cast<unsigned char>(c)]; }

bool ieq_prefix(const char* at, const char* end, std::string_view lower_word) {
  if (static_cast<size_t>(end - at) < lower_word.size()) return false;
  for (size_t i = 0; i < lower_word.size(); ++i) {
    if (lower(at[i]) != lower_word[i]) return false;
  }
  return true;
}

bool all_space(std::string_view s) {
  for (char c : s) {
    if (!is_space(c)) return false;
  }
  return true;
}

size_t leading_space(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && is_space(s[n])) ++n;
  return n;
}

// Numeric references in 0x80-0x9F name the windows-1252 characters there.
constexpr uint16_t kWindows1252[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                       0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                       0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                       0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};

// Decodes the character reference at `at` (just past the '&') into `out`; returns the position
// after it, or `at` when there is none (the '&' is then literal).
const char* char_ref(const char* at, const char* end, bool in_attribute, std::string& out) {
  if (at < end && *at == '#') {
    const char* p = at + 1;
    const bool hex = p < end && (*p == 'x' || *p == 'X');
    if (hex) ++p;
    const char* digits = p;
    uint32_t cp = 0;
    bool overflow = false;
    while (p < end && (hex ? std::isxdigit(static_cast<unsigned char>(*p)) != 0 : is_digit(*p))) {
      const uint32_t d = is_digit(*p) ? static_cast<uint32_t>(*p - '0') : static_cast<uint32_t>(lower(*p) - 'a' + 10);
      if (cp > 0x10FFFF) {
        overflow = true;
      } else {
        cp = cp * (hex ? 16 : 10) + d;
      }
      ++p;
    }
    if (p == digits) return at;
    if (p < end && *p == ';') ++p;
    if (overflow || cp > 0x10FFFF || cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp >= 0x80 && cp <= 0x9F) cp = kWindows1252[cp - 0x80];
    lumadrift::append_utf8(out, static_cast<char32_t>(cp));
    return p;
  }
  const char* p = at;
  while (p < end && p - at < 32 && is_alnum(*p)) ++p;
  if (p == at) return at;
  if (p < end && *p == ';') {
    if (const Entity* e = find_entity(std::string_view(at, static_cast<size_t>(p - at)))) {
      out += e->value;
      return p + 1;
    }
  }
  // The longest prefix that names a character without the ';' (legacy names are at most 6 long).
  for (size_t n = std::min<size_t>(static_cast<size_t>(p - at), 6); n >= 2; --n) {
    const Entity* e = find_entity(std::string_view(at, n));
    if (e == nullptr || !e->legacy) continue;
    const char* after = at + n;
    if (in_attribute && after < end && (*after == '=' || is_alnum(*after))) return at;
    out += e->value;
    return after;
  }
  return at;
}

// The length of the valid UTF-8 sequence at `at`, or 0 when it is not one.
size_t utf8_sequence(const unsigned char* at, const unsigned char* end) {
  const unsigned char c = *at;
  if (c < 0x80) return 1;
  size_t need = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k <= need; ++k) {
    if (at + k >= end) return 0;
    const unsigned char b = at[k];
    if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) return 0;
  }
  return need + 1;
}

// The page as valid UTF-8: each invalid sequence (its longest start that could have begun a valid
// one) becomes U+FFFD, as a decoder of the web reads it. Pages in other encodings come out
// readable in their ASCII part, and the text handed on is always valid.
std::string_view valid_utf8(std::string_view in, HtmlArena& arena) {
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const auto* end = p + in.size();
  const auto* first_bad = end;
  for (const unsigned char* q = p; q < end;) {
    if (end - q >= 8) {
      uint64_t word;
      std::memcpy(&word, q, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        q += 8;
        continue;
      }
    }
    const size_t n = utf8_sequence(q, end);
    if (n == 0) {
      first_bad = q;
      break;
    }
    q += n;
  }
  if (first_bad == end) return arena.copy(in);
  std::string out(in.data(), static_cast<size_t>(first_bad - p));
  for (const unsigned char* q = first_bad; q < end;) {
    const size_t n = utf8_sequence(q, end);
    if (n > 0) {
      out.append(reinterpret_cast<const char*>(q), n);
      q += n;
      continue;
    }
    out += "\xEF\xBF\xBD";
    // Skip the lead byte and any continuation bytes that were still acceptable after it.
    const unsigned char c = *q++;
    size_t need = c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : 0;
    for (size_t k = 1; k <= need && q < end; ++k) {
      const unsigned char low = k == 1 ? (c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80) : 0x80;
      const unsigned char high = k == 1 ? (c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF) : 0xBF;
      if (*q < low || *q > high) break;
      ++q;
    }
  }
  return arena.copy(out);
}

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

bool is_tag(const HtmlNode* n, HtmlTag t) { return n->tag == t && n->ns == HtmlNamespace::Html; }

bool is_special(const HtmlNode* n) {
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

bool is_heading(HtmlTag t) { return t >= HtmlTag::H1 && t <= HtmlTag::H6; }

// Start tags that belong in <head> even where they turn up after it.
bool is_head_content(HtmlTag t) {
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

bool is_table_part(HtmlTag t) {
  return t == HtmlTag::Table || t == HtmlTag::Tbody || t == HtmlTag::Tfoot || t == HtmlTag::Thead || t == HtmlTag::Tr;
}

// Elements with more attributes than this count as different (the comparison is quadratic).
constexpr uint32_t kMaxComparedAttributes = 32;

bool same_attributes(const HtmlNode* a, const TagToken& t) {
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

class Parser {
 public:
  Parser(std::string_view html, HtmlArena& arena, size_t max_depth)
      : arena_(arena), max_depth_(max_depth), tags_(tag_table()) {
    const std::string_view copy = valid_utf8(html, arena);
    p_ = copy.data();
    end_ = copy.data() + copy.size();
    doc_ = arena_.make<HtmlNode>();
    doc_->kind = HtmlNodeKind::Document;
    open_.reserve(64);
  }

  HtmlNode* run() {
    while (p_ < end_) {
      // Tags often follow one another directly ("</td></tr>"): no search then.
      const char* lt =
          *p_ == '<' ? p_ : static_cast<const char*>(std::memchr(p_, '<', static_cast<size_t>(end_ - p_)));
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
    if (mode_ <= Mode::AfterHead) text_in_mode(std::string_view());
    return doc_;
  }

 private:
  // ---- tokenizer ----

  // The text of [from, to) with character references decoded and line ends normalized; a view of
  // the input when there is nothing to change.
  std::string_view decode(const char* from, const char* to, bool in_attribute) {
    const char* p = from;
    while (p < to && (byte_class(*p) & kDecoded) == 0) ++p;
    if (p == to) return {from, static_cast<size_t>(to - from)};
    scratch_.assign(from, p);
    while (p < to) {
      const char c = *p;
      if (c == '&') {
        const char* after = char_ref(p + 1, to, in_attribute, scratch_);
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
        if (in_attribute) scratch_ += "\xEF\xBF\xBD";
        ++p;
      } else {
        scratch_ += c;
        ++p;
      }
    }
    return arena_.copy(scratch_);
  }

  // At a '<'.
  void markup() {
    const char* at = p_;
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
        doctype(at + 9);
      } else if (end_ - at >= 9 && std::memcmp(at + 2, "[CDATA[", 7) == 0 && in_foreign()) {
        const char* start = at + 9;
        const char* close = find(start, "]]>");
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

  void comment(const char* start) {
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

  void doctype(const char* start) {
    const char* gt = static_cast<const char*>(std::memchr(start, '>', static_cast<size_t>(end_ - start)));
    const char* stop = gt ? gt : end_;
    p_ = gt ? gt + 1 : end_;
    std::string text(start, stop);
    for (char& c : text) c = lower(c);
    if (mode_ != Mode::Initial) return;
    size_t i = leading_space(text);
    size_t name_end = i;
    while (name_end < text.size() && !is_space(text[name_end])) ++name_end;
    const std::string_view name = std::string_view(text).substr(i, name_end - i);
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
    quirks_ = name != "html" || quirky(public_id, has_system, system_id);
    mode_ = Mode::BeforeHtml;
  }

  static bool quirky(std::string_view public_id, bool has_system, std::string_view system_id) {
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

  // The name in [from, to) in lower case; `upper`: whether it holds an upper-case letter (else it is
  // a view of the input).
  std::string_view lowered(const char* from, const char* to, bool upper) {
    if (!upper) return {from, static_cast<size_t>(to - from)};
    char* out = static_cast<char*>(arena_.allocate(static_cast<size_t>(to - from)));
    for (size_t i = 0; i < static_cast<size_t>(to - from); ++i) out[i] = lower(from[i]);
    return {out, static_cast<size_t>(to - from)};
  }

  // A start or end tag at p_; a tag cut off by the end of the input is dropped.
  void tag(bool end) {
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
    t.name = t.tag != HtmlTag::Unknown ? kTags[static_cast<size_t>(t.tag)].name
                                       : lowered(name_start, p, (seen & kUpper) != 0);
    attrs_.clear();
    if (!attr_names_.empty()) attr_names_.clear();
    for (;;) {
      while (p < end_ && (is_space(*p) || *p == '/')) {
        if (*p == '/' && p + 1 < end_ && p[1] == '>') {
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
      if (!end && !is_duplicate(name)) attrs_.push_back({name, value});
    }
    p_ = p;
    if (!attrs_.empty()) {
      auto* stored = static_cast<HtmlAttribute*>(arena_.allocate(sizeof(HtmlAttribute) * attrs_.size()));
      std::copy(attrs_.begin(), attrs_.end(), stored);
      t.attributes = stored;
      t.attribute_count = static_cast<uint32_t>(attrs_.size());
    }
    token(t);
  }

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
  void raw_content(HtmlNode* el, Raw kind) {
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
      skip_newline_ = false;
      if (start < stop && *start == '\n')
        ++start;
      else if (stop - start >= 2 && start[0] == '\r' && start[1] == '\n')
        start += 2;
    }
    std::string_view text = kind == Raw::RcData ? decode(start, stop, false) : raw_decode(start, stop);
    if (!text.empty()) append_text_to(el, text);
    p_ = resume;
    pop_until(el);
  }

  std::string_view raw_decode(const char* from, const char* to) {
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

  // Whether an end tag "</name" ends at `at` (the name followed by a blank, '/' or '>').
  bool end_tag_at(const char* at, std::string_view name) const {
    if (at + 2 + name.size() > end_ || at[1] != '/') return false;
    if (!ieq_prefix(at + 2, end_, name)) return false;
    const char* after = at + 2 + name.size();
    return after < end_ && (is_space(*after) || *after == '/' || *after == '>');
  }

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
  const char* script_end(const char* from) const {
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

  // ---- tree construction ----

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

  static void detach(HtmlNode* n) {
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

  static bool holds_raw_content(HtmlTag tag) {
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

  void push_formatting(HtmlNode* n, const TagToken& t) {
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

  void reconstruct_formatting() {
    if (afe_.empty()) return;
    if (afe_.back() == nullptr || on_stack(afe_.back())) return;
    size_t i = afe_.size() - 1;
    while (i > 0) {
      const HtmlNode* e = afe_[i - 1];
      if (e == nullptr || on_stack(e)) break;
      --i;
    }
    for (; i < afe_.size(); ++i) {
      HtmlNode* n = clone(afe_[i]);
      put(place_for(current()), n);
      push_open(n);
      afe_[i] = n;
    }
  }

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
  bool adoption_agency(const TagToken& t) {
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
        --node_index;
        HtmlNode* node = open_[node_index];
        if (node == fe) break;
        auto in_afe = std::find(afe_.begin(), afe_.end(), node);
        if (inner > 3 && in_afe != afe_.end()) {
          const size_t at = static_cast<size_t>(in_afe - afe_.begin());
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
      if (old_index < bookmark) --bookmark;
      afe_.insert(afe_.begin() + static_cast<std::ptrdiff_t>(std::min(bookmark, afe_.size())), fresh);
      remove_open(fe);
      const auto fb_it = std::find(open_.begin(), open_.end(), furthest);
      open_.insert(fb_it + 1, fresh);
    }
    return true;
  }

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

  // -- token dispatch

  void emit_text(std::string_view text) {
    if (text.empty()) return;
    if (skip_newline_) {
      skip_newline_ = false;
      if (text.front() == '\n') {
        text.remove_prefix(1);
        if (text.empty()) return;
      }
    }
    if (mode_ == Mode::InTableText) {
      table_text_.push_back(text);
      return;
    }
    if (in_foreign() && !html_content_point()) {
      insert_text(text);
      return;
    }
    text_in_mode(text);
  }

  // Whether the current node takes HTML content although it is foreign (an integration point).
  bool html_content_point() const {
    const HtmlNode* c = current();
    if (c->ns == HtmlNamespace::Svg)
      return c->tag == HtmlTag::ForeignObject || c->tag == HtmlTag::Desc || c->tag == HtmlTag::Title;
    if (c->tag == HtmlTag::AnnotationXml) {
      for (uint32_t i = 0; i < c->attribute_count; ++i) {
        if (c->attributes[i].name == "encoding") {
          std::string v(c->attributes[i].value);
          for (char& ch : v) ch = lower(ch);
          return v == "text/html" || v == "application/xhtml+xml";
        }
      }
      return false;
    }
    return c->tag == HtmlTag::Mi || c->tag == HtmlTag::Mo || c->tag == HtmlTag::Mn || c->tag == HtmlTag::Ms ||
           c->tag == HtmlTag::Mtext;
  }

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

  void text_in_mode(std::string_view text) {
    for (;;) {
      switch (mode_) {
        case Mode::Initial:
          quirks_ = true;
          mode_ = Mode::BeforeHtml;
          continue;
        case Mode::BeforeHtml:
          text.remove_prefix(leading_space(text));
          if (text.empty() && !finishing_) return;
          ensure_html();
          mode_ = Mode::BeforeHead;
          continue;
        case Mode::BeforeHead:
          text.remove_prefix(leading_space(text));
          if (text.empty() && !finishing_) return;
          head_ = insert(synthetic(HtmlTag::Head));
          mode_ = Mode::InHead;
          continue;
        case Mode::InHead:
        case Mode::InHeadNoscript:
        case Mode::AfterHead: {
          const size_t ws = leading_space(text);
          if (ws > 0) insert_text(text.substr(0, ws));
          text.remove_prefix(ws);
          if (text.empty() && !finishing_) return;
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
          reconstruct_formatting();
          insert_text(text);
          return;
        case Mode::InTable:
        case Mode::InTableBody:
        case Mode::InRow: {
          const HtmlNode* c = current();
          if (c->ns == HtmlNamespace::Html && (is_table_part(c->tag) || c->tag == HtmlTag::Template)) {
            table_mode_ = mode_;
            mode_ = Mode::InTableText;
            table_text_.push_back(text);
            return;
          }
          foster_ = true;
          reconstruct_formatting();
          insert_text(text);
          foster_ = false;
          return;
        }
        case Mode::InTableText: table_text_.push_back(text); return;
        case Mode::InColumnGroup: {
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

  void flush_table_text() {
    if (mode_ != Mode::InTableText) return;
    mode_ = table_mode_;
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

  static bool breaks_out(const TagToken& t) {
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
        for (uint32_t i = 0; i < t.attribute_count; ++i) {
          const std::string_view n = t.attributes[i].name;
          if (n == "color" || n == "face" || n == "size") return true;
        }
        return false;
      default: return false;
    }
  }

  void foreign_token(const TagToken& t) {
    if (!t.end) {
      if (breaks_out(t)) {
        while (open_.size() > 1 && current()->ns != HtmlNamespace::Html && !html_content_point()) open_.pop_back();
        in_mode(t);
        return;
      }
      insert(t, current()->ns);
      if (t.self_closing) open_.pop_back();
      return;
    }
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

  void in_mode(const TagToken& t) {
    for (;;) {
      if (step(t)) return;
    }
  }

  // Handles the token in the current mode; false when it is to be handled again (the mode changed).
  bool step(const TagToken& t) {
    switch (mode_) {
      case Mode::Initial:
        quirks_ = true;
        mode_ = Mode::BeforeHtml;
        return false;
      case Mode::BeforeHtml:
        if (!t.end && t.tag == HtmlTag::Html) {
          html_ = new_element(t, HtmlNamespace::Html);
          append_child(doc_, html_);
          open_.push_back(html_);
          mode_ = Mode::BeforeHead;
          return true;
        }
        if (t.end && t.tag != HtmlTag::Head && t.tag != HtmlTag::Body && t.tag != HtmlTag::Html && t.tag != HtmlTag::Br)
          return true;
        ensure_html();
        mode_ = Mode::BeforeHead;
        return false;
      case Mode::BeforeHead:
        if (!t.end && t.tag == HtmlTag::Html) return true;
        if (!t.end && t.tag == HtmlTag::Head) {
          head_ = insert(t);
          mode_ = Mode::InHead;
          return true;
        }
        if (t.end && t.tag != HtmlTag::Head && t.tag != HtmlTag::Body && t.tag != HtmlTag::Html && t.tag != HtmlTag::Br)
          return true;
        head_ = insert(synthetic(HtmlTag::Head));
        mode_ = Mode::InHead;
        return false;
      case Mode::InHead: return in_head(t);
      case Mode::InHeadNoscript:
        if (t.end && t.tag == HtmlTag::Noscript) {
          open_.pop_back();
          mode_ = Mode::InHead;
          return true;
        }
        if (!t.end && (t.tag == HtmlTag::Basefont || t.tag == HtmlTag::Bgsound || t.tag == HtmlTag::Link ||
                       t.tag == HtmlTag::Meta || t.tag == HtmlTag::Noframes || t.tag == HtmlTag::Style))
          return in_head(t);
        if ((!t.end && (t.tag == HtmlTag::Head || t.tag == HtmlTag::Noscript)) || (t.end && t.tag != HtmlTag::Br))
          return true;
        open_.pop_back();
        mode_ = Mode::InHead;
        return false;
      case Mode::AfterHead:
        if (!t.end) {
          if (is_head_content(t.tag)) {
            if (head_ != nullptr) {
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
      case Mode::InBody: return in_body(t);
      case Mode::InTable: return in_table(t);
      case Mode::InTableText: flush_table_text(); return false;
      case Mode::InCaption: return in_caption(t);
      case Mode::InColumnGroup: return in_column_group(t);
      case Mode::InTableBody: return in_table_body(t);
      case Mode::InRow: return in_row(t);
      case Mode::InCell: return in_cell(t);
      case Mode::InSelect: return in_select(t);
      case Mode::InSelectInTable: {
        const bool table_tag = t.tag == HtmlTag::Caption || t.tag == HtmlTag::Table || t.tag == HtmlTag::Tbody ||
                               t.tag == HtmlTag::Tfoot || t.tag == HtmlTag::Thead || t.tag == HtmlTag::Tr ||
                               t.tag == HtmlTag::Td || t.tag == HtmlTag::Th;
        if (table_tag) {
          if (t.end && !in_scope(t.tag, Scope::Table)) return true;
          pop_until_tag(HtmlTag::Select);
          reset_mode();
          return false;
        }
        return in_select(t);
      }
      case Mode::AfterBody:
        if (!t.end && t.tag == HtmlTag::Html) return in_body(t);
        if (t.end && t.tag == HtmlTag::Html) {
          mode_ = Mode::AfterAfterBody;
          return true;
        }
        mode_ = Mode::InBody;
        return false;
      case Mode::AfterAfterBody:
        if (!t.end && t.tag == HtmlTag::Html) return in_body(t);
        mode_ = Mode::InBody;
        return false;
    }
    return true;
  }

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

  bool in_head(const TagToken& t) {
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
    pop_until(head_);
    mode_ = Mode::AfterHead;
    return false;
  }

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

  bool in_body_start(const TagToken& t) {
    const HtmlTag tag = t.tag;
    const uint16_t flags = flags_of(tag);
    if (flags & kClosesP) {
      close_p_in_button_scope();
      insert(t);
      return true;
    }
    if (is_head_content(tag)) return in_head(t);
    switch (tag) {
      case HtmlTag::Html: return true;
      case HtmlTag::Body:
        if (open_.size() > 1 && is_tag(open_[1], HtmlTag::Body) && !template_open()) merge_attributes(open_[1], t);
        return true;
      case HtmlTag::Frameset: return true;
      case HtmlTag::H1:
      case HtmlTag::H2:
      case HtmlTag::H3:
      case HtmlTag::H4:
      case HtmlTag::H5:
      case HtmlTag::H6:
        close_p_in_button_scope();
        if (current()->ns == HtmlNamespace::Html && is_heading(current()->tag)) open_.pop_back();
        insert(t);
        return true;
      case HtmlTag::Pre:
      case HtmlTag::Listing:
        close_p_in_button_scope();
        insert(t);
        skip_newline_ = true;
        return true;
      case HtmlTag::Form: {
        const bool in_template = template_open();
        if (form_ != nullptr && !in_template) return true;
        close_p_in_button_scope();
        HtmlNode* n = insert(t);
        if (!in_template) form_ = n;
        return true;
      }
      case HtmlTag::Li:
      case HtmlTag::Dd:
      case HtmlTag::Dt:
        close_cell_or_row_siblings(tag);
        close_p_in_button_scope();
        insert(t);
        return true;
      case HtmlTag::Plaintext: {
        close_p_in_button_scope();
        HtmlNode* n = insert(t);
        raw_content(n, Raw::Plaintext);
        return true;
      }
      case HtmlTag::Button:
        if (in_scope(HtmlTag::Button, Scope::Default)) {
          generate_implied_end();
          pop_until_tag(HtmlTag::Button);
        }
        reconstruct_formatting();
        insert(t);
        return true;
      case HtmlTag::A: {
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
        reconstruct_formatting();
        push_formatting(insert(t), t);
        return true;
      }
      case HtmlTag::B:
      case HtmlTag::Big:
      case HtmlTag::Code:
      case HtmlTag::Em:
      case HtmlTag::Font:
      case HtmlTag::I:
      case HtmlTag::S:
      case HtmlTag::Small:
      case HtmlTag::Strike:
      case HtmlTag::Strong:
      case HtmlTag::Tt:
      case HtmlTag::U:
        reconstruct_formatting();
        push_formatting(insert(t), t);
        return true;
      case HtmlTag::Nobr:
        reconstruct_formatting();
        if (in_scope(HtmlTag::Nobr, Scope::Default)) {
          adoption_agency(t);  // as for </nobr>
          reconstruct_formatting();
        }
        push_formatting(insert(t), t);
        return true;
      case HtmlTag::Applet:
      case HtmlTag::Marquee:
      case HtmlTag::Object:
        reconstruct_formatting();
        insert(t);
        afe_.push_back(nullptr);
        return true;
      case HtmlTag::Table:
        if (!quirks_) close_p_in_button_scope();
        insert(t);
        mode_ = Mode::InTable;
        return true;
      case HtmlTag::Area:
      case HtmlTag::Br:
      case HtmlTag::Embed:
      case HtmlTag::Img:
      case HtmlTag::Keygen:
      case HtmlTag::Wbr:
      case HtmlTag::Input:
        reconstruct_formatting();
        insert_void(t);
        return true;
      case HtmlTag::Image: {
        TagToken img = t;
        img.tag = HtmlTag::Img;
        img.name = "img";
        reconstruct_formatting();
        insert_void(img);
        return true;
      }
      case HtmlTag::Param:
      case HtmlTag::Source:
      case HtmlTag::Track: insert_void(t); return true;
      case HtmlTag::Hr:
        close_p_in_button_scope();
        insert_void(t);
        return true;
      case HtmlTag::Textarea:
        skip_newline_ = true;
        raw_element(t, Raw::RcData);
        return true;
      case HtmlTag::Xmp:
        close_p_in_button_scope();
        reconstruct_formatting();
        raw_element(t, Raw::RawText);
        return true;
      case HtmlTag::Iframe:
      case HtmlTag::Noembed: raw_element(t, Raw::RawText); return true;
      case HtmlTag::Select:
        reconstruct_formatting();
        insert(t);
        mode_ = (mode_ == Mode::InTable || mode_ == Mode::InCaption || mode_ == Mode::InTableBody ||
                 mode_ == Mode::InRow || mode_ == Mode::InCell)
                    ? Mode::InSelectInTable
                    : Mode::InSelect;
        return true;
      case HtmlTag::Optgroup:
      case HtmlTag::Option:
        if (is_tag(current(), HtmlTag::Option)) open_.pop_back();
        reconstruct_formatting();
        insert(t);
        return true;
      case HtmlTag::Rb:
      case HtmlTag::Rtc:
        if (in_scope(HtmlTag::Ruby, Scope::Default)) generate_implied_end();
        insert(t);
        return true;
      case HtmlTag::Rp:
      case HtmlTag::Rt:
        if (in_scope(HtmlTag::Ruby, Scope::Default)) generate_implied_end(HtmlTag::Rtc);
        insert(t);
        return true;
      case HtmlTag::Math:
      case HtmlTag::Svg:
        reconstruct_formatting();
        insert(t, tag == HtmlTag::Math ? HtmlNamespace::MathMl : HtmlNamespace::Svg);
        if (t.self_closing) open_.pop_back();
        return true;
      case HtmlTag::Caption:
      case HtmlTag::Col:
      case HtmlTag::Colgroup:
      case HtmlTag::Frame:
      case HtmlTag::Head:
      case HtmlTag::Tbody:
      case HtmlTag::Td:
      case HtmlTag::Tfoot:
      case HtmlTag::Th:
      case HtmlTag::Thead:
      case HtmlTag::Tr: return true;
      default:
        reconstruct_formatting();
        insert(t);
        return true;
    }
  }

  bool in_body_end(const TagToken& t) {
    const HtmlTag tag = t.tag;
    if (flags_of(tag) & kBlockEnd) {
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
        return false;
      case HtmlTag::Form: {
        if (template_open()) {
          if (!in_scope(HtmlTag::Form, Scope::Default)) return true;
          generate_implied_end();
          pop_until_tag(HtmlTag::Form);
          return true;
        }
        HtmlNode* node = form_;
        form_ = nullptr;
        if (node == nullptr || !node_in_scope(node)) return true;
        generate_implied_end();
        remove_open(node);
        return true;
      }
      case HtmlTag::P:
        if (!in_scope(HtmlTag::P, Scope::Button)) insert(synthetic(HtmlTag::P));
        close_p();
        return true;
      case HtmlTag::Li:
        if (!in_scope(HtmlTag::Li, Scope::ListItem)) return true;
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

  void clear_to_context(std::initializer_list<HtmlTag> stops) {
    while (open_.size() > 1) {
      const HtmlNode* c = current();
      if (c->ns == HtmlNamespace::Html && (c->tag == HtmlTag::Html || c->tag == HtmlTag::Template ||
                                           std::find(stops.begin(), stops.end(), c->tag) != stops.end()))
        return;
      open_.pop_back();
    }
  }

  bool in_table(const TagToken& t) {
    const HtmlTag tag = t.tag;
    if (!t.end) {
      switch (tag) {
        case HtmlTag::Caption:
          clear_to_context({HtmlTag::Table});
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
          insert(synthetic(HtmlTag::Tbody));
          mode_ = Mode::InTableBody;
          return false;
        case HtmlTag::Table:
          if (!in_scope(HtmlTag::Table, Scope::Table)) return true;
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
              for (char& c : v) c = lower(c);
              hidden = v == "hidden";
            }
          }
          if (!hidden) break;
          insert_void(t);
          return true;
        }
        case HtmlTag::Form:
          if (form_ != nullptr || template_open()) return true;
          form_ = insert(t);
          open_.pop_back();
          return true;
        default: break;
      }
    } else {
      switch (tag) {
        case HtmlTag::Table:
          if (!in_scope(HtmlTag::Table, Scope::Table)) return true;
          pop_until_tag(HtmlTag::Table);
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
    foster_ = true;
    in_body(t);
    foster_ = false;
    return true;
  }

  void close_caption() {
    generate_implied_end();
    pop_until_tag(HtmlTag::Caption);
    clear_formatting_to_marker();
    mode_ = Mode::InTable;
  }

  bool in_caption(const TagToken& t) {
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
      close_caption();
      return false;
    }
    if (t.end && (tag == HtmlTag::Body || tag == HtmlTag::Col || tag == HtmlTag::Colgroup || tag == HtmlTag::Html ||
                  tag == HtmlTag::Tbody || tag == HtmlTag::Td || tag == HtmlTag::Tfoot || tag == HtmlTag::Th ||
                  tag == HtmlTag::Thead || tag == HtmlTag::Tr))
      return true;
    return in_body(t);
  }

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

  bool in_table_body(const TagToken& t) {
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
      if (!in_scope(tag, Scope::Table)) return true;
      clear_to_context({HtmlTag::Tbody, HtmlTag::Tfoot, HtmlTag::Thead});
      open_.pop_back();
      mode_ = Mode::InTable;
      return true;
    }
    if ((!t.end && (tag == HtmlTag::Caption || tag == HtmlTag::Col || tag == HtmlTag::Colgroup ||
                    tag == HtmlTag::Tbody || tag == HtmlTag::Tfoot || tag == HtmlTag::Thead)) ||
        (t.end && tag == HtmlTag::Table)) {
      const auto section = [](HtmlTag x) { return x == HtmlTag::Tbody || x == HtmlTag::Thead || x == HtmlTag::Tfoot; };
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

  bool in_row(const TagToken& t) {
    const HtmlTag tag = t.tag;
    if (!t.end && (tag == HtmlTag::Th || tag == HtmlTag::Td)) {
      clear_to_context({HtmlTag::Tr});
      insert(t);
      mode_ = Mode::InCell;
      afe_.push_back(nullptr);
      return true;
    }
    const auto close_row = [&] {
      clear_to_context({HtmlTag::Tr});
      open_.pop_back();
      mode_ = Mode::InTableBody;
    };
    if (t.end && tag == HtmlTag::Tr) {
      if (in_scope(HtmlTag::Tr, Scope::Table)) close_row();
      return true;
    }
    if ((!t.end && (tag == HtmlTag::Caption || tag == HtmlTag::Col || tag == HtmlTag::Colgroup ||
                    tag == HtmlTag::Tbody || tag == HtmlTag::Tfoot || tag == HtmlTag::Thead || tag == HtmlTag::Tr)) ||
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

  bool in_cell(const TagToken& t) {
    const HtmlTag tag = t.tag;
    if (t.end && (tag == HtmlTag::Td || tag == HtmlTag::Th)) {
      if (!in_scope(tag, Scope::Table)) return true;
      generate_implied_end();
      pop_until_tag(tag);
      clear_formatting_to_marker();
      mode_ = Mode::InRow;
      return true;
    }
    if (!t.end && (tag == HtmlTag::Caption || tag == HtmlTag::Col || tag == HtmlTag::Colgroup ||
                   tag == HtmlTag::Tbody || tag == HtmlTag::Td || tag == HtmlTag::Tfoot || tag == HtmlTag::Th ||
                   tag == HtmlTag::Thead || tag == HtmlTag::Tr)) {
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
      close_cell();
      return false;
    }
    return in_body(t);
  }

  bool in_select(const TagToken& t) {
    const HtmlTag tag = t.tag;
    if (!t.end) {
      switch (tag) {
        case HtmlTag::Html: return in_body(t);
        case HtmlTag::Option:
          if (is_tag(current(), HtmlTag::Option)) open_.pop_back();
          insert(t);
          return true;
        case HtmlTag::Optgroup:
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
            pop_until_tag(HtmlTag::Select);
            reset_mode();
          }
          return true;
        case HtmlTag::Input:
        case HtmlTag::Keygen:
        case HtmlTag::Textarea:
          if (!in_scope(HtmlTag::Select, Scope::Select)) return true;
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
        if (is_tag(current(), HtmlTag::Option) && open_.size() > 1 &&
            is_tag(open_[open_.size() - 2], HtmlTag::Optgroup))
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

  void reset_mode() {
    for (size_t i = open_.size(); i-- > 0;) {
      const HtmlNode* n = open_[i];
      const bool last = i == 0;
      if (n->ns != HtmlNamespace::Html) continue;
      switch (n->tag) {
        case HtmlTag::Select: {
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

}  // namespace

std::string_view HtmlArena::copy(std::string_view s) {
  if (s.empty()) return {};
  char* out = static_cast<char*>(allocate(s.size()));
  std::memcpy(out, s.data(), s.size());
  return {out, s.size()};
}

namespace {

// Arena blocks no arena uses, kept for the next one up to a bound. A large page builds a tree of
// tens of megabytes; touching fresh memory for it a page at a time (and giving it back to the
// system after each page) cost as much time in page faults as the parse itself.
class BlockPool {
 public:
  void* take() {
    {
      std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        void* block = free_.back();
        free_.pop_back();
        return block;
      }
    }
    void* block = std::malloc(HtmlArena::kBlockSize);
    if (block == nullptr) throw std::bad_alloc();
    return block;
  }

  void give(const std::vector<void*>& blocks) {
    size_t kept = 0;
    {
      std::lock_guard lock(mutex_);
      while (kept < blocks.size() && free_.size() < kMaxKept) free_.push_back(blocks[kept++]);
    }
    for (size_t i = kept; i < blocks.size(); ++i) std::free(blocks[i]);
  }

 private:
  static constexpr size_t kMaxKept = (size_t{16} << 20) / HtmlArena::kBlockSize;  // 16 MiB
  std::mutex mutex_;
  std::vector<void*> free_;
};

BlockPool& block_pool() {
  static auto* pool = new BlockPool();  // never destroyed: arenas may outlive static destruction
  return *pool;
}

}  // namespace

void* HtmlArena::grow(size_t size) {
  // A piece larger than a quarter block gets an allocation of its own, so the block is kept.
  if (size > kBlockSize / 4) {
    void* piece = std::malloc(size);
    if (piece == nullptr) throw std::bad_alloc();
    own_.push_back(piece);
    return piece;
  }
  auto* block = static_cast<std::byte*>(block_pool().take());
  pooled_.push_back(block);
  cursor_ = block + size;
  left_ = kBlockSize - size;
  return block;
}

HtmlArena::~HtmlArena() {
  block_pool().give(pooled_);
  for (void* piece : own_) std::free(piece);
}

HtmlNode* parse_html(std::string_view html, HtmlArena& arena, size_t max_depth) {
  return Parser(html, arena, std::max<size_t>(max_depth, 4)).run();
}

HtmlTag html_tag(std::string_view lower_name) { return tag_table().find(lower_name); }

}  // namespace lumadrift::agent::web
