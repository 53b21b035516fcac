// Word documents as Markdown (headings, list items, paragraphs, tables) and PowerPoint slides with
// their speaker notes, in slide order.

#include <algorithm>
#include <charconv>
#include <vector>

#include <fmt/format.h>

#include "agent-core/src/office/container.h"
#include "agent-core/src/office/office.h"

namespace lumadrift::agent::office {
namespace {

// Output past this many bytes always holds more than the character cap.
constexpr size_t kStopBytes = kMaxOutputChars * 4;

// Strips ASCII whitespace only; a non-breaking space stays and counts as text.
std::string trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// Accepts plain digits, with one leading '+' if allowed, which from_chars would refuse by itself.
// "+3" gives 3; "", "-1", a bare "+" and values beyond 64 bits give nullopt.
std::optional<uint64_t> parse_unsigned(std::string_view s, bool allow_plus) {
  if (allow_plus && s.starts_with('+')) s.remove_prefix(1);
  if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Spaces, dashes and ASCII case are ignored, so "Heading 2" and "heading-2" both become
// "heading2".
std::optional<uint64_t> heading_level(const std::string& style) {
  std::string n;
  for (const char c : style) {
    if (c == ' ' || c == '-') continue;
    n.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  if (n == "title") return 1;
  if (n == "subtitle") return 2;
  if (!n.starts_with("heading")) return std::nullopt;
  // Skips the 7 letters of "heading" and needs a pure number after them; "Heading" alone or
  // "Heading Char" is no heading.
  const auto level = parse_unsigned(std::string_view(n).substr(7), true);
  if (!level) return std::nullopt;
  // Markdown has six heading levels: "Heading 9" becomes 6 and "Heading 0" becomes 1.
  return std::clamp<uint64_t>(*level, 1, 6);
}

// A heading style wins over list numbering. Headings and plain paragraphs end with a blank line,
// list items with a single newline so that neighbours stay in one list.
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
    // Two spaces per level, capped at level 6: level 2 indents by 4, level 40 by 12.
    out.append(2 * std::min<uint64_t>(level, 6), ' ');
    out += "- ";
    out += text;
    out += '\n';
    return;
  }
  out += text;
  out += "\n\n";
}

// Takes the rows over and leaves the caller's vector empty, ready for the next table. The widest
// row sets the column count and shorter rows are filled with empty cells: rows (a, b) and (c) give
// "| a | b |", the dashes, then "| c |  |".
void emit_table(std::string& out, std::vector<std::vector<std::string>>& rows) {
  std::vector<std::vector<std::string>> taken = std::move(rows);
  rows.clear();
  if (taken.empty()) return;
  size_t columns = 0;
  for (const auto& row : taken) columns = std::max(columns, row.size());
  for (size_t r = 0; r < taken.size(); ++r) {
    out += '|';
    for (size_t c = 0; c < columns; ++c) {
      out += ' ';
      if (c < taken[r].size()) {
        for (const char ch : taken[r][c]) {
          // A bare pipe would start a new column and a newline would end the row, so one is
          // escaped and the other becomes a space.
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
    // Markdown needs a delimiter line after the first row, so that row serves as the header.
    if (r == 0) {
      out += '|';
      for (size_t c = 0; c < columns; ++c) out += " --- |";
      out += '\n';
    }
  }
  out += '\n';
}

// Collects document text while walk reports nodes through enter and leave. Text gathers in
// paragraph; when the paragraph closes it goes to the open cell, or straight to out when no cell
// is open. Only the outermost table builds rows: with a nested one table_depth runs 1, 2, 1, 0,
// and the inner paragraphs join the text of the enclosing cell.
struct DocxWalk {
  std::string out;
  std::string paragraph;
  std::optional<std::string> style;
  uint64_t level = 0;
  bool numbered = false;
  size_t text_depth = 0;
  size_t table_depth = 0;
  size_t open_cells = 0;
  std::string cell;
  std::vector<std::string> row;
  std::vector<std::vector<std::string>> rows;

  void enter(const pugi::xml_node& node, bool empty) {
    const auto type = node.type();
    if (type == pugi::node_pcdata || type == pugi::node_cdata) {
      // Text counts only inside a t element, which keeps out field instructions and deleted text,
      // as those sit in elements of other names.
      if (text_depth > 0) paragraph += node.value();
      return;
    }
    if (type != pugi::node_element) return;
    const std::string_view name = local_name(node.name());
    // Style, level and numbering are read before the test for empty elements, because Word
    // normally writes pStyle and ilvl without children, with the value in an attribute.
    if (name == "pStyle") {
      const char* val = attribute(node, "val");
      style = val ? std::optional<std::string>(val) : std::nullopt;
    } else if (name == "ilvl") {
      const char* val = attribute(node, "val");
      level = val ? parse_unsigned(val, true).value_or(0) : 0;
    } else if (name == "numPr") {
      numbered = true;
    }
    // Returns before the depth counters below, so an empty t or tbl opens nothing that leave would
    // have to close.
    if (empty) {
      if (name == "br" || name == "cr") paragraph += '\n';
      if (name == "tab") paragraph += '\t';
      return;
    }
    // Resets the properties as well as the text; otherwise a heading style or list level would
    // carry over into the next paragraph.
    if (name == "p") {
      paragraph.clear();
      style.reset();
      level = 0;
      numbered = false;
    } else if (name == "t") {
      ++text_depth;
    } else if (name == "tbl") {
      if (table_depth == 0) {
        rows.clear();
        table_depth = 1;
      } else {
        ++table_depth;
      }
    } else if (name == "tr" && table_depth == 1) {
      row.clear();
    } else if (name == "tc" && table_depth == 1) {
      ++open_cells;
      cell.clear();
    }
  }

  void leave(const pugi::xml_node& node) {
    const std::string_view name = local_name(node.name());
    if (name == "t") {
      if (text_depth > 0) --text_depth;
    } else if (name == "p") {
      const std::string text = trim(paragraph);
      // Blank paragraphs are dropped, so they add neither empty lines to the output nor extra
      // spaces to a cell.
      if (text.empty()) return;
      if (open_cells == 0) {
        emit_paragraph(out, text, style, numbered, level);
      } else {
        // A Markdown row is a single line, so the paragraphs of a cell are joined by a space: "a"
        // and "b" become "a b".
        if (!cell.empty()) cell += ' ';
        cell += text;
      }
    } else if (name == "tc" && table_depth == 1 && open_cells > 0) {
      row.push_back(trim(cell));
      --open_cells;
    } else if (name == "tr" && table_depth == 1) {
      rows.push_back(std::move(row));
      row.clear();
    } else if (name == "tbl") {
      if (table_depth > 1) {
        --table_depth;
      } else {
        // Written only when the outermost table closes, since the column count needs all its rows.
        emit_table(out, rows);
        table_depth = 0;
      }
    }
  }
};

std::string collect_pptx_text(std::string xml) {
  const pugi::xml_document doc = parse_part(xml, "Failed to parse slide XML: ");
  std::string out;
  size_t text_depth = 0;
  walk(
      doc,
      [&](const pugi::xml_node& node, bool empty) {
        if (node.type() == pugi::node_pcdata) {
          if (text_depth > 0) out += node.value();
        } else if (node.type() == pugi::node_element) {
          const std::string_view name = local_name(node.name());
          if (empty) {
            if (name == "br") out += '\n';
          } else if (name == "t") {
            ++text_depth;
          }
        }
        // Does not stop early within a slide; read_pptx checks the size after each whole slide.
        return true;
      },
      [&](const pugi::xml_node& node) {
        const std::string_view name = local_name(node.name());
        if (name == "t" && text_depth > 0) --text_depth;
        // Paragraph ends become line breaks; blank ones at either end are trimmed by the caller.
        if (name == "p") out += '\n';
      });
  return out;
}

}  // namespace

std::string read_docx(std::string_view bytes) {
  const Archive archive = Archive::open_checked(bytes);
  std::string xml = archive.read_entry("word/document.xml");
  const pugi::xml_document doc = parse_part(xml, "Failed to parse word/document.xml: ");
  DocxWalk state;
  bool stopped = false;
  walk(
      doc,
      [&](const pugi::xml_node& node, bool empty) {
        state.enter(node, empty);
        // Output grows in leave, so the limit is first noticed there; this callback then returns
        // false. The output does not shrink, so once set the flag stays true, and further leave
        // calls write nothing.
        stopped = state.out.size() > kStopBytes;
        return !stopped;
      },
      [&](const pugi::xml_node& node) {
        if (stopped) return;
        state.leave(node);
        stopped = state.out.size() > kStopBytes;
      });
  auto [text, cut] = truncate_chars(std::move(state.out));
  // One note covers both ways of losing text: the walk stopping early and the cut to the character
  // limit.
  if (stopped || cut) text += "\n\n[truncated: document text exceeds the read limit]";
  if (trim(text).empty()) return "[DOCX] No extractable text found (the document may contain only images).";
  return text;
}

// Lists the slide and notes parts, orders them by the number in their names, then renders each
// slide followed by its notes.
std::string read_pptx(std::string_view bytes) {
  const Archive archive = Archive::open_checked(bytes);
  std::vector<std::pair<uint32_t, std::string>> slides, notes;
  for (uint64_t i = 0; i < archive.entry_count(); ++i) {
    std::string name = archive.entry_name(i);
    if (const auto n = numbered_part(name, "ppt/slides/slide")) {
      slides.emplace_back(*n, std::move(name));
    } else if (const auto m = numbered_part(name, "ppt/notesSlides/notesSlide")) {
      notes.emplace_back(*m, std::move(name));
    }
  }
  if (slides.empty()) throw OfficeError("No slides found in ppt/slides.");
  const auto by_number = [](const auto& a, const auto& b) { return a.first < b.first; };
  // Archive order need not be slide order, and sorting by number puts slide 10 after slide 2,
  // which sorting by name would not. Equal numbers keep their archive order.
  std::stable_sort(slides.begin(), slides.end(), by_number);
  std::stable_sort(notes.begin(), notes.end(), by_number);
  std::string out = fmt::format("[PPTX: {} slides]\n\n", slides.size());
  for (size_t s = 0; s < slides.size(); ++s) {
    const auto& [number, name] = slides[s];
    const std::string text = trim(collect_pptx_text(archive.read_entry(name)));
    // Shows the number from the part name, not the position: parts 1 and 3 appear as Slide 1 and
    // Slide 3.
    out += fmt::format("--- Slide {} ---\n", number);
    out += text.empty() ? "[No extractable text]" : text;
    out += '\n';
    // Notes belong to the slide with the same number; blank notes are left out together with their
    // heading.
    const auto note = std::find_if(notes.begin(), notes.end(), [&](const auto& n) { return n.first == number; });
    if (note != notes.end()) {
      const std::string note_text = trim(collect_pptx_text(archive.read_entry(note->second)));
      if (!note_text.empty()) out += "\n[Notes]\n" + note_text + "\n";
    }
    out += '\n';
    // Past this size the character limit is already exceeded, so the remaining slides need not be
    // parsed. The count in the first line still covers them.
    if (s + 1 < slides.size() && out.size() > kStopBytes) break;
  }
  auto [text, cut] = truncate_chars(std::move(out));
  if (cut) text += "\n[truncated: presentation text exceeds the read limit]\n";
  return text;
}

}  // namespace lumadrift::agent::office
