/*
 * Turns SVG text into a tree that owns its strings, and writes such a tree back. parse lets
 * pugixml read the markup, then Builder copies its nodes one by one, with decode resolving
 * references on the way and push_text joining neighbouring text. write_element goes the other way
 * and leaves it to escape_into to encode again what decode resolved. The limits on size and depth,
 * and the refusal of repeated attributes, are applied while copying, so a tree assembled by hand
 * has not passed them.
 */
#include "agent-core/src/svg_figure/tree.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "agent-core/src/svg_figure/svg_figure_error.h"
#include "platform/base/utf8.h"

namespace lumadrift::agent::svg {
namespace {

// pugixml builds the tree; references are decoded here instead of by pugixml, because pugixml
// leaves an undeclared entity unchanged in attribute values, where XML makes it an error, and
// cannot tell a character reference it could not resolve from literal text.
constexpr unsigned kParseFlags =
    pugi::parse_cdata | pugi::parse_eol | pugi::parse_wconv_attribute | pugi::parse_ws_pcdata | pugi::parse_fragment;

// The characters XML 1.0 allows: no surrogates, no U+FFFE or U+FFFF, and no control characters but
// tab, line feed and carriage return. Zero is excluded too, which leaves it free to mean "no
// character" in char_reference.
bool is_xml_char(uint32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
         (cp >= 0x10000 && cp <= 0x10FFFF);
}

// Bytes from 0x80 up count as part of a name, so names in multi-byte UTF-8 pass without being
// decoded.
bool is_name_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_' || c == ':' || c >= 0x80;
}

// The character a "#…" reference names, or 0 when the digits are malformed or name no XML character.
uint32_t char_reference(std::string_view name, bool& malformed) {
  // Separates the two ways of returning 0: `&#xZZ;` is malformed and refused everywhere, while
  // `&#xD800;` is well formed but names a surrogate, which decode keeps as written in text.
  malformed = false;
  std::string_view digits = name.substr(1);
  int base = 10;
  // Only a lower-case x marks hexadecimal, as in XML; in `&#X41;` the X is read as a decimal digit
  // and makes the reference malformed.
  if (!digits.empty() && digits[0] == 'x') base = 16, digits.remove_prefix(1);
  if (digits.empty()) return malformed = true, 0;
  uint64_t value = 0;
  for (char c : digits) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) return malformed = true, 0;
    value = value * base + d;
    if (value > 0x10FFFF) value = 0x110000;  // stays out of range, never overflows
  }
  return is_xml_char(uint32_t(value)) ? uint32_t(value) : 0;
}

