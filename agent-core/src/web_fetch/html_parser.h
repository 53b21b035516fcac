#pragma once
// Our HTML parser: a single pass over the bytes that tokenizes and builds the tree together, with
// the tree-construction rules real pages rely on (implied html/head/body and end tags, void
// elements, formatting elements carried across blocks and the adoption of misnested ones, tables
// with their implied sections and foster-parented stray content, raw text, foreign SVG/MathML
// islands, character references). Nodes, their text and their attributes live in an arena owned by
// the caller; text that needs no decoding points into the arena's copy of the input.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "agent-core/src/web_fetch/html_arena.h"

namespace lumadrift::agent::web {

// The tags the tree construction or the readers of the tree tell apart; others are Unknown and keep
// their name.
enum class HtmlTag : uint8_t {
  Unknown,
  A,
  Abbr,
  Acronym,
  Address,
  AnnotationXml,
  Applet,
  Area,
  Article,
  Aside,
  Audio,
  B,
  Base,
  Basefont,
  Bdi,
  Bdo,
  Bgsound,
  Big,
  Blink,
  Blockquote,
  Body,
  Br,
  Button,
  Canvas,
  Caption,
  Center,
  Cite,
  Code,
  Col,
  Colgroup,
  Data,
  Datalist,
  Dd,
  Del,
  Desc,
  Details,
  Dfn,
  Dialog,
  Dir,
  Div,
  Dl,
  Dt,
  Em,
  Embed,
  Fieldset,
  Figcaption,
  Figure,
  Font,
  Footer,
  ForeignObject,
  Form,
  Frame,
  Frameset,
  H1,
  H2,
  H3,
  H4,
  H5,
  H6,
  Head,
  Header,
  Hgroup,
  Hr,
  Html,
  I,
  Iframe,
  Image,
  Img,
  Input,
  Ins,
  Kbd,
  Keygen,
  Label,
  Legend,
  Li,
  Link,
  Listing,
  Main,
  Malignmark,
  Map,
  Mark,
  Marquee,
  Math,
  Menu,
  Meta,
  Meter,
  Mglyph,
  Mi,
  Mn,
  Mo,
  Ms,
  Mtext,
  Nav,
  Nobr,
  Noembed,
  Noframes,
  Noscript,
  Object,
  Ol,
  Optgroup,
  Option,
  Output,
  P,
  Param,
  Picture,
  Plaintext,
  Pre,
  Progress,
  Q,
  Rb,
  Rp,
  Rt,
  Rtc,
  Ruby,
  S,
  Samp,
  Script,
  Search,
  Section,
  Select,
  Slot,
  Small,
  Source,
  Span,
  Strike,
  Strong,
  Style,
  Sub,
  Summary,
  Sup,
  Svg,
  Table,
  Tbody,
  Td,
  Template,
  Textarea,
  Tfoot,
  Th,
  Thead,
  Time,
  Title,
  Tr,
  Track,
  Tt,
  U,
  Ul,
  Var,
  Video,
  Wbr,
  Xmp,
  Count_
};

enum class HtmlNodeKind : uint8_t { Document, Element, Template, Text, Comment };
enum class HtmlNamespace : uint8_t { Html, Svg, MathMl };

struct HtmlAttribute {
  std::string_view name;  // lower case
  std::string_view value;
};

struct HtmlNode {
  HtmlNodeKind kind = HtmlNodeKind::Element;
  HtmlTag tag = HtmlTag::Unknown;
  HtmlNamespace ns = HtmlNamespace::Html;
  uint32_t attribute_count = 0;
  HtmlNode* parent = nullptr;
  HtmlNode* first_child = nullptr;
  HtmlNode* last_child = nullptr;
  HtmlNode* next_sibling = nullptr;
  HtmlNode* prev_sibling = nullptr;
  // An element's lower-case tag name; the text of a text or comment node.
  std::string_view name;
  const HtmlAttribute* attributes = nullptr;
};

// Parses `html` into a tree in `arena`; returns the document node, whose one element child is
// <html>. Where `max_depth` elements are open at once, further start tags open no element: the
// text of a page nested that deep joins the deepest element open.
HtmlNode* parse_html(std::string_view html, HtmlArena& arena, size_t max_depth);

// The tag of a lower-case tag name (Unknown for names the parser does not tell apart).
HtmlTag html_tag(std::string_view lower_name);

}  // namespace lumadrift::agent::web
