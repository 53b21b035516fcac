// One sheet of an Excel workbook as a tab-separated window of cell texts. The workbook is read
// from its parts: the sheet list and date system (xl/workbook.xml and its relationships), the
// shared strings, the number formats that mark dates (xl/styles.xml) and the chosen sheet's cells.

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "agent-core/src/documents/office/container.h"
#include "agent-core/src/documents/office/office.h"
#include "agent-core/src/documents/office/xml_stream.h"
#include "platform/base/ascii.h"
#include "platform/base/utf8.h"

namespace lumadrift::agent::office {
namespace {

// Turns a workbook's bytes into a text grid with row numbers and column letters around the cell
// texts. read_xlsx validates the container, builds a Workbook, works out the window, has
// read_sheet collect the cells and then prints them. Workbook loads the shared strings and styles
// before it visits a cell, because cell_value looks both up by index. classify_format_code and
// builtin_format reduce a number format to a NumberFormat, which picks the formatter for a numeric
// cell. Rows and columns are 0-based inside; parse_cell_ref and cell_ref convert from and to A1
// form.
constexpr uint32_t kMaxColumns = 16'384;
constexpr uint32_t kMaxRows = 1'048'576;
constexpr uint32_t kWindowRows = 200;
constexpr uint32_t kWindowColumns = 100;

// Enough bytes of a text for sanitize_cell to cut it as it would cut the whole.
constexpr size_t kSharedPrefixBytes = size_t{4} * 501;

enum class NumberKind { Plain, Date, Time, Duration };

struct Cell {
  std::string text;     // the cell text before sanitising
  std::string formula;  // empty when none
  bool has_value = false;
};

struct Sheet {
  // Keyed by 0-based (row, column). It holds only cells inside the wanted window that have a value
  // or a formula, so a missing key prints as a blank field.
  std::map<std::pair<uint32_t, uint32_t>, Cell> cells;
  // The used area: from the first to the last cell holding a value.
  bool empty = true;
  // Meaningful only while `empty` is false; 0-based and inclusive at both ends. Cells outside the
  // window widen it too, so it can reach far beyond what `cells` holds.
  uint32_t first_row = 0, first_col = 0, last_row = 0, last_col = 0;
};

// Shortest decimal digits that read back as the same double, without an exponent: 0.1 gives "0.1"
// and 1e21 gives a 1 and 21 zeros. The early return also turns negative zero into "0".
std::string format_number(double v) {
  if (v == 0) return "0";
  char buf[400];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) return fmt::format("{}", v);
  return std::string(buf, end);
}

// Days from 1970-01-01 to a civil date and back (proleptic Gregorian).
void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  // Moves day 0 to 0000-03-01, so that a leap day is the last day of its counted year and months
  // can be found by plain division. 146097 is the number of days in 400 Gregorian years. Traced
  // for z = 0: era 4, doe 135080, yoe 369, doy 306, mp 10, which gives day 1, month 1 and, after
  // the final step, year 1970.
  z += 719468;
  // Integer division rounds toward zero; subtracting 146096 first makes it round down for negative
  // z, which keeps doe within 0 to 146096.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the year that began the March before, so the civil year is one
  // higher.
  if (m <= 2) ++y;
}

// Shows a date, with the time of day only when it is not midnight and milliseconds only when they
// are not zero. In the 1900 system 45292 gives "2024-01-01" and 45292.75 gives "2024-01-01
// 18:00:00".
std::string format_date(double serial, bool date1904) {
  // Serial 0 is 1899-12-31 in the 1900 system, which counts a 29 February 1900 that never was.
  double days = serial;
  // From serial 61 on, days count from 1899-12-30; below that they count from one day later, so
  // one is added. Serials 60 and 61 therefore both come out as 1900-03-01.
  if (!date1904 && serial < 61) days += 1;
  // 1904-01-01, serial 0 of the 1904 system, lies 1462 days after 1899-12-30.
  if (date1904) days += 1462;
  // Rounding to whole milliseconds comes before the split into day and time, so a fraction just
  // short of midnight carries into the next day instead of showing an hour of 24.
  int64_t ms = std::llround(days * 86'400'000.0);
  int64_t whole_days = ms / 86'400'000;
  int64_t rest = ms % 86'400'000;
  // Turns the truncating division into one that rounds down, so the time of day stays within 0 to
  // 86,399,999 ms.
  if (rest < 0) {
    rest += 86'400'000;
    --whole_days;
  }
  int64_t y;
  unsigned m, d;
  civil_from_days(whole_days - 25569, y, m, d);  // 25569: days from 1899-12-30 to 1970-01-01
  const int64_t hour = rest / 3'600'000, minute = rest / 60'000 % 60, second = rest / 1000 % 60, milli = rest % 1000;
  if (rest == 0) return fmt::format("{:04}-{:02}-{:02}", y, m, d);
  if (milli != 0) {
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", y, m, d, hour, minute, second, milli);
  }
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", y, m, d, hour, minute, second);
}