// Resolves references in raw text or an attribute value. In text an undeclared entity or an
// unresolvable character reference stays as written; in an attribute value it is an error.
// `drop_references` leaves references out entirely (text outside the root only counts its letters).
void decode(std::string_view raw, bool attribute, std::string& out, bool drop_references = false) {
  out.reserve(out.size() + raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    // Runs without a reference are copied whole.
    size_t next = i;
    // An attribute value also stops at '<', which XML forbids there and pugixml lets through. In
    // text a '<' would have begun markup, so only '&' matters.
    if (attribute) {
      while (next < raw.size() && raw[next] != '&' && raw[next] != '<') ++next;
      if (next == raw.size()) next = std::string_view::npos;
    } else {
      next = raw.find('&', i);
    }
    if (next == std::string_view::npos) {
      out.append(raw.substr(i));
      break;
    }
    out.append(raw.substr(i, next - i));
    i = next;
    if (raw[i] == '<') throw SvgFigureError(SvgFigureErrorKind::Parse, "'<' in an attribute value");
    // For "A & B" the scan stops at once on the space, and for `&;` it finds an empty name; both
    // are refused below.
    size_t end = i + 1;
    while (end < raw.size() && raw[end] != ';' && (is_name_byte(raw[end]) || raw[end] == '#')) ++end;
    if (end >= raw.size() || raw[end] != ';' || end == i + 1) {
      throw SvgFigureError(SvgFigureErrorKind::Parse, "malformed reference: '&' is not followed by a name and ';'");
    }
    const std::string_view name = raw.substr(i + 1, end - i - 1);
    const std::string_view whole = raw.substr(i, end - i + 1);
    // Leaves i on the ';', and the loop's own increment steps past it.
    i = end;
    // Comes after the syntax check, so a malformed reference outside the root still fails, while
    // `&amp;` there vanishes and does not count as text.
    if (drop_references) continue;
    if (name[0] == '#') {
      bool malformed = false;
      const uint32_t cp = char_reference(name, malformed);
      if (malformed)
        throw SvgFigureError(SvgFigureErrorKind::Parse, fmt::format("malformed character reference {}", whole));
      if (cp != 0) {
        append_utf8(out, cp);
      } else if (attribute) {
        throw SvgFigureError(SvgFigureErrorKind::Parse, fmt::format("invalid character reference {}", whole));
      } else {
        out += whole;
      }
      continue;
    }
    // These five are the entities XML predefines. Any other name, such as `&nbsp;`, stays literal
    // in text, and write_element later turns it into `&amp;nbsp;`.
    if (name == "lt") {
      out += '<';
    } else if (name == "gt") {
      out += '>';
    } else if (name == "amp") {
      out += '&';
    } else if (name == "apos") {
      out += '\'';
    } else if (name == "quot") {
      out += '"';
    } else if (attribute) {
      throw SvgFigureError(SvgFigureErrorKind::Parse, fmt::format("undeclared entity {} in an attribute value", whole));
    } else {
      out += whole;
    }
  }
}

// One instance serves a whole parse, so the element count runs across all branches of the figure
// and not per parent.
struct Builder {
  size_t elements = 0;

  Element element_from(const pugi::xml_node& src, size_t depth) {
    // Tested before anything of the element is copied, so the walk stops at the 10,001st element
    // or on entering depth 65.
    if (++elements > kMaxElements || depth > kMaxDepth) throw SvgFigureError(SvgFigureErrorKind::TooLarge);
    Element el;
    el.name = src.name();
    size_t count = 0;
    for (auto a = src.first_attribute(); a; a = a.next_attribute()) ++count;
    el.attributes.reserve(count);
    // A handful of attributes is checked against those already taken; a set only for many.
    constexpr size_t kLinearCheck = 16;
    // The views point at names owned by the pugixml document, which parse keeps alive until the
    // copy is done. The set stays empty when there are 16 attributes or fewer.
    std::unordered_set<std::string_view> seen;
    for (auto a = src.first_attribute(); a; a = a.next_attribute()) {
      const std::string_view name = a.name();
      const bool duplicate = count <= kLinearCheck ? std::any_of(el.attributes.begin(), el.attributes.end(),
                                                                 [&](const auto& p) { return p.first == name; })
                                                   : !seen.insert(name).second;
      if (duplicate) {
        throw SvgFigureError(SvgFigureErrorKind::Parse, fmt::format("duplicate attribute {} on <{}>", name, el.name));
      }
      std::string value;
      decode(a.value(), true, value);
      el.attributes.emplace_back(std::string(name), std::move(value));
    }
    for (auto child = src.first_child(); child; child = child.next_sibling()) {
      switch (child.type()) {
        case pugi::node_element: el.children.push_back(Node{element_from(child, depth + 1)}); break;
        case pugi::node_pcdata: {
          std::string text;
          decode(child.value(), false, text);
          push_text(el, text);
          break;
        }
        // Taken without decoding, because '&' is literal inside CDATA: `a<![CDATA[<&>]]>b` becomes
        // the single text `a<&>b`.
        case pugi::node_cdata: push_text(el, child.value()); break;
        default: break;
      }
    }
    return el;
  }
};

}  // namespace

