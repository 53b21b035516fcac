#pragma once
// The figure's element tree: elements with their attributes in document order, and text. Comments,
// instructions, the declaration and the document type are dropped while parsing. `parse` enforces
// a figure's structural limits: one root, at most 10,000 elements, nesting at most 64 deep, so every
// recursive walk over a parsed tree is bounded.

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace lumadrift::agent::svg {

struct Node;

struct Element {
  std::string name;                                             // as written, prefix included
  std::vector<std::pair<std::string, std::string>> attributes;  // values unescaped
  std::vector<Node> children;

  // Replaces the value in place when the name exists, else appends the pair.
  void set_attribute(std::string_view name, std::string value);
  const std::string* attribute(std::string_view name) const;
};

struct Node {
  std::variant<Element, std::string> value;  // an element, or text (unescaped, never empty)

  Element* element() { return std::get_if<Element>(&value); }
  const Element* element() const { return std::get_if<Element>(&value); }
  const std::string* text() const { return std::get_if<std::string>(&value); }
  // False for text and for title, desc, defs, metadata and style elements (any prefix).
  bool is_drawable() const;
};

inline constexpr size_t kMaxElements = 10000;
inline constexpr size_t kMaxDepth = 64;

// Throws SvgFigureError: Parse (with the reader's description), NoRoot, or TooLarge.
Element parse(std::string_view text);

// Appends text to the element's children, joining it to a trailing text node.
void push_text(Element& element, std::string_view text);

// Compact SVG text: no added white space; childless elements self-close.
void write_element(std::string& out, const Element& element);

// XML escapes; attribute values also escape '"', tab and line feed so they survive re-reading.
void escape_into(std::string& out, std::string_view text, bool attribute);

// The part after the last ':' (the whole name when there is none).
std::string_view local_name(std::string_view name);

}  // namespace lumadrift::agent::svg