// How a number format shows a cell: a date (and time of day), a time of day alone, a duration in
// whole hours, minutes or seconds ("[h]:mm:ss"), or a plain number.
struct NumberFormat {
  NumberKind kind = NumberKind::Plain;
  bool seconds = true;  // a time or duration shows seconds
  bool ampm = false;    // a time shows a 12-hour clock
  char unit = 'h';      // a duration counts whole hours, minutes ('m') or seconds ('s')
};

// Scans the first section of a format code for date and time letters, passing over quoted text,
// escaped characters and brackets that are not time units. "yyyy-mm-dd" gives Date, "h:mm AM/PM"
// gives Time without seconds, "[h]:mm:ss" gives Duration in hours, and "0.00" stays Plain.
NumberFormat classify_format_code(std::string_view code) {
  bool in_quote = false, in_bracket = false;
  bool date = false, month = false, hour = false, second = false, ampm = false;
  std::optional<char> duration;
  std::string bracket;
  for (size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (in_quote) {
      in_quote = c != '"';
      continue;
    }
    if (in_bracket) {
      if (c == ']') {
        in_bracket = false;
        const std::string b = ascii_lower(bracket);
        // Only a run of one or two equal letters h, m or s counts as a duration, such as [h] or
        // [mm]. A colour like [Red] is ignored, and the first matching bracket wins.
        if (!duration && !b.empty() && b.find_first_not_of(b[0]) == std::string::npos &&
            (b[0] == 'h' || b[0] == 'm' || b[0] == 's') && b.size() <= 2) {
          duration = b[0];
        }
      } else {
        bracket.push_back(c);
      }
      continue;
    }
    if (c == '"') {
      in_quote = true;
    } else if (c == '[') {
      in_bracket = true;
      bracket.clear();
    } else if (c == '\\' || c == '_' || c == '*') {
      // The character after one of these three is literal, padding or fill, so it is skipped; a
      // "d" or "m" there says nothing about dates.
      ++i;
    } else if (c == ';') {
      break;  // the first section decides
    } else {
      const char l = ascii_lower(c);
      if (l == 'a' && (code.substr(i, 5) == "AM/PM" || code.substr(i, 5) == "am/pm" || code.substr(i, 3) == "A/P" ||
                       code.substr(i, 3) == "a/p")) {
        ampm = true;
        // Jumps to the marker's last character and the loop steps past it, so the M in "AM/PM" is
        // not taken for a month or minute.
        i += code.substr(i, 5) == "AM/PM" || code.substr(i, 5) == "am/pm" ? 4 : 2;
      } else if (l == 'd' || l == 'y') {
        date = true;
      } else if (l == 'm') {
        month = true;
      } else if (l == 'h') {
        hour = true;
      } else if (l == 's') {
        second = true;
      }
    }
  }
  NumberFormat out;
  // The order decides mixed codes. A bracketed unit beats everything, and a day or year beats
  // hours, so "yyyy-mm-dd hh:mm" is a Date whose time format_date adds. A lone "m" is a month only
  // without hours or seconds: "mmm" is a Date, "mm:ss" a Time.
  if (duration) {
    out.kind = NumberKind::Duration;
    out.unit = *duration;
    out.seconds = second || *duration == 's';
  } else if (date || (month && !hour && !second)) {
    out.kind = NumberKind::Date;
  } else if (hour || second) {
    // "m" next to hours or seconds is minutes.
    out.kind = NumberKind::Time;
    out.seconds = second;
    out.ampm = ampm;
  }
  return out;
}

