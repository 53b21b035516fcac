// Our HTML parser against gumbo, a complete implementation of the standard tree construction kept
// here as the reference: the trees of tricky snippets must match, and the Markdown of real pages
// (the system's HTML documentation) must be the same from either tree.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gumbo.h>

#include "agent-core/src/web_fetch/html_document.h"
#include "agent-core/src/web_fetch/html_parser.h"
#include "agent-core/src/web_fetch/html_to_markdown.h"

namespace lumadrift::agent::web {
namespace {

// gumbo's tree copied into our node type, so that the same writer reads both.
class GumboTree {
 public:
  // Both parsers must see the same bytes: the input is cut to the prefix that nesting_cut gives
  // for kMaxParseNesting, the bound that ours() hands to parse_html. gumbo takes a pointer and a
  // length, so the prefix needs no terminating NUL. Its output keeps pointers into the caller's
  // text, which is why the whole copy is made here, while html is still alive.
  explicit GumboTree(std::string_view html) {
    const std::string_view cut = html.substr(0, nesting_cut(html, kMaxParseNesting));
    output_ = gumbo_parse_with_options(&kGumboDefaultOptions, cut.data(), cut.size());
    document_ = copy(output_->document);
  }
  // The output has to be freed with the same options it was parsed with, because they carry the
  // allocator.
  ~GumboTree() { gumbo_destroy_output(&kGumboDefaultOptions, output_); }
  // A copied object would destroy the same gumbo output twice.
  GumboTree(const GumboTree&) = delete;
  GumboTree& operator=(const GumboTree&) = delete;

  // The nodes live in arena_, so the pointer is good only as long as this object.
  const HtmlNode* document() const { return document_; }

 private:
  // Copies one node and, by recursion, everything below it. The parent, not the callee, sets the
  // links between a child and its surroundings, so the root comes back with none. The stack grows
  // by one frame for each level of the tree.
  HtmlNode* copy(const GumboNode* g) {
    HtmlNode* n = arena_.make<HtmlNode>();
    switch (g->type) {
      case GUMBO_NODE_DOCUMENT: n->kind = HtmlNodeKind::Document; break;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: {
        const GumboElement& e = g->v.element;
        // gumbo keeps a template's data in the same union member as an element's, so both kinds
        // share this branch and differ only in the kind recorded.
        n->kind = g->type == GUMBO_NODE_TEMPLATE ? HtmlNodeKind::Template : HtmlNodeKind::Element;
        std::string name;
        // gumbo has names only for tags it knows. For others the name is cut from the source text:
        // "<x-custom-tag Foo=Bar>" becomes "x-custom-tag". The trimming changes the piece in
        // place, so it works on a local copy and leaves gumbo's node alone.
        if (e.tag != GUMBO_TAG_UNKNOWN) {
          name = gumbo_normalized_tagname(e.tag);
        } else {
          GumboStringPiece piece = e.original_tag;
          gumbo_tag_from_original_text(&piece);
          name.assign(piece.data, piece.length);
        }
        // A name taken from the source still has the page's spelling, while html_tag matches lower
        // case only. The lambda takes unsigned char because tolower is undefined for negative
        // values, which bytes above 127 would be where char is signed.
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        n->name = arena_.copy(name);
        n->tag = html_tag(n->name);
        n->ns = e.tag_namespace == GUMBO_NAMESPACE_SVG      ? HtmlNamespace::Svg
                : e.tag_namespace == GUMBO_NAMESPACE_MATHML ? HtmlNamespace::MathMl
                                                            : HtmlNamespace::Html;
        // The extra slot keeps the request above zero bytes for an element without attributes.
        // attribute_count holds the real number, so the slot is never read.
        auto* attrs = static_cast<HtmlAttribute*>(arena_.allocate(sizeof(HtmlAttribute) * (e.attributes.length + 1)));
        for (unsigned i = 0; i < e.attributes.length; ++i) {
          const auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
          attrs[i] = {arena_.copy(a->name), arena_.copy(a->value)};
        }
        n->attributes = attrs;
        n->attribute_count = e.attributes.length;
        break;
      }
      // Comments and text return before the child loop: their data is in the text member of the
      // union, and reading children from it would interpret the wrong member.
      case GUMBO_NODE_COMMENT:
        n->kind = HtmlNodeKind::Comment;
        n->name = arena_.copy(g->v.text.text);
        return n;
      // Plain text, white space and CDATA are separate node types in gumbo; here they all become
      // Text.
      default:
        n->kind = HtmlNodeKind::Text;
        n->name = arena_.copy(g->v.text.text);
        return n;
    }
    // The child list sits in a different union member for the document than for elements and
    // templates.
    const GumboVector& kids = g->type == GUMBO_NODE_DOCUMENT ? g->v.document.children : g->v.element.children;
    for (unsigned i = 0; i < kids.length; ++i) {
      HtmlNode* kid = copy(static_cast<const GumboNode*>(kids.data[i]));
      kid->parent = n;
      // Appends kid to the list. The old last_child must be read for both sibling links before it
      // is replaced: for children A then B, B gets A as its previous sibling, A's next_sibling
      // becomes B, and only then does last_child move to B. The first child goes into first_child
      // instead.
      kid->prev_sibling = n->last_child;
      (n->last_child ? n->last_child->next_sibling : n->first_child) = kid;
      n->last_child = kid;
    }
    return n;
  }

