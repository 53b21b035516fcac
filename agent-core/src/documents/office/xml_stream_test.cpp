#include "agent-core/src/documents/office/xml_stream.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "agent-core/src/documents/office/container.h"
#include "agent-core/src/documents/office/office.h"

namespace lumadrift::agent::office {
namespace {

std::string printed(const pugi::xml_node& node) {
  std::ostringstream out;
  node.print(out, "", pugi::format_raw);
  return out.str();
}

struct Outcome {
  std::vector<std::string> elements;
  std::string error;
};

// The rows of a worksheet as a whole-document parse finds them.
Outcome by_tree(std::string text) {
  Outcome out;
  try {
    const pugi::xml_document doc = parse_part(text, "");
    pugi::xml_node data;
    for (const pugi::xml_node c : doc.document_element().children()) {
      if (c.type() == pugi::node_element && local_name(c.name()) == "sheetData") {
        data = c;
        break;
      }
    }
    for (const pugi::xml_node row : data.children()) {
      if (row.type() == pugi::node_element && local_name(row.name()) == "row") out.elements.push_back(printed(row));
    }
  } catch (const OfficeError& e) {
    out.error = e.what();
  }
  return out;
}

// The same through the stream, handed out `piece` bytes at a time.
Outcome by_stream(const std::string& text, size_t piece) {
  Outcome out;
  size_t at = 0;
  const ChunkReader read = [&](char* buffer, size_t size) {
    const size_t n = std::min({size, piece, text.size() - at});
    std::copy_n(text.data() + at, n, buffer);
    at += n;
    return n;
  };
  try {
    stream_elements(read, "", {"sheetData", "row"},
                    [&](const pugi::xml_node& row) { out.elements.push_back(printed(row)); });
    EXPECT_EQ(at, text.size());
  } catch (const OfficeError& e) {
    out.elements.clear();
    out.error = e.what();
  }
  return out;
}

// Without the offset: the stream counts it where the failure is found, the tree parser where it
// gave up, and the two differ for some failures.
std::string without_offset(const std::string& error) { return error.substr(0, error.find(" at offset ")); }

// The stream accepts exactly the texts the tree parser accepts, refuses the others for the same
// reason, and finds the same rows, however the text is cut into pieces.
TEST(XmlStream, AgreesWithTheTreeParser) {
  const std::string rows = "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row><row r=\"2\"/>";
  const std::string nul(1, '\0');
  std::string deep_ok, deep_bad;
  for (int i = 0; i < 997; ++i) deep_ok += "<d>";
  for (int i = 0; i < 997; ++i) deep_ok += "</d>";
  for (int i = 0; i < 998; ++i) deep_bad += "<d>";
  for (int i = 0; i < 998; ++i) deep_bad += "</d>";
  const std::string texts[] = {
      // accepted
      "<worksheet><sheetData>" + rows + "</sheetData></worksheet>",
      "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<x:worksheet xmlns:x=\"ns\"><x:sheetData>" + rows +
          "</x:sheetData ></x:worksheet>",
      "<w><!-- <row>no</row> --><sheetData><![CDATA[<row>no</row>]]><row a='>' b=\"'\">&lt;&amp;&#65;&nbsp;</row>"
      "<?pi <row>no</row> ?><other><row>nested, not a row of sheetData</row></other></sheetData>"
      "<sheetData><row>second sheetData: not read</row></sheetData><row>not in sheetData</row></w>",
      "<w><sheetData/><sheetData><row>not the first sheetData</row></sheetData></w>",
      "<w><sheetData><row><row>inner</row></row>\r\n  <row\tr = '3' /></sheetData></w> trailing <second/>",
      "<w><sheetData><row>" + deep_ok + "</row></sheetData></w>",
      "<w><sheetData><row/></sheetData></w>" + nul + "<junk",
      "<w/>",
      // The tree parser takes the end of the text for the ">" it wants when the last byte is one,
      // and a NUL byte ends the text early.
      "<o/" + nul + ">",
      "<o a='1'/" + nul + "/>",
      "<w><sheetData><row/></sheetData></w" + nul + ">",
      "<w><sheetData><row/></sheetData></w \t" + nul + "x>",
      // refused
      "<o" + nul + ">",
      "<o a='1'" + nul + ">",
      "<o/" + nul + "x",
      "<w><sheetData><row/" + nul + "></sheetData></w>",
      "<w><sheetData><row></row" + nul + "></sheetData></w>",
      "",
      "   text only ",
      "<w><sheetData><row>" + deep_bad + "</row></sheetData></w>",
      "<w><sheetData><row><c></row></c></sheetData></w>",
      "<w><sheetData><row></row></sheetDat></w>",
      "<w><sheetData><row></row></sheetData>",
      "<w a=1><sheetData/></w>",
      "<w a=\"1\"b=\"2\"/>",
      "<w a \"1\"/>",
      "<w/ >",
      "<w></x>",
      "</w>",
      "<w>< sheetData/></w>",
      "<w><!x></w>",
      "<w><!-x--></w>",
      "<w><![CDAT[x]]></w>",
      "<w><!-- open </w>",
      "<w><![CDATA[ open </w>",
      "<w><? x?></w>",
      "<w><?x open </w>",
      "<w></w >x</w>",
      "<w><sheetData><row a=\"open/></sheetData></w>",
      "<w><sheetData><row><c r=1/></row></sheetData></w>",
      "<w><sheetData><row>" + nul + "</row></sheetData></w>",
      "<w><sheetData><row/></sheetData></w><!DOCTYPE w>",
      "<w></w",
      "<",
  };
  for (const std::string& text : texts) {
    const Outcome want = by_tree(text);
    for (const size_t piece : {1, 2, 3, 7, 64 * 1024}) {
      SCOPED_TRACE(testing::Message() << "text: " << text.substr(0, 120) << " / pieces of " << piece);
      const Outcome got = by_stream(text, piece);
      EXPECT_EQ(got.elements, want.elements);
      EXPECT_EQ(without_offset(got.error), without_offset(want.error));
    }
  }
}

// The events of a text written out as markup again, and the same of the tree parser's tree: each
// element with its attributes in order, text as the tree holds it.
class Printer : public XmlEvents {
 public:
  std::string out;
  void start(std::string_view name, const std::vector<XmlAttribute>& attributes, bool empty) override {
    out += "<" + std::string(name);
    for (const XmlAttribute& a : attributes) out += " " + a.name + "=[" + a.value + "]";
    out += empty ? "/>" : ">";
  }
  void end(std::string_view name) override { out += "</" + std::string(name) + ">"; }
  void text(std::string_view text) override { out += "{" + std::string(text) + "}"; }
};

std::string print_tree(std::string text) {
  try {
    const pugi::xml_document doc = parse_part(text, "");
    Printer p;
    walk(
        doc,
        [&](const pugi::xml_node& node, bool empty) {
          if (node.type() == pugi::node_element) {
            std::vector<XmlAttribute> attributes;
            for (const pugi::xml_attribute a : node.attributes()) attributes.push_back({a.name(), a.value()});
            p.start(node.name(), attributes, empty);
          } else if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
            p.text(node.value());
          }
          return true;
        },
        [&](const pugi::xml_node& node) { p.end(node.name()); });
    return p.out;
  } catch (const OfficeError& e) {
    return std::string("error: ") + without_offset(e.what());
  }
}

std::string print_events(const std::string& text, size_t piece) {
  size_t at = 0;
  const ChunkReader read = [&](char* buffer, size_t size) {
    const size_t n = std::min({size, piece, text.size() - at});
    std::copy_n(text.data() + at, n, buffer);
    at += n;
    return n;
  };
  Printer p;
  try {
    stream_events(read, "", p);
    return p.out;
  } catch (const OfficeError& e) {
    return std::string("error: ") + without_offset(e.what());
  }
}

TEST(XmlStream, EventsHoldWhatTheTreeHolds) {
  const std::string nul(1, '\0');
  const std::string texts[] = {
      "<w:document xmlns:w='w'><w:body><w:p><w:r><w:t xml:space=\"preserve\"> a &lt;b&gt; &amp;&quot;&apos; "
      "&#65;&#x42;&#x1F600; &nbsp; &#; &#xZ; & </w:t></w:r></w:p></w:body></w:document>",
      "<a b='x\ty\r\nz\rq' c=\"&lt;&#10;\">line\r\nnext\rlast<![CDATA[ raw &amp; \r\n]]><!-- c --><?pi x?></a>",
      "<a><g> </g><h><![CDATA[]]></h></a>",
      "\xEF\xBB\xBF<?xml version='1.0'?><root>x</root><second>y</second>",
      "<o/" + nul + ">",
      "<o><p/></o" + nul + ">",
      "<a><b></a>",
      "<a>text",
  };
  for (const std::string& text : texts) {
    const std::string want = print_tree(text);
    for (const size_t piece : {1, 3, 64 * 1024}) {
      EXPECT_EQ(print_events(text, piece), want) << text << " / pieces of " << piece;
    }
  }
}

// Only an empty-element tag is one event: an element written with a start and an end tag is both,
// whatever stands between them. (The tree cannot tell the two forms apart.)
TEST(XmlStream, OnlyAnEmptyElementTagIsOneEvent) {
  const std::string text = "<a><e></e><f><!-- only a comment --><?pi x?></f><g/><h><![CDATA[]]></h></a>";
  for (const size_t piece : {1, 3, 64 * 1024}) {
    EXPECT_EQ(print_events(text, piece), "<a><e></e><f></f><g/><h>{}</h></a>") << "pieces of " << piece;
  }
}

// A text cut inside its last tag is refused too, though the tree parser, which reads the last
// byte apart, may name another reason.
// A character reference to a surrogate names no character; its text is U+FFFD, so what the events
// hand on stays well-formed UTF-8. (The tree parser writes the surrogate's bytes.)
TEST(XmlStream, SurrogateReferencesBecomeTheReplacementCharacter) {
  const std::string text = "<a b='&#xDBFF;'>&#xD800;&#57343;&#x10FFFF;A</a>";
  EXPECT_EQ(print_events(text, 64 * 1024),
            "<a b=[\xEF\xBF\xBD]>{\xEF\xBF\xBD\xEF\xBF\xBD\xF4\x8F\xBF\xBF"
            "A}</a>");
}

TEST(XmlStream, RefusesTextCutInsideATag) {
  for (const std::string text : {"<w", "<w a='1'", "<w><sheetData><row r=\"1\"", "<w></w"}) {
    for (const size_t piece : {1, 64 * 1024}) {
      EXPECT_NE(by_tree(text).error, "") << text;
      EXPECT_NE(by_stream(text, piece).error, "") << text;
    }
  }
}

TEST(XmlStream, ReadsToTheEndBeforeReportingAFailure) {
  // The reader's own failure at the end wins over a parse failure at the start, as it does when
  // the part is read whole before it is parsed.
  const std::string text = "<w><sheetData></w>" + std::string(100'000, ' ');
  size_t at = 0;
  const ChunkReader read = [&](char* buffer, size_t size) -> size_t {
    const size_t n = std::min(size, text.size() - at);
    if (n == 0) throw OfficeError("reader failed at the end");
    std::copy_n(text.data() + at, n, buffer);
    at += n;
    return n;
  };
  try {
    stream_elements(read, "", {"sheetData", "row"}, [](const pugi::xml_node&) {});
    ADD_FAILURE() << "no error";
  } catch (const OfficeError& e) {
    EXPECT_STREQ(e.what(), "reader failed at the end");
  }
}

}  // namespace
}  // namespace lumadrift::agent::office