// Formats known by number alone, which the workbook need not spell out. load_shared asks here only
// when the workbook defines no code of its own for the id.
NumberFormat builtin_format(uint32_t id) {
  switch (id) {
    case 18: return {NumberKind::Time, false, true};  // h:mm AM/PM
    case 19: return {NumberKind::Time, true, true};   // h:mm:ss AM/PM
    case 20: return {NumberKind::Time, false};        // h:mm
    case 21:                                          // h:mm:ss
    case 45:                                          // mm:ss
    case 47: return {NumberKind::Time, true};         // mmss.0
    case 46: return {NumberKind::Duration, true};     // [h]:mm:ss
    default: break;
  }
  // The switch must come first, because 14 to 22 also covers the times 18 to 21; only 14 to 17 and
  // 22 of that range get here as dates. Any other id is a plain number.
  if ((id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 50 && id <= 58)) return {NumberKind::Date};
  return {};
}

// The time of day of a serial (its fraction of a day), to the second.
std::string format_time(double serial, const NumberFormat& format) {
  // The remainder is needed because rounding can reach a full day: a fraction of 0.999999 gives
  // 86400 seconds, which wraps to 00:00:00.
  int64_t seconds = std::llround((serial - std::floor(serial)) * 86'400.0) % 86'400;
  const int64_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
  if (format.ampm) {
    // Hours 0 and 12 both show as 12, so 0.75 of a day reads "6:00:00 PM" and 0 reads "12:00:00
    // AM".
    const int64_t twelve = h % 12 == 0 ? 12 : h % 12;
    const char* half = h < 12 ? "AM" : "PM";
    return format.seconds ? fmt::format("{}:{:02}:{:02} {}", twelve, m, s, half)
                          : fmt::format("{}:{:02} {}", twelve, m, half);
  }
  return format.seconds ? fmt::format("{:02}:{:02}:{:02}", h, m, s) : fmt::format("{:02}:{:02}", h, m);
}

// A length of time in days as a duration format shows it: the bracketed unit counts past its
// usual bound ("[h]:mm:ss" of 1.5 days: "36:00:00").
std::string format_duration(double days, const NumberFormat& format) {
  // Up to 1e12 days the count of seconds is at most 8.64e16, which fits an int64_t. Larger,
  // infinite or NaN values are shown as plain numbers instead.
  if (!std::isfinite(days) || std::fabs(days) > 1e12) return format_number(days);
  int64_t total = std::llround(days * 86'400.0);
  // The sign is taken off first so that the divisions below work on a positive total: -0.5 days
  // gives "-12:00:00", not a minus in each field.
  const char* sign = total < 0 ? "-" : "";
  total = total < 0 ? -total : total;
  // For 1.5 days the unit 's' gives "129600" and 'm' gives "2160:00"; the 'm' form shows seconds
  // whatever `seconds` says.
  if (format.unit == 's') return fmt::format("{}{}", sign, total);
  if (format.unit == 'm') return fmt::format("{}{}:{:02}", sign, total / 60, total % 60);
  return format.seconds ? fmt::format("{}{}:{:02}:{:02}", sign, total / 3600, total / 60 % 60, total % 60)
                        : fmt::format("{}{}:{:02}", sign, total / 3600, total / 60 % 60);
}

// Accepts only a whole string of decimal digits that fits 32 bits. Null, empty, signed, padded or
// overflowing text gives nullopt, which lets callers pass the result of attribute() unchecked.
std::optional<uint32_t> to_u32(const char* text) {
  if (!text) return std::nullopt;
  const std::string_view s(text);
  uint32_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The text of a shared-string item or inline string: its t runs, leaving out phonetic runs.
std::string string_item(const pugi::xml_node& item) {
  std::string out;
  // Depth counters, because the walk reports entering and leaving instead of recursing. Text
  // counts only inside a "t" and outside every "rPh": a run "a" followed by a phonetic run "b"
  // gives "a".
  size_t text_depth = 0, phonetic_depth = 0;
  walk(
      item,
      [&](const pugi::xml_node& node, bool empty) {
        if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
          if (text_depth > 0 && phonetic_depth == 0) out += node.value();
        } else if (node.type() == pugi::node_element && !empty) {
          const std::string_view name = local_name(node.name());
          if (name == "t") ++text_depth;
          if (name == "rPh") ++phonetic_depth;
        }
        return true;
      },
      [&](const pugi::xml_node& node) {
        const std::string_view name = local_name(node.name());
        if (name == "t" && text_depth > 0) --text_depth;
        if (name == "rPh" && phonetic_depth > 0) --phonetic_depth;
      });
  return out;
}

// The first child element with this local name, or a null node. A null node has no children and
// tests false, so calls can be chained without checking each step.
pugi::xml_node child(const pugi::xml_node& node, std::string_view name) {
  for (const pugi::xml_node c : node.children()) {
    if (c.type() == pugi::node_element && local_name(c.name()) == name) return c;
  }
  return {};
}

// Joins only the text directly under the child, not that of nested elements. An absent child and
// an empty one both give "", so callers that must tell them apart test child() first.
std::string child_text(const pugi::xml_node& node, std::string_view name) {
  const pugi::xml_node c = child(node, name);
  std::string out;
  for (const pugi::xml_node t : c.children()) {
    if (t.type() == pugi::node_pcdata || t.type() == pugi::node_cdata) out += t.value();
  }
  return out;
}

// The shared-string table, one text after another in one buffer: a workbook of a million short
// strings costs their text and an offset each, not a string object each.
class SharedStrings {
 public:
  void add(std::string_view text) {
    text_.append(text);
    ends_.push_back(static_cast<uint32_t>(text_.size()));
  }
  size_t size() const { return ends_.size(); }
  // Text i runs from the end of the text before it to its own end. After adding "ab", "" and "cde"
  // the ends are 2, 2 and 5, so at(2) is bytes 2 to 5. The index must be below size(), and the
  // view holds only until the next add().
  std::string_view at(size_t i) const {
    const size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(text_).substr(begin, ends_[i] - begin);
  }

 private:
  std::string text_;
  // Where each text ends in `text_`. That size limit is what lets 32-bit offsets suffice.
  std::vector<uint32_t> ends_;  // a part is at most 64 MiB
};

class Workbook {
 public:
  // Reads only the sheet list, the date system and the sheet targets; cells, shared strings and
  // styles wait for read_sheet. `bytes` must outlive the Workbook, as the archive reads from them.
  explicit Workbook(std::string_view bytes) : archive_(open(bytes)) {
    std::string xml = archive_.read_entry("xl/workbook.xml");
    const pugi::xml_document doc = parse_part(xml, "Failed to open spreadsheet: ");
    const pugi::xml_node book = doc.document_element();
    if (const pugi::xml_node pr = child(book, "workbookPr")) {
      const char* v = attribute(pr, "date1904");
      date1904_ = v && (std::string_view(v) == "1" || std::string_view(v) == "true");
    }
    const std::map<std::string, std::string> targets = relationships();
    for (const pugi::xml_node sheet : child(book, "sheets").children()) {
      if (sheet.type() != pugi::node_element || local_name(sheet.name()) != "sheet") continue;
      const char* name = attribute(sheet, "name");
      const char* id = attribute(sheet, "id");
      std::string part;
      if (id) {
        if (const auto t = targets.find(id); t != targets.end()) part = t->second;
      }
      // Both vectors grow together, so one index serves name and part. A sheet whose relationship
      // is absent is still listed, with an empty part, and fails only when it is the one read.
      names_.emplace_back(name ? name : "");
      parts_.push_back(std::move(part));
    }
  }

  const std::vector<std::string>& names() const { return names_; }

  // Every cell counts for the used area; only those inside `keep` (first row, first column, last
  // row, last column), when given, are stored: a preview of a large sheet holds 20 rows, not all.
  // The sheet's text streams through a row at a time, so memory follows the window, not the sheet.
  Sheet read_sheet(size_t index, bool formulas, const std::optional<std::array<uint32_t, 4>>& keep) {
    // `index` must lie within names(); read_xlsx takes it from there.
    if (parts_[index].empty()) throw OfficeError("the workbook names no part for this sheet");
    // Must run before any cell is visited: without the tables a shared-string cell would count as
    // having no value and a date would print as its serial number.
    load_shared();
    Sheet sheet;
    uint32_t next_row = 0;
    const auto visit_row = [&](const pugi::xml_node& row) {
      uint32_t r = next_row;
      // An "r" attribute gives the 1-based row number. Without a usable one the row follows the
      // row before it.
      if (const auto n = to_u32(attribute(row, "r")); n && *n >= 1) r = *n - 1;
      uint32_t next_col = 0;
      for (const pugi::xml_node c : row.children()) {
        if (c.type() != pugi::node_element || local_name(c.name()) != "c") continue;
        uint32_t col = next_col;
        // A cell's own reference overrides both the row and the counted column. A malformed one is
        // ignored and the cell takes the next position: after B2, a cell without a reference lands
        // in C2.
        if (const char* ref = attribute(c, "r")) {
          std::string upper(ref);
          try {
            const auto [rr, cc] = parse_cell_ref(upper);
            r = rr;
            col = cc;
          } catch (const OfficeError&) {
          }
        }
        next_col = col + 1;
        const bool kept = !keep || (r >= (*keep)[0] && col >= (*keep)[1] && r <= (*keep)[2] && col <= (*keep)[3]);
        Cell cell;
        // Outside the window only the presence of a value matters, so the text is not built.
        // has_value and cell_value must agree, or the used area would change with the window asked
        // for.
        if (kept) {
          cell.has_value = cell_value(c, cell.text);
          if (formulas) cell.formula = child_text(c, "f");
        } else {
          cell.has_value = has_value(c);
        }
        if (cell.has_value) {
          if (sheet.empty) {
            sheet.first_row = sheet.last_row = r;
            sheet.first_col = sheet.last_col = col;
            sheet.empty = false;
          }
          sheet.first_row = std::min(sheet.first_row, r);
          sheet.last_row = std::max(sheet.last_row, r);
          sheet.first_col = std::min(sheet.first_col, col);
          sheet.last_col = std::max(sheet.last_col, col);
        }
        // A formula without a value is stored so that it can be shown, but it does not widen the
        // used area.
        if (kept && (cell.has_value || !cell.formula.empty())) sheet.cells[{r, col}] = std::move(cell);
      }
      next_row = r + 1;
    };
    stream_part(parts_[index], {"sheetData", "row"}, visit_row);
    return sheet;
  }

 private:
  static Archive open(std::string_view bytes) {
    try {
      return Archive::open_checked(bytes);
    } catch (const OfficeError&) {
      throw;
    }
  }

  // Maps relationship ids to archive entry names. A workbook without this part gives an empty map,
  // so its sheets end up with no part name.
  std::map<std::string, std::string> relationships() {
    std::map<std::string, std::string> out;
    if (!archive_.has_entry("xl/_rels/workbook.xml.rels")) return out;
    std::string xml = archive_.read_entry("xl/_rels/workbook.xml.rels");
    const pugi::xml_document doc = parse_part(xml, "Failed to open spreadsheet: ");
    for (const pugi::xml_node rel : doc.document_element().children()) {
      const char* id = attribute(rel, "Id");
      const char* target = attribute(rel, "Target");
      if (!id || !target) continue;
      std::string t(target);
      // A target with a leading slash counts from the archive root, others from xl/:
      // "worksheets/sheet1.xml" becomes "xl/worksheets/sheet1.xml".
      t = t.starts_with('/') ? t.substr(1) : "xl/" + t;
      out[id] = t;
    }
    return out;
  }

  void stream_part(const std::string& name, std::initializer_list<std::string_view> path,
                   const std::function<void(const pugi::xml_node&)>& visit) {
    EntryReader reader = archive_.open_entry(name);
    stream_elements([&](char* out, size_t size) { return reader.read(out, size); }, "", path, visit);
  }

  // Fills the shared strings and cell styles once per workbook. Either part may be absent:
  // shared-string cells then have no value, and numbers print plain.
  void load_shared() {
    if (shared_loaded_) return;
    shared_loaded_ = true;
    if (archive_.has_entry("xl/sharedStrings.xml")) {
      stream_part("xl/sharedStrings.xml", {"si"}, [&](const pugi::xml_node& si) { shared_.add(string_item(si)); });
    }
    if (archive_.has_entry("xl/styles.xml")) {
      std::string xml = archive_.read_entry("xl/styles.xml");
      // No prefix here, because read_xlsx puts "Failed to read sheet" in front of errors thrown
      // during read_sheet.
      const pugi::xml_document doc = parse_part(xml, "");
      std::map<uint32_t, NumberFormat> custom;
      for (const pugi::xml_node f : child(doc.document_element(), "numFmts").children()) {
        const auto id = to_u32(attribute(f, "numFmtId"));
        const char* code = attribute(f, "formatCode");
        if (id && code) custom[*id] = classify_format_code(code);
      }
      for (const pugi::xml_node xf : child(doc.document_element(), "cellXfs").children()) {
        if (xf.type() != pugi::node_element) continue;
        // Every element adds one style, even without a number format id, because a cell's "s"
        // attribute is a position in this list; skipping one would shift all later styles.
        const uint32_t id = to_u32(attribute(xf, "numFmtId")).value_or(0);
        const auto c = custom.find(id);
        // A code defined in the workbook takes precedence over the built-in meaning of the same
        // id.
        styles_.push_back(c != custom.end() ? c->second : builtin_format(id));
      }
    }
  }

  // The cell's text by its type; false for a cell without a value.
  // Whether cell_value would find a value, without making its text.
  bool has_value(const pugi::xml_node& c) const {
    const char* type_attr = attribute(c, "t");
    const std::string_view type = type_attr ? type_attr : "n";
    if (type == "inlineStr") return static_cast<bool>(child(c, "is"));
    if (!child(c, "v")) return false;
    const std::string v = child_text(c, "v");
    if (type == "s") {
      // An index that is not a number or lies past the table counts as no value, as in cell_value.
      const auto index = to_u32(v.c_str());
      return index && *index < shared_.size();
    }
    if (type == "str" || type == "e" || type == "d" || type == "b") return true;
    return !v.empty();  // a number, or text kept as written
  }

  bool cell_value(const pugi::xml_node& c, std::string& out) const {
    const char* type_attr = attribute(c, "t");
    const std::string_view type = type_attr ? type_attr : "n";
    if (type == "inlineStr") {
      const pugi::xml_node is = child(c, "is");
      if (!is) return false;
      out = string_item(is);
      return true;
    }
    if (!child(c, "v")) return false;
    const std::string v = child_text(c, "v");
    if (type == "s") {
      const auto index = to_u32(v.c_str());
      if (!index || *index >= shared_.size()) return false;
      // A cell shows at most 500 characters (sanitize_cell), which lie within the text's first
      // 4 × 501 bytes: a shared string of 60 MB named by 200 cells is kept once, in the table, and
      // each cell copies only what it can show.
      out = shared_.at(*index).substr(0, kSharedPrefixBytes);
      return true;
    }
    if (type == "str" || type == "e" || type == "d") {
      out = v;
      return true;
    }
    if (type == "b") {
      out = v == "1" || v == "true" ? "true" : "false";
      return true;
    }
    double number = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), number);
    // Text counts as a number only when it is consumed to the end; "12 kg" is kept as written. An
    // empty value fails to parse too and reports no value.
    if (ec != std::errc() || end != v.data() + v.size()) {
      out = v;
      return !v.empty();
    }
    // A missing style means the first one; an index past the list means a plain number.
    const uint32_t style = to_u32(attribute(c, "s")).value_or(0);
    const NumberFormat format = style < styles_.size() ? styles_[style] : NumberFormat{};
    // Negative numbers in a date or time format fall through to format_number; only durations have
    // a signed form.
    if (format.kind == NumberKind::Date && number >= 0) {
      out = format_date(number, date1904_);
    } else if (format.kind == NumberKind::Time && number >= 0) {
      out = format_time(number, format);
    } else if (format.kind == NumberKind::Duration) {
      out = format_duration(number, format);
    } else {
      out = format_number(number);
    }
    return true;
  }

  Archive archive_;
  bool date1904_ = false;
  std::vector<std::string> names_;
  std::vector<std::string> parts_;
  bool shared_loaded_ = false;
  SharedStrings shared_;
  std::vector<NumberFormat> styles_;
};

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
  return out;
}