  HtmlArena arena_;
  GumboOutput* output_ = nullptr;
  const HtmlNode* document_ = nullptr;
};

// The tree as text: elements with their namespace and sorted attributes, adjacent text joined,
// comments left out.
void serialize(const HtmlNode* n, std::string& out, int depth = 0) {
  // Nodes below this depth are left out of the string without a mark, for either tree alike, which
  // also bounds the recursion.
  if (depth > 400) return;
  // Text is written with no separator or marker, so "ab" held in one node or split over two gives
  // the same string.
  if (n->kind == HtmlNodeKind::Text) {
    out += n->name;
    return;
  }
  if (n->kind == HtmlNodeKind::Comment) return;
  if (n->kind != HtmlNodeKind::Document) {
    out += '<';
    // The prefix makes an SVG title differ from an HTML one, so an element placed in the wrong
    // namespace shows up as a mismatch.
    if (n->ns == HtmlNamespace::Svg) out += "svg:";
    if (n->ns == HtmlNamespace::MathMl) out += "math:";
    out += n->name;
    std::vector<std::string> attrs;
    for (uint32_t i = 0; i < n->attribute_count; ++i) {
      // gumbo restores the case of SVG attribute names; ours are all lower case.
      std::string name(n->attributes[i].name);
      // Folding has to come before the sort, or names differing only in case could be ordered
      // differently in the two strings.
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      attrs.push_back(name + "=\"" + std::string(n->attributes[i].value) + "\"");
    }
    std::sort(attrs.begin(), attrs.end());
    for (const auto& a : attrs) out += " " + a;
    out += '>';
  }
  for (const HtmlNode* c = n->first_child; c != nullptr; c = c->next_sibling) serialize(c, out, depth + 1);
  // Every element gets an end tag, even a void one such as br, so the nesting can be read from the
  // string alone. "hello" gives <html><head></head><body>hello</body></html>.
  if (n->kind != HtmlNodeKind::Document) out += "</" + std::string(n->name) + ">";
}

// The result is an owned string, built before the arena and its nodes go away.
std::string ours(std::string_view html) {
  HtmlArena arena;
  std::string out;
  serialize(parse_html(html, arena, kMaxParseNesting), out);
  return out;
}

std::string reference(std::string_view html) {
  GumboTree tree(html);
  std::string out;
  serialize(tree.document(), out);
  return out;
}

// Finds the first element under the document, normally html, and returns its body child. A page
// without a body, such as a frameset, gives the html element, and a document without elements
// gives itself, so the result is not null for a non-null document.
const HtmlNode* body_of(const HtmlNode* document) {
  for (const HtmlNode* html = document->first_child; html != nullptr; html = html->next_sibling) {
    if (html->kind != HtmlNodeKind::Element) continue;
    for (const HtmlNode* c = html->first_child; c != nullptr; c = c->next_sibling) {
      if (c->tag == HtmlTag::Body) return c;
    }
    return html;
  }
  return document;
}

TEST(HtmlParserTest, BuildsTheSameTreeAsTheStandardAlgorithm) {
  for (
      const char* html : {
          // Implied html, head and body; head content after the body started; stray tags.
          "hello",
          "<title>T &amp; t</title><meta charset=utf-8>text<link rel=x><style>b{}</style>",
          "<html><head></head><body><p>a</body></html><p>after",
          "</p>x</br><head><body class=late>y",
          "<!doctype html><p>a<div>b</div>c",
          // Implied end tags.
          "<p>one<p>two<ul><li>a<li>b<ol><li>c</ol></ul><dl><dt>t<dd>d<dt>u</dl>",
          "<select><option>a<option>b<optgroup><option>c</select>after",
          "<h1>a<h2>b</h1>c",
          "<p><h1>x</h1></p>",
          // Formatting carried across blocks and misnesting.
          "<p>unclosed <b>bold<p>next",
          "<b>1<i>2</b>3</i>4",
          "<a href=x>1<div>2</a>3</div>",
          "<b><b><b><b>deep</b></b></b></b>x",
          "<p><b class=x><b class=x><b class=x><b class=x>y<p>z",
          "<a href=1>one<a href=2>two</a>",
          "<b>a<p>b</b>c</p>d",
          "<table><b><tr><td>x</td></tr></b>after</table>",
          // Tables: implied sections, stray text and elements, nested tables, captions.
          "<table><tr><td>a<td>b<tr><th>c</table>",
          "<table>stray<tr><td>x</td></tr>  <div>out</div></table>",
          "<table><caption>cap<tr><td>1</table>",
          "<table><colgroup><col><col></colgroup><tbody><tr><td><table><tr><td>in</td></tr></table></td></tr></table>",
          "<table><td>a</td></tr><tr>b<td>c</td></table>",
          "<p>para<table><tr><td>in quirks mode the table is inside the p</td></tr></table>",
          "<!DOCTYPE html><p>para<table><tr><td>standards mode closes the p</td></tr></table>",
          "<table><tr><td><p>cell<td>next</table>",
          "<table><form><tr><td><input type=hidden name=a><input name=b></td></tr></form></table>",
          // Raw text, RCDATA and character references.
          "<script>if (a < b && c > d) document.write('<p>x</p>');</script><p>after",
          "<script><!-- document.write('<script>x</script>'); --></script>tail",
          "<textarea>\n<b>not bold</b> &lt;</textarea><pre>\nline one\n\nline two</pre>",
          "<p>&amp; &lt;&gt; &quot; &nbsp; &copy &notit; &notin; &#65; &#x41; &#128; &#0; &#xD800; &bogus; &</p>",
          "<a href='?a=1&copy=2&amp;b=3' title=\"&lt;x&gt;\">l</a>",
          "<p>a\r\nb\rc</p><style>x</STYLE>y",
          "<title>a<b>c</title>",
          "<xmp><b>x</b></xmp><plaintext><b>all the rest</b></plaintext>",
          // Comments and doctypes.
          "<!-- c -->a<!-->b<!--->c<!-- x -- y -->d<!-- e --!>f<? pi ?>g<!bogus>h</ bogus>i",
          "a<!-- never closed",
          // Tag syntax.
          "<DIV CLASS=a id='b' data-x=\"c\" hidden>x</DIV><img src=a.png alt='' / ><br/>",
          "<div a=1 a=2 b c=>x</div><p/>y<span/>z",
          "<div class=\"unterminated>x",
          "<x-custom-tag Foo=Bar>c</X-CUSTOM-TAG><unknown>u",
          "a < b and c <3 d </ e <",
          // Foreign content.
          "<p>x<svg viewBox='0 0 1 1'><path d='M0'/><title>t</title><foreignObject><div>in</div></foreignObject></svg>y",
          "<svg><p>breaks out</p></svg><math><mi>x</mi><mtext><b>b</b></mtext></math>",
          "<svg><style>a<b>c</b></style><![CDATA[raw <text>]]></svg>",
          // Misc body rules.
          "<form><form><input></form></form><button>a<button>b</button>",
          "<ul><li>a<div><li>b</div></ul>",
          "<pre>a</pre><listing>\nb</listing><hr><image src=i>",
          "<template><p>hidden</p></template><p>shown",
          "<object><p>x</object>y<marquee>m</marquee>",
          "<ruby>a<rt>b<rp>c</ruby>",
          "<body><p>a</p></body>trailing<!-- c -->",
          "<noscript><p>no script</p></noscript><p>after",
          "<head><noscript><link rel=x><p>x</p></noscript></head>",
          "<nobr>a<nobr>b",
          "",
      }) {
    // EXPECT rather than ASSERT lets the remaining snippets run after a mismatch, and the snippet
    // is printed to tell which one failed.
    EXPECT_EQ(ours(html), reference(html)) << html;
  }
}

TEST(HtmlParserTest, KnowsTagNamesExactlyAndFoldsTheCaseOfMarkup) {
  struct Case {
    // A string_view can carry an explicit length, which the cases with NUL bytes need: built from
    // a plain literal, "a\0" would end at the NUL and be the known name "a".
    std::string_view name;
    HtmlTag tag;
  };
  for (const Case& c : {
           Case{"a", HtmlTag::A},
           Case{"xmp", HtmlTag::Xmp},
           Case{"h6", HtmlTag::H6},
           Case{"blockquote", HtmlTag::Blockquote},
           Case{"foreignobject", HtmlTag::ForeignObject},
           Case{"annotation-xml", HtmlTag::AnnotationXml},  // the longest known name
           // Near misses: a known name with a byte more or less, upper case, or a NUL after it.
           Case{"", HtmlTag::Unknown},
           Case{"A", HtmlTag::Unknown},
           Case{"ab", HtmlTag::Unknown},
           Case{"tablex", HtmlTag::Unknown},
           Case{"annotation-xm", HtmlTag::Unknown},
           Case{"annotation-xmll", HtmlTag::Unknown},
           Case{"blockquoteblockquote", HtmlTag::Unknown},
           Case{std::string_view("a\0", 2), HtmlTag::Unknown},
           Case{std::string_view("td\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16), HtmlTag::Unknown},
       }) {
    EXPECT_EQ(html_tag(c.name), c.tag) << c.name;
  }
  // The page's own spelling is folded before the look-up; unknown names keep their lower-case form.
  HtmlArena arena;
  // The end tags are spelled differently from their start tags on purpose. If they did not match,
  // the later elements would nest inside the blockquote instead of following it as siblings, and
  // the checks below would fail.
  const HtmlNode* body = body_of(parse_html("<BlockQuote>q</BLOCKQUOTE><TaBlEx>t</tablex><Xmp>x</XMP>", arena, 100));
  const HtmlNode* quote = body->first_child;
  ASSERT_NE(quote, nullptr);
  EXPECT_EQ(quote->tag, HtmlTag::Blockquote);
  EXPECT_EQ(quote->name, "blockquote");
  const HtmlNode* unknown = quote->next_sibling;
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ(unknown->tag, HtmlTag::Unknown);
  EXPECT_EQ(unknown->name, "tablex");
  ASSERT_NE(unknown->next_sibling, nullptr);
  EXPECT_EQ(unknown->next_sibling->tag, HtmlTag::Xmp);
}

std::string read_file(const std::filesystem::path& path) {
  // Binary mode keeps the bytes as stored, line endings included, since the parsers have rules of
  // their own for CR LF. A file that can't be opened gives an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The system's HTML documentation: hand-written and generated pages of many eras, many of them
// broken in the ways real pages are.
std::vector<std::filesystem::path> documentation_pages(size_t limit) {
  std::vector<std::filesystem::path> pages;
  // With an error code the walk doesn't throw: a missing folder gives an empty list, and a failed
  // step ends the walk with the pages found so far.
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator("/usr/share/doc", ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const auto ext = it->path().extension();
    // is_regular_file writes to ec too, but increment sets it afresh before the loop tests it, so
    // one unreadable entry is skipped without ending the walk.
    if ((ext == ".html" || ext == ".htm") && it->is_regular_file(ec)) pages.push_back(it->path());
  }
  // Directory order is unspecified; sorting makes the choice below repeatable on the same system.
  std::sort(pages.begin(), pages.end());
  // An even spread over the whole list rather than the first folders only.
  if (pages.size() > limit) {
    std::vector<std::filesystem::path> spread;
    // Multiplying before dividing keeps the spread even. With 300 pages and a limit of 250 the
    // indexes run 0, 1, 2, 3, 4, 6 and so on up to 298, whereas 300 / 250 taken first would be 1
    // and pick just the first 250. As the size exceeds the limit, no page is taken twice.
    for (size_t i = 0; i < limit; ++i) spread.push_back(pages[i * pages.size() / limit]);
    pages = std::move(spread);
  }
  return pages;
}

TEST(HtmlParserTest, RealPagesGiveTheSameMarkdown) {
  const auto pages = documentation_pages(250);
  if (pages.empty()) GTEST_SKIP() << "no HTML documentation on this system";
  for (const auto& path : pages) {
    const std::string html = read_file(path);
    HtmlDocument doc(html);
    GumboTree tree(html);
    // One options object serves both calls, so a difference in the Markdown comes from the trees.
    const MarkdownOptions options{.base_url = "https://example.com/doc/"};
    EXPECT_EQ(node_to_markdown(doc.body(), options), node_to_markdown(body_of(tree.document()), options)) << path;
  }
}

TEST(HtmlParserTest, HostileNestingStaysBounded) {
  // Parsing stops where the open elements reach the bound.
  std::string deep;
  for (int i = 0; i < 50000; ++i) deep += "<span>";
  deep += "bottom";
  HtmlArena arena;
  const HtmlNode* document = parse_html(deep, arena, 100);
  int depth = 0;
  const HtmlNode* n = document;
  // Each span holds only the next one, so following last_child leads down to the deepest node. The
  // document itself counts as depth 0.
  while (n->last_child != nullptr) {
    n = n->last_child;
    ++depth;
  }
  // The upper limit allows 100 open elements and one text node below them. The lower one makes
  // sure the parser uses most of the depth it was given instead of stopping early.
  EXPECT_LE(depth, 101);
  EXPECT_GT(depth, 90);
  // A tag with very many attributes costs no quadratic time; the first of a name counts.
  std::string attrs = "<div";
  for (int i = 0; i < 200000; ++i) attrs += " a" + std::to_string(i) + "=" + std::to_string(i);
  // Repeats a name already present, so the count must stay at 200000 and a7 must keep the value
  // "7".
  attrs += " a7=x>";
  HtmlArena arena1;
  // From the document to html, then to its last child, body, which follows the implied head, and
  // then to the div. There is no doctype in the input, so html is the first child.
  const HtmlNode* div = parse_html(attrs, arena1, 100)->first_child->last_child->first_child;
  ASSERT_EQ(div->attribute_count, 200000u);
  EXPECT_EQ(div->attributes[7].value, "7");
  // Misnested formatting elements that the rules clone again and again stay bounded too.
  std::string clones;
  // Each new p closes the one before it along with the b elements open inside, and the following
  // text reopens them all, so the clones per paragraph grow with every round. The ids differ
  // because the standard keeps no more than three identical formatting elements in its list, which
  // would otherwise stop the growth.
  for (int i = 0; i < 20000; ++i) clones += "<b id=" + std::to_string(i) + "><p>x";
  HtmlArena arena2;
  EXPECT_NE(parse_html(clones, arena2, 100), nullptr);
}

}  // namespace
}  // namespace lumadrift::agent::web