std::string_view local_name(std::string_view name) {
  const size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Stopping at the first match is enough for a parsed element, since Builder refuses repeated
// names.
void Element::set_attribute(std::string_view name, std::string value) {
  for (auto& [n, v] : attributes) {
    if (n == name) {
      v = std::move(value);
      return;
    }
  }
  attributes.emplace_back(std::string(name), std::move(value));
}

// The pointer leads into the attribute vector, so appending an attribute may leave it dangling;
// copy the value before calling set_attribute.
const std::string* Element::attribute(std::string_view name) const {
  for (const auto& [n, v] : attributes) {
    if (n == name) return &v;
  }
  return nullptr;
}

bool Node::is_drawable() const {
  const Element* el = element();
  if (!el) return false;
  const std::string_view local = local_name(el->name);
  // The comparison is case-sensitive, as XML names are, so `Title` counts as drawable.
  return !(local == "desc" || local == "defs" || local == "metadata" || local == "title" || local == "style");
}

// Keeps two invariants: no text node is empty, and none directly follows another. Text split by a
// CDATA section or a dropped comment thus ends up in one node.
void push_text(Element& element, std::string_view text) {
  if (text.empty()) return;
  if (!element.children.empty()) {
    if (auto* last = std::get_if<std::string>(&element.children.back().value)) {
      last->append(text);
      return;
    }
  }
  element.children.push_back(Node{std::string(text)});
}

Element parse(std::string_view text) {
  pugi::xml_document doc;
  const pugi::xml_parse_result result = doc.load_buffer(text.data(), text.size(), kParseFlags, pugi::encoding_utf8);
  if (!result) {
    throw SvgFigureError(SvgFigureErrorKind::Parse, fmt::format("{} at byte {}", result.description(), result.offset));
  }
  Builder builder;
  std::optional<Element> root;
  // With parse_fragment pugixml accepts top-level text and a document without any element, so both
  // are judged here. White space and CDATA sections outside the root are let through.
  for (auto node = doc.first_child(); node; node = node.next_sibling()) {
    if (node.type() == pugi::node_element) {
      if (root) throw SvgFigureError(SvgFigureErrorKind::Parse, "content after the root element");
      // The root has depth 1, so kMaxDepth includes it.
      root = builder.element_from(node, 1);
    } else if (node.type() == pugi::node_pcdata) {
      std::string letters;
      decode(node.value(), false, letters, true);
      if (!utf8::trim_white_space(letters).empty())
        throw SvgFigureError(SvgFigureErrorKind::Parse, "text outside the root element");
    }
  }
  if (!root) throw SvgFigureError(SvgFigureErrorKind::NoRoot);
  return std::move(*root);
}

void escape_into(std::string& out, std::string_view text, bool attribute) {
  // Runs of characters that need no escape are copied whole.
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    std::string_view entity;
    switch (text[i]) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      // A bare carriage return would be read back as a line feed, in text as well as in
      // attributes, so it is escaped in both.
      case '\r': entity = "&#13;"; break;
      case '"':
        if (attribute) entity = "&quot;";
        break;
      case '\t':
        if (attribute) entity = "&#9;";
        break;
      case '\n':
        if (attribute) entity = "&#10;";
        break;
      default: break;
    }
    if (entity.empty()) continue;
    out.append(text.substr(start, i - start));
    out.append(entity);
    // start marks the first byte not yet copied; the append after the loop writes what remains.
    start = i + 1;
  }
  out.append(text.substr(start));
}

void write_element(std::string& out, const Element& element) {
  out += '<';
  out += element.name;
  for (const auto& [name, value] : element.attributes) {
    out += ' ';
    out += name;
    // Values are put in double quotes whatever the source used, which is why escape_into can leave
    // apostrophes alone.
    out += "=\"";
    escape_into(out, value, true);
    out += '"';
  }
  if (element.children.empty()) {
    out += "/>";
    return;
  }
  out += '>';
  for (const Node& child : element.children) {
    if (const Element* el = child.element()) {
      write_element(out, *el);
    } else {
      // A node that is not an element holds text, so text() cannot be null here.
      escape_into(out, *child.text(), false);
    }
  }
  out += "</";
  out += element.name;
  out += '>';
}

}  // namespace lumadrift::agent::svg
