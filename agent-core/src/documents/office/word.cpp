// Word documents as Markdown (headings, list items, paragraphs, tables) and PowerPoint slides with
// their speaker notes, in the deck's order. Both are read as a stream of XML events, never as one
// tree: memory follows the text, not the number of elements. The whole text is returned; the read
// tool caps the window it shows.

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "agent-core/src/documents/markdown_table.h"
#include "agent-core/src/documents/office/container.h"
#include "agent-core/src/documents/office/office.h"
#include "agent-core/src/documents/office/xml_stream.h"
#include "agent-core/src/documents/progress.h"
#include "agent-core/src/providers/thinking.h"
#include "platform/base/ascii.h"
#include "platform/base/utf8.h"

namespace lumadrift::agent::office {
namespace {

// Reading stops once the output passes four times the character cap: a character takes at most four
// bytes, so the cap then always cuts, and no more of the document is read than can be shown.
constexpr size_t kStopBytes = 4 * kMaxOutputChars;
// Word's own limit of columns in a table; a cell cannot span more.
constexpr uint64_t kMaxGridColumns = 63;
constexpr std::string_view kWordMarker = "\n\n[truncated: document text exceeds the read limit]";
constexpr std::string_view kSlidesMarker = "\n[truncated: presentation text exceeds the read limit]\n";

// Thrown by the Word reader's events to end the walk once its output is long enough.
struct WalkFull {};

// Unicode white space, so a paragraph of no-break or ideographic spaces is empty too.
std::string trim(std::string_view s) { return std::string(utf8::trim_white_space(s)); }

std::optional<uint64_t> parse_unsigned(std::string_view s, bool allow_plus) {
  if (allow_plus && s.starts_with('+')) s.remove_prefix(1);
  if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<uint64_t> heading_level(const std::string& style) {
  std::string n;
  for (const char c : style) {
    if (c == ' ' || c == '-') continue;
    n.push_back(ascii_lower(c));
  }
  if (n == "title") return 1;
  if (n == "subtitle") return 2;
  if (!n.starts_with("heading")) return std::nullopt;
  const auto level = parse_unsigned(std::string_view(n).substr(7), true);
  if (!level) return std::nullopt;
  return std::clamp<uint64_t>(*level, 1, 6);
}

void emit_paragraph(std::string& out, const std::string& text, const std::optional<std::string>& style, bool numbered,
                    uint64_t level) {
  if (style) {
    if (const auto h = heading_level(*style)) {
      out.append(*h, '#');
      out += ' ';
      out += text;
      out += "\n\n";
      return;
    }
  }
  if (numbered) {
    out.append(2 * std::min<uint64_t>(level, 6), ' ');
    out += "- ";
    out += text;
    out += '\n';
    return;
  }
  out += text;
  out += "\n\n";
}

void emit_table(std::string& out, std::vector<std::vector<std::string>>& rows) {
  std::vector<std::vector<std::string>> taken = std::move(rows);
  rows.clear();
  if (taken.empty()) return;
  size_t columns = 0;
  size_t cells = 0;
  for (const auto& row : taken) {
    columns = std::max(columns, row.size());
    cells += row.size();
  }
  if (!fits_a_grid(taken.size(), columns, cells)) {
    // Mostly padding as a grid: each cell becomes a paragraph of its own.
    for (const auto& row : taken) {
      for (const std::string& cell : row) {
        for (const char ch : cell) out += ch == '\n' ? ' ' : ch;
        out += "\n\n";
      }
    }
    return;
  }
  for (size_t r = 0; r < taken.size(); ++r) {
    out += '|';
    for (size_t c = 0; c < columns; ++c) {
      out += ' ';
      if (c < taken[r].size()) {
        for (const char ch : taken[r][c]) {
          if (ch == '|') {
            out += "\\|";
          } else {
            out += ch == '\n' ? ' ' : ch;
          }
        }
      }
      out += " |";
    }
    out += '\n';
    if (r == 0) {
      out += '|';
      for (size_t c = 0; c < columns; ++c) out += " --- |";
      out += '\n';
    }
  }
  out += '\n';
}

std::string_view local(std::string_view qualified) {
  const size_t colon = qualified.find(':');
  return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

const char* find_attribute(const std::vector<XmlAttribute>& attributes, std::string_view want) {
  for (const XmlAttribute& a : attributes) {
    if (local(a.name) == want) return a.value.c_str();
  }
  return nullptr;
}

// The parts of a document that hold the same content more than once: of an mc:AlternateContent
// only its first branch is read (a text box is written once for newer readers and again as a
// drawing for older ones). Tracks the element depth for the reader that uses it.
class Alternates {
 public:
  // Whether the element starting now is read; call for every start, then end() for every element
  // that was not empty.
  bool start(std::string_view name, bool empty) {
    if (skip_ > 0) {
      if (!empty) ++skip_;
      return false;
    }
    if ((name == "Choice" || name == "Fallback") && !open_.empty() && open_.back().depth == depth_) {
      if (open_.back().taken) {
        if (!empty) skip_ = 1;
        return false;
      }
      open_.back().taken = true;
    }
    if (!empty) {
      ++depth_;
      if (name == "AlternateContent") open_.push_back({depth_, false});
    }
    return true;
  }
  // Whether the element ending now was read.
  bool end(std::string_view name) {
    if (skip_ > 0) {
      --skip_;
      return false;
    }
    if (name == "AlternateContent" && !open_.empty() && open_.back().depth == depth_) open_.pop_back();
    --depth_;
    return true;
  }
  bool reading() const { return skip_ == 0; }

 private:
  struct Open {
    size_t depth;  // of the AlternateContent element
    bool taken;
  };
  std::vector<Open> open_;
  size_t depth_ = 0;
  size_t skip_ = 0;  // > 0 inside a branch that is not read: the depth within it
};

struct Paragraph {
  std::string text;
  std::optional<std::string> style;
  uint64_t level = 0;
  bool numbered = false;
};

class DocxReader : public XmlEvents {
 public:
  std::string out;

  void start(std::string_view qualified, const std::vector<XmlAttribute>& attributes, bool empty) override {
    on_start(qualified, attributes, empty);
    check_full();
  }
  void text(std::string_view text) override {
    if (alternates_.reading() && text_depth_ > 0 && !paragraphs_.empty()) paragraphs_.back().text += text;
  }
  void end(std::string_view qualified) override {
    on_end(qualified);
    check_full();
  }

 private:
  void check_full() const {
    if (out.size() > kStopBytes) throw WalkFull{};
  }

  void on_start(std::string_view qualified, const std::vector<XmlAttribute>& attributes, bool empty) {
    const std::string_view name = local(qualified);
    if (!alternates_.start(name, empty)) return;
    Paragraph* p = paragraphs_.empty() ? nullptr : &paragraphs_.back();
    if (p && name == "pStyle") {
      const char* val = find_attribute(attributes, "val");
      p->style = val ? std::optional<std::string>(val) : std::nullopt;
    } else if (p && name == "ilvl") {
      const char* val = find_attribute(attributes, "val");
      p->level = val ? parse_unsigned(val, true).value_or(0) : 0;
    } else if (p && name == "numPr") {
      p->numbered = true;
    } else if (name == "gridSpan" && table_depth_ == 1 && open_cells_ > 0) {
      // A cell merged across columns holds them all: the cells after it keep their columns.
      const char* val = find_attribute(attributes, "val");
      cell_span_ = std::clamp<uint64_t>(val ? parse_unsigned(val, true).value_or(1) : 1, 1, kMaxGridColumns);
    }
    if (empty) {
      if (p && (name == "br" || name == "cr")) p->text += '\n';
      if (p && name == "tab") p->text += '\t';
      return;
    }
    if (name == "p") {
      // A text box's paragraphs open inside a run of the paragraph that holds the box; that one's
      // text goes on after them.
      paragraphs_.emplace_back();
    } else if (name == "t") {
      ++text_depth_;
    } else if (name == "tbl") {
      if (table_depth_ == 0) rows_.clear();
      ++table_depth_;
    } else if (name == "tr" && table_depth_ == 1) {
      row_.clear();
    } else if (name == "tc" && table_depth_ == 1) {
      ++open_cells_;
      cell_.clear();
      cell_span_ = 1;
    }
  }

  void on_end(std::string_view qualified) {
    const std::string_view name = local(qualified);
    if (!alternates_.end(name)) return;
    if (name == "t") {
      if (text_depth_ > 0) --text_depth_;
    } else if (name == "p") {
      if (paragraphs_.empty()) return;
      const Paragraph p = std::move(paragraphs_.back());
      paragraphs_.pop_back();
      const std::string text = trim(p.text);
      if (text.empty()) return;
      if (open_cells_ == 0) {
        emit_paragraph(out, text, p.style, p.numbered, p.level);
      } else {
        if (!cell_.empty()) cell_ += ' ';
        cell_ += text;
      }
    } else if (name == "tc" && table_depth_ == 1 && open_cells_ > 0) {
      row_.push_back(trim(cell_));
      row_.resize(row_.size() + cell_span_ - 1);
      cell_span_ = 1;
      --open_cells_;
    } else if (name == "tr" && table_depth_ == 1) {
      rows_.push_back(std::move(row_));
      row_.clear();
    } else if (name == "tbl" && table_depth_ > 0) {
      if (--table_depth_ == 0) emit_table(out, rows_);
    }
  }

  Alternates alternates_;
  std::vector<Paragraph> paragraphs_;
  size_t text_depth_ = 0;
  size_t table_depth_ = 0;
  size_t open_cells_ = 0;
  uint64_t cell_span_ = 1;
  std::string cell_;
  std::vector<std::string> row_;
  std::vector<std::vector<std::string>> rows_;
};

// The text of a slide or notes part, a line per paragraph. In notes the slide number placeholder
// is left out: it is not a note.
class SlideReader : public XmlEvents {
 public:
  explicit SlideReader(bool notes) : notes_(notes) {}
  std::string out;

  void start(std::string_view qualified, const std::vector<XmlAttribute>& attributes, bool empty) override {
    const std::string_view name = local(qualified);
    if (!alternates_.start(name, empty)) return;
    if (notes_ && name == "ph" && !shapes_.empty()) {
      const char* type = find_attribute(attributes, "type");
      if (type && std::string_view(type) == "sldNum") shapes_.back() = true;
    }
    if (empty) {
      if (name == "br" && !skipping()) out += '\n';
      return;
    }
    if (name == "sp") shapes_.push_back(false);
    if (name == "t") ++text_depth_;
    if (name == "fld") {
      const char* type = find_attribute(attributes, "type");
      fields_.push_back(notes_ && type && std::string_view(type) == "slidenum");
    }
  }

  void text(std::string_view text) override {
    if (alternates_.reading() && text_depth_ > 0 && !skipping()) out += text;
  }

  void end(std::string_view qualified) override {
    const std::string_view name = local(qualified);
    if (!alternates_.end(name)) return;
    if (name == "t" && text_depth_ > 0) --text_depth_;
    if (name == "sp" && !shapes_.empty()) shapes_.pop_back();
    if (name == "fld" && !fields_.empty()) fields_.pop_back();
    if (name == "p" && !skipping()) out += '\n';
  }

 private:
  bool skipping() const {
    return std::find(shapes_.begin(), shapes_.end(), true) != shapes_.end() ||
           std::find(fields_.begin(), fields_.end(), true) != fields_.end();
  }

  bool notes_;
  Alternates alternates_;
  size_t text_depth_ = 0;
  std::vector<bool> shapes_;  // per open shape: whether it is the slide number
  std::vector<bool> fields_;  // per open field: whether it is the slide number
};

void read_events(const Archive& archive, const std::string& name, std::string_view error_prefix, XmlEvents& events) {
  EntryReader reader = archive.open_entry(name);
  stream_events([&](char* out, size_t size) { return reader.read(out, size); }, error_prefix, events);
}

std::string slide_text(const Archive& archive, const std::string& name, bool notes) {
  SlideReader reader(notes);
  read_events(archive, name, "Failed to parse slide XML: ", reader);
  return trim(reader.out);
}

// The relationships of a part: Id to the target's name in the archive, and Id to its type.
struct Relationship {
  std::string target;
  std::string type;
};

// `target` as the name of an archive entry, relative to the folder of `part` ("ppt/slides/a.xml"
// and "../notesSlides/b.xml": "ppt/notesSlides/b.xml"); absolute targets start at the root.
std::string resolve_target(std::string_view part, std::string_view target) {
  std::vector<std::string> segments;
  const auto push_path = [&](std::string_view path) {
    size_t start = 0;
    while (start <= path.size()) {
      const size_t slash = std::min(path.find('/', start), path.size());
      const std::string_view piece = path.substr(start, slash - start);
      if (piece == "..") {
        if (!segments.empty()) segments.pop_back();
      } else if (!piece.empty() && piece != ".") {
        segments.emplace_back(piece);
      }
      start = slash + 1;
    }
  };
  if (!target.starts_with('/'))
    push_path(part.substr(0, part.rfind('/') == std::string_view::npos ? 0 : part.rfind('/')));
  push_path(target);
  std::string out;
  for (const std::string& segment : segments) out += (out.empty() ? "" : "/") + segment;
  return out;
}

class RelationshipReader : public XmlEvents {
 public:
  explicit RelationshipReader(std::string part) : part_(std::move(part)) {}
  std::map<std::string, Relationship> found;

  void start(std::string_view qualified, const std::vector<XmlAttribute>& attributes, bool) override {
    if (local(qualified) != "Relationship") return;
    const char* id = find_attribute(attributes, "Id");
    const char* target = find_attribute(attributes, "Target");
    const char* type = find_attribute(attributes, "Type");
    if (id && target) found[id] = {resolve_target(part_, target), type ? type : ""};
  }
  void end(std::string_view) override {}
  void text(std::string_view) override {}

 private:
  std::string part_;
};

// The relationships of `part` from its ".rels" part; none when there is none.
std::map<std::string, Relationship> relationships_of(const Archive& archive, const std::string& part) {
  const size_t slash = part.rfind('/');
  const std::string rels = slash == std::string::npos
                               ? "_rels/" + part + ".rels"
                               : part.substr(0, slash) + "/_rels/" + part.substr(slash + 1) + ".rels";
  RelationshipReader reader(part);
  if (archive.has_entry(rels)) read_events(archive, rels, "Failed to parse relationships XML: ", reader);
  return std::move(reader.found);
}

// The relationship ids (r:id) of the presentation's slide list, in its order; the plain "id" is the
// slide's number within the deck, not a relationship.
class SlideListReader : public XmlEvents {
 public:
  std::vector<std::string> ids;
  void start(std::string_view qualified, const std::vector<XmlAttribute>& attributes, bool) override {
    if (local(qualified) != "sldId") return;
    for (const XmlAttribute& a : attributes) {
      if (a.name.find(':') != std::string::npos && local(a.name) == "id") {
        ids.push_back(a.value);
        return;
      }
    }
  }
  void end(std::string_view) override {}
  void text(std::string_view) override {}
};

}  // namespace

std::string read_docx(std::string_view bytes) {
  const Archive archive = Archive::open_checked(bytes);
  DocxReader reader;
  bool stopped = false;
  try {
    read_events(archive, "word/document.xml", "Failed to parse word/document.xml: ", reader);
  } catch (const WalkFull&) {
    stopped = true;  // what is still open, a paragraph or a table, is dropped
  }
  auto [text, cut] = truncate_chars(std::move(reader.out));
  if (stopped || cut) text += kWordMarker;
  if (trim(text).empty()) return "[DOCX] No extractable text found (the document may contain only images).";
  return std::move(text);
}

std::string read_pptx(std::string_view bytes) {
  const Archive archive = Archive::open_checked(bytes);
  struct Slide {
    uint32_t number;
    std::string name;
  };
  std::vector<Slide> slides;
  std::vector<std::pair<uint32_t, std::string>> notes;
  for (uint64_t i = 0; i < archive.entry_count(); ++i) {
    std::string name = archive.entry_name(i);
    if (const auto n = numbered_part(name, "ppt/slides/slide")) {
      slides.push_back({*n, std::move(name)});
    } else if (const auto m = numbered_part(name, "ppt/notesSlides/notesSlide")) {
      notes.emplace_back(*m, std::move(name));
    }
  }
  if (slides.empty()) throw OfficeError("No slides found in ppt/slides.");
  std::stable_sort(slides.begin(), slides.end(), [](const Slide& a, const Slide& b) { return a.number < b.number; });

  // The deck's own order: its slide list through the presentation's relationships. Slides it does
  // not list follow in number order; without a list the numbers are the order.
  std::vector<Slide> ordered;
  if (archive.has_entry("ppt/presentation.xml")) {
    SlideListReader list;
    read_events(archive, "ppt/presentation.xml", "Failed to parse presentation XML: ", list);
    const auto rels = relationships_of(archive, "ppt/presentation.xml");
    for (const std::string& id : list.ids) {
      const auto rel = rels.find(id);
      if (rel == rels.end()) continue;
      const auto slide =
          std::find_if(slides.begin(), slides.end(), [&](const Slide& s) { return s.name == rel->second.target; });
      if (slide == slides.end()) continue;
      ordered.push_back(std::move(*slide));
      slides.erase(slide);
    }
  }
  for (Slide& s : slides) ordered.push_back(std::move(s));

  std::string out = fmt::format("[PPTX: {} slides]\n\n", ordered.size());
  for (size_t i = 0; i < ordered.size(); ++i) {
    const Slide& slide = ordered[i];
    const std::string text = slide_text(archive, slide.name, false);
    out += fmt::format("--- Slide {} ---\n", i + 1);
    out += text.empty() ? "[No extractable text]" : text;
    out += '\n';
    // The notes the slide's relationships name; a slide without relationships falls back to the
    // notes part of its number.
    std::optional<std::string> note;
    const std::string rels = "ppt/slides/_rels/" + slide.name.substr(slide.name.rfind('/') + 1) + ".rels";
    if (archive.has_entry(rels)) {
      for (const auto& [id, rel] : relationships_of(archive, slide.name)) {
        if (rel.type.ends_with("/notesSlide") && archive.has_entry(rel.target)) note = rel.target;
      }
    } else {
      const auto by_number =
          std::find_if(notes.begin(), notes.end(), [&](const auto& n) { return n.first == slide.number; });
      if (by_number != notes.end()) note = by_number->second;
    }
    if (note) {
      const std::string note_text = slide_text(archive, *note, true);
      if (!note_text.empty()) out += "\n[Notes]\n" + note_text + "\n";
    }
    out += '\n';
    decode_worker::report_decode_step();
    if (i + 1 < ordered.size() && out.size() > kStopBytes) break;
  }
  auto [text, cut] = truncate_chars(std::move(out));
  if (cut) text += kSlidesMarker;
  return std::move(text);
}

}  // namespace lumadrift::agent::office