std::string column_letters(uint32_t column) {
  std::string letters;
  uint64_t c = column;
  for (;;) {
    letters.insert(letters.begin(), static_cast<char>('A' + c % 26));
    if (c < 26) break;
    // The minus one is there because letters have no zero digit: 25 is "Z", 26 is "AA", 701 is
    // "ZZ" and 702 is "AAA".
    c = c / 26 - 1;
  }
  return letters;
}

}  // namespace

// Returns the row first, then the column, both 0-based: "B3" gives {2, 1}. Lower case is accepted,
// and so is a single "+" before the row.
std::pair<uint32_t, uint32_t> parse_cell_ref(std::string_view ref) {
  size_t split = 0;
  while (split < ref.size() && std::isalpha(static_cast<unsigned char>(ref[split]))) ++split;
  const std::string_view letters = ref.substr(0, split), rest = ref.substr(split);
  if (letters.empty() || rest.empty()) {
    throw OfficeError(fmt::format("Invalid cell reference \"{}\"; expected A1 style (e.g. A1:F40).", ref));
  }
  uint64_t column = 0;
  for (const char c : letters) {
    const char u = ascii_upper(c);
    // Base 26 with A as 1: "AB" is 1 × 26 + 2 = 28, returned as 27. Checking the limit after each
    // letter keeps a long run of letters from overflowing the 64-bit sum.
    column = column * 26 + static_cast<uint64_t>(u - 64);
    if (column > UINT32_MAX) throw OfficeError(fmt::format("Column in \"{}\" is out of range.", ref));
  }
  std::string_view digits = rest;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  uint32_t row = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), row);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos || ec != std::errc() ||
      end != digits.data() + digits.size()) {
    throw OfficeError(fmt::format("Invalid row number in \"{}\".", ref));
  }
  if (row == 0) throw OfficeError(fmt::format("\"{}\" uses a 0 row; rows start at 1.", ref));
  if (column < 1 || column > kMaxColumns || row > kMaxRows) {
    throw OfficeError(fmt::format("\"{}\" is outside the Excel sheet bounds.", ref));
  }
  return {row - 1, static_cast<uint32_t>(column - 1)};
}

std::string cell_ref(uint32_t row, uint32_t column) {
  // Widened before adding one, so the largest 32-bit row does not wrap to 0.
  return column_letters(column) + std::to_string(static_cast<uint64_t>(row) + 1);
}

// Keeps a cell on one line and in one column of the tab-separated output: tabs and line breaks
// become spaces, and text past 500 characters is cut and marked with an ellipsis.
std::string sanitize_cell(std::string_view text) {
  const size_t kept = utf8::char_offset(text, 500);
  std::string out(text.substr(0, kept));
  std::replace_if(
      out.begin(), out.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
  if (kept < text.size()) out += "\u2026";
  return out;
}

std::string read_xlsx(std::string_view bytes, const std::optional<std::string>& sheet_name,
                      const std::optional<std::string>& range, bool formulas) {
  // Stands outside the try block, so a failed container check reaches the caller without the
  // "Failed to open spreadsheet" prefix.
  validate_container(bytes);
  std::optional<Workbook> book;
  try {
    book.emplace(bytes);
  } catch (const OfficeError& e) {
    // Errors from parsing the workbook part already carry the prefix; the test keeps it from
    // appearing twice.
    const std::string message = e.what();
    throw OfficeError(message.starts_with("Failed to open spreadsheet: ") ? message
                                                                          : "Failed to open spreadsheet: " + message);
  }
  const std::vector<std::string>& names = book->names();
  if (names.empty()) return "[XLSX] No worksheets.";
  size_t index = 0;
  if (sheet_name) {
    // The match is exact, including case, and the first of several equal names wins. Without a
    // name the first sheet is read.
    const auto it = std::find(names.begin(), names.end(), *sheet_name);
    if (it == names.end())
      throw OfficeError(fmt::format("Sheet \"{}\" not found. Sheets: {}", *sheet_name, join(names)));
    index = static_cast<size_t>(it - names.begin());
  }
  const std::string& chosen = names[index];
  const bool preview = !sheet_name && !range;
  // The window asked for, before the used area narrows it.
  const auto window = [&]() -> std::array<uint32_t, 4> {
    uint32_t r0 = 0, c0 = 0, r1, c1;
    if (range) {
      const std::string text = ascii_upper(trim(*range));
      const size_t colon = text.find(':');
      // A single reference stands for both corners, so "B3" is a window of one cell, while
      // "a1:f40" becomes {0, 0, 39, 5}.
      const std::string first = colon == std::string::npos ? text : text.substr(0, colon);
      const std::string last = colon == std::string::npos ? text : text.substr(colon + 1);
      std::tie(r0, c0) = parse_cell_ref(first);
      std::tie(r1, c1) = parse_cell_ref(last);
      if (r1 < r0 || c1 < c0)
        throw OfficeError(fmt::format("Range \"{}\" ends before it starts; use the form A1:F40.", text));
    } else {
      // Inclusive 0-based ends: 20 rows for a preview, 200 once a sheet is named, and columns A to
      // Z in both cases.
      r1 = preview ? 19 : 199;
      c1 = 25;
    }
    return {r0, c0, r1, c1};
  };
  std::optional<std::array<uint32_t, 4>> keep;
  try {
    keep = window();
    // A range past the window limit is refused below; until then its cells are only counted, not
    // stored (A1:XFD1048576 would otherwise hold the whole sheet).
    const auto [k0, kc0, k1, kc1] = *keep;
    // The first row lies past the last, so no cell matches and none is stored, while read_sheet
    // still scans the whole sheet. A1:CV200 is the largest window from A1 that passes; A1:A201
    // does not.
    if (uint64_t{k1} - k0 + 1 > kWindowRows || uint64_t{kc1} - kc0 + 1 > kWindowColumns) keep = {{1, 1, 0, 0}};
  } catch (const OfficeError&) {
    // A bad range is reported below, after any failure of the sheet itself.
  }
  Sheet sheet;
  try {
    sheet = book->read_sheet(index, formulas, keep);
  } catch (const OfficeError& e) {
    throw OfficeError(fmt::format("Failed to read sheet \"{}\": {}", chosen, e.what()));
  }
  // Evaluated again outside a try block, so a malformed range now throws its own message.
  auto [r0, c0, r1, c1] = window();
  const uint64_t rows = uint64_t{r1} - r0 + 1, cols = uint64_t{c1} - c0 + 1;
  if (rows > kWindowRows || cols > kWindowColumns) {
    throw OfficeError(fmt::format("Requested range is {} rows × {} columns; the limit is {} × {}. Narrow the range.",
                                  rows, cols, kWindowRows, kWindowColumns));
  }
  const std::string sheet_list = join(names);
  // Only a default window shrinks to the used area; an explicit range is printed in full, blanks
  // included. Just the far end moves: with C5:D8 in use, the window is A1:D8.
  if (!range) {
    if (sheet.empty)
      return fmt::format("[XLSX: {} sheets: {}]\n\nSheet \"{}\": empty.", names.size(), sheet_list, chosen);
    r1 = std::min(r1, sheet.last_row);
    c1 = std::min(c1, sheet.last_col);
  }
  const std::string used = sheet.empty ? "empty"
                                       : fmt::format("{}:{}", cell_ref(sheet.first_row, sheet.first_col),
                                                     cell_ref(sheet.last_row, sheet.last_col));
  std::string out = fmt::format("[XLSX: {} sheets: {}]\n\n--- Sheet \"{}\": {}:{}, used {} ---\n", names.size(),
                                sheet_list, chosen, cell_ref(r0, c0), cell_ref(r1, c1), used);
  if (preview) out += "(preview only; pass \"sheet\" to choose a sheet and \"range\" to page)\n";
  if (formulas) out += "(formulas shown where present)\n";
  out += '\n';
  out += "row";
  // The inclusive loops cannot wrap, since parse_cell_ref holds columns and rows to the sheet
  // bounds.
  for (uint32_t c = c0; c <= c1; ++c) out += '\t' + column_letters(c);
  out += '\n';
  for (uint32_t r = r0; r <= r1; ++r) {
    out += std::to_string(uint64_t{r} + 1);
    for (uint32_t c = c0; c <= c1; ++c) {
      // The tab goes out before the lookup, so a missing cell still takes up its field and later
      // columns stay aligned.
      out += '\t';
      const auto it = sheet.cells.find({r, c});
      if (it == sheet.cells.end()) continue;
      // A formula replaces the value only when formulas were asked for. The "=" is added before
      // the cut, so it counts toward the 500 characters.
      out += sanitize_cell(formulas && !it->second.formula.empty() ? "=" + it->second.formula : it->second.text);
    }
    out += '\n';
  }
  return out;
}

}  // namespace lumadrift::agent::office
