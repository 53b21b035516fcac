#include "agent-core/src/documents/office/xml_stream.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "agent-core/src/documents/office/container.h"
#include "agent-core/src/documents/office/office.h"
#include "platform/base/utf8.h"

namespace lumadrift::agent::office {
namespace {

constexpr size_t kChunkBytes = size_t{64} * 1024;
constexpr uint64_t kNoNul = std::numeric_limits<uint64_t>::max();
constexpr int kEnd = -1;

// pugixml's character classes: names start with a letter, "_", ":" or any byte of a multi-byte
// UTF-8 sequence, and go on with those, digits, "-" and ".".
bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_name_start(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
}
bool is_name(int c) { return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

std::string_view local_part(std::string_view name) {
  const size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

class Streamer {
 public:
  Streamer(const ChunkReader& read, std::string_view error_prefix, std::initializer_list<std::string_view> path,
           const std::function<void(const pugi::xml_node&)>& visit)
      : read_(read), prefix_(error_prefix), path_(path), used_(path.size(), false), visit_(&visit) {}
  Streamer(const ChunkReader& read, std::string_view error_prefix, XmlEvents& events)
      : read_(read), prefix_(error_prefix), events_(&events) {}

  void run() {
    lex();
    // Whatever stopped the parse, the rest is read: the reader's failures and a later DOCTYPE
    // come before a structural failure.
    while (!eof_) {
      buf_.clear();
      pos_ = 0;
      fill();
    }
    if (doctype_) throw OfficeError(kDoctypeRefused);
    if (too_deep_) {
      throw OfficeError(fmt::format("{}elements nest deeper than {} levels", prefix_, kMaxXmlDepth));
    }
    if (too_many_) {
      throw OfficeError(fmt::format("{}an element holds more than {} elements and attributes", prefix_, kMaxTreeNodes));
    }
    if (failure_) {
      pugi::xml_parse_result result;
      result.status = failure_->status;
      result.offset = static_cast<ptrdiff_t>(failure_->offset);
      throw OfficeError(fmt::format("{}{} at offset {}", prefix_, result.description(), result.offset));
    }
  }

 private:
  struct Failure {
    pugi::xml_parse_status status;
    uint64_t offset;
  };

  // --- the text, piece by piece

  // Appends the next piece; false at the end. Looks for DOCTYPE (also across the seam with the
  // piece before) and for the first NUL byte.
  bool fill() {
    if (eof_) return false;
    // Read apart and appended: growing the text by a whole chunk before every read cleared 64 KiB
    // however little the reader handed back, so a reader of short pieces cost 64 KiB per piece.
    if (!piece_) piece_.reset(new char[kChunkBytes]);
    const size_t got = read_(piece_.get(), kChunkBytes);
    if (got == 0) {
      eof_ = true;
      return false;
    }
    const size_t old = buf_.size();
    buf_.append(piece_.get(), got);
    const std::string_view piece(buf_.data() + old, got);
    last_byte_ = piece.back();
    std::string seam = tail_;
    seam.append(piece.substr(0, 8));
    if (has_doctype(seam) || has_doctype(piece)) doctype_ = true;
    // The last 8 bytes of the text so far (a piece of 8 or fewer is all inside `seam`).
    const std::string_view last = piece.size() > 8 ? piece : std::string_view(seam);
    tail_ = std::string(last.substr(last.size() - std::min<size_t>(8, last.size())));
    if (nul_ == kNoNul) {
      if (const size_t at = piece.find('\0'); at != std::string_view::npos) nul_ = base_ + old + at;
    }
    return true;
  }

  static bool has_doctype(std::string_view text) {
    return text.find("<!DOCTYPE") != std::string_view::npos || text.find("<!doctype") != std::string_view::npos;
  }

  // Drops the bytes before the current token that no open element needs. Only called between
  // tokens, so the indices a token scan holds stay valid.
  void compact() {
    const size_t keep = fragment_ ? static_cast<size_t>(fragment_start_ - base_) : pos_;
    if (keep == 0 || keep < buf_.size() / 2) return;
    buf_.erase(0, keep);
    base_ += keep;
    pos_ -= keep;
  }

  // The byte at index i, kEnd past the end of the text; a NUL byte ends the text for the parser.
  int at(size_t i) {
    while (i >= buf_.size()) {
      if (!fill()) return kEnd;
    }
    if (base_ + i >= nul_) return kEnd;
    return static_cast<unsigned char>(buf_[i]);
  }

  // Whether the tag being read ends at index i as the tree parser sees it: it reads the text's last
  // byte apart and accepts the end of the text where it wants a ">" when that last byte is one.
  // With a NUL byte before it that end comes early: "<o/\0>" is one empty element.
  bool nul_closes_tag(size_t i) {
    if (nul_ == kNoNul || base_ + i != nul_) return false;
    // Nothing past the NUL byte is parsed: the rest is read only for its last byte.
    const size_t keep = static_cast<size_t>(nul_ - base_) + 1;
    while (fill()) {
      if (buf_.size() > keep) buf_.resize(keep);
    }
    return last_byte_ == '>';
  }

  // The index of `what` at or after `from`, npos when the text ends first.
  size_t find(size_t from, std::string_view what) {
    for (;;) {
      const size_t found = buf_.find(what, from);
      if (found != std::string::npos) return base_ + found + what.size() > nul_ ? std::string::npos : found;
      if (buf_.size() >= what.size()) from = std::max(from, buf_.size() - what.size() + 1);
      if (!fill()) return std::string::npos;
    }
  }

  // --- the markup

  bool fail(pugi::xml_parse_status status, size_t index) {
    failure_ = Failure{status, base_ + index};
    return false;
  }

  void lex() {
    if (at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) pos_ = 3;
    while (!doctype_) {
      compact();
      size_t lt = buf_.find('<', pos_);
      while (lt == std::string::npos) {
        size_t from = buf_.size();
        if (!events_) {
          // The text between elements is not needed: it is dropped as it goes by.
          pos_ = buf_.size();
          compact();
          from = pos_;
        }
        if (!fill()) break;
        lt = buf_.find('<', from);
      }
      if (lt == std::string::npos || base_ + lt >= nul_) {
        finish();
        return;
      }
      if (events_ && lt > pos_ && !stack_ends_.empty()) {
        events_->text(decode(std::string_view(buf_).substr(pos_, lt - pos_), false));
      }
      pos_ = lt;
      if (!markup()) return;
    }
  }

  // The end of the text (or a NUL byte) outside markup.
  void finish() {
    if (!stack_ends_.empty()) {
      fail(pugi::status_end_element_mismatch, nul_ == kNoNul ? buf_.size() : static_cast<size_t>(nul_ - base_));
    } else if (!root_seen_) {
      fail(pugi::status_no_document_element, 0);
    }
  }

  // One markup item at pos_ ("<"); false when the parse stops.
  bool markup() {
    const int c = at(pos_ + 1);
    if (c == '!') return exclamation();
    if (c == '?') return instruction();
    if (c == '/') return end_tag();
    if (is_name_start(c)) return start_tag();
    return fail(pugi::status_unrecognized_tag, pos_ + 1);
  }

  bool exclamation() {
    const size_t s = pos_ + 2;
    if (at(s) == '-') {
      if (at(s + 1) != '-') return fail(pugi::status_bad_comment, s + 1);
      const size_t end = find(s + 2, "-->");
      if (end == std::string::npos) return fail(pugi::status_bad_comment, buf_.size());
      pos_ = end + 3;
      return true;
    }
    if (at(s) == '[') {
      constexpr std::string_view kCdata = "CDATA[";
      for (size_t i = 0; i < kCdata.size(); ++i) {
        if (at(s + 1 + i) != kCdata[i]) return fail(pugi::status_bad_cdata, s);
      }
      const size_t end = find(s + 1 + kCdata.size(), "]]>");
      if (end == std::string::npos) return fail(pugi::status_bad_cdata, buf_.size());
      if (events_ && !stack_ends_.empty()) {
        const size_t from = s + 1 + kCdata.size();
        events_->text(normalize_eol(std::string_view(buf_).substr(from, end - from)));
      }
      pos_ = end + 3;
      return true;
    }
    // A DOCTYPE was refused as text before it got here.
    return fail(pugi::status_unrecognized_tag, s);
  }

  bool instruction() {
    size_t s = pos_ + 2;
    if (!is_name_start(at(s))) return fail(pugi::status_bad_pi, s);
    while (is_name(at(s))) ++s;
    if (at(s) == kEnd) return fail(pugi::status_bad_pi, s);
    const size_t end = find(s, "?>");
    if (end == std::string::npos) return fail(pugi::status_bad_pi, buf_.size());
    pos_ = end + 2;
    return true;
  }

  std::string_view top_name() const {
    const size_t begin = stack_ends_.size() > 1 ? stack_ends_[stack_ends_.size() - 2] : 0;
    return std::string_view(names_).substr(begin, stack_ends_.back() - begin);
  }

  bool end_tag() {
    const size_t mark = pos_ + 2;
    if (stack_ends_.empty()) return fail(pugi::status_end_element_mismatch, mark);
    size_t s = mark;
    while (is_name(at(s))) ++s;
    if (std::string_view(buf_).substr(mark, s - mark) != top_name()) {
      return fail(pugi::status_end_element_mismatch, mark);
    }
    while (is_space(at(s))) ++s;
    if (at(s) == '>') {
      pos_ = s + 1;
    } else if (nul_closes_tag(s)) {
      pos_ = s;
    } else {
      return fail(pugi::status_bad_end_element, s);
    }
    close();
    return true;
  }

  bool start_tag() {
    const size_t name_begin = pos_ + 1;
    size_t s = name_begin;
    while (is_name(at(s))) ++s;
    const size_t name_end = s;
    bool empty = false;
    attributes_.clear();
    // After "/": the ">" of an empty element.
    const auto empty_end = [&](size_t slash) {
      if (at(slash + 1) == '>') {
        s = slash + 2;
      } else if (nul_closes_tag(slash + 1)) {
        s = slash + 1;
      } else {
        return fail(pugi::status_bad_start_element, slash + 1);
      }
      empty = true;
      return true;
    };
    int c = at(s);
    if (c == '/') {
      if (!empty_end(s)) return false;
    } else if (c == '>') {
      s += 1;
    } else if (is_space(c)) {
      for (;;) {
        while (is_space(at(s))) ++s;
        c = at(s);
        if (is_name_start(c)) {
          const size_t attribute_begin = s;
          while (is_name(at(s))) ++s;
          const size_t attribute_end = s;
          while (is_space(at(s))) ++s;
          if (at(s) != '=') return fail(pugi::status_bad_attribute, s);
          ++s;
          while (is_space(at(s))) ++s;
          const int quote = at(s);
          if (quote != '"' && quote != '\'') return fail(pugi::status_bad_attribute, s);
          const size_t close_quote = find(s + 1, std::string_view(quote == '"' ? "\"" : "'"));
          if (close_quote == std::string::npos) return fail(pugi::status_bad_attribute, s + 1);
          if (events_) attributes_.push_back({attribute_begin, attribute_end, s + 1, close_quote});
          s = close_quote + 1;
          if (is_name_start(at(s))) return fail(pugi::status_bad_attribute, s);
        } else if (c == '/') {
          if (!empty_end(s)) return false;
          break;
        } else if (c == '>') {
          s += 1;
          break;
        } else if (nul_closes_tag(s)) {
          break;
        } else {
          return fail(pugi::status_bad_start_element, s);
        }
      }
    } else if (!nul_closes_tag(s)) {
      return fail(pugi::status_bad_start_element, s);
    }
    const std::string_view name = std::string_view(buf_).substr(name_begin, name_end - name_begin);
    const size_t tag_begin = pos_;
    pos_ = s;
    return open(name, tag_begin, empty);
  }

  // --- events

  // Character references and the five predefined entities resolved, line ends made "\n" and, in
  // attribute values, white space made blanks, as the tree parser does; any other "&" stays.
  static std::string decode(std::string_view raw, bool attribute) {
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
      const char c = raw[i];
      if (c == '\r') {
        if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
        out += attribute ? ' ' : '\n';
      } else if (attribute && (c == '\n' || c == '\t')) {
        out += ' ';
      } else if (c == '&') {
        i += reference(raw.substr(i), out) - 1;
      } else {
        out += c;
      }
    }
    return out;
  }

  static std::string normalize_eol(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '\r') {
        if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
        out += '\n';
      } else {
        out += raw[i];
      }
    }
    return out;
  }

  // The reference at the start of `raw` ("&..."): what it stands for appended, and how many bytes it
  // took (1 when it is kept as written).
  static size_t reference(std::string_view raw, std::string& out) {
    static constexpr std::pair<std::string_view, char> kNamed[] = {
        {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
    for (const auto& [entity, ch] : kNamed) {
      if (raw.starts_with(entity)) {
        out += ch;
        return entity.size();
      }
    }
    if (raw.size() < 4 || raw[1] != '#') {
      out += '&';
      return 1;
    }
    const bool hex = raw[2] == 'x';
    uint32_t code = 0;
    size_t i = hex ? 3 : 2;
    const size_t digits_begin = i;
    for (; i < raw.size() && raw[i] != ';'; ++i) {
      const char d = raw[i];
      int v = -1;
      if (d >= '0' && d <= '9') v = d - '0';
      if (hex && d >= 'a' && d <= 'f') v = d - 'a' + 10;
      if (hex && d >= 'A' && d <= 'F') v = d - 'A' + 10;
      if (v < 0 || code > 0x10FFFF) {
        code = 0x110000;
        break;
      }
      code = code * (hex ? 16 : 10) + static_cast<uint32_t>(v);
    }
    if (i >= raw.size() || raw[i] != ';' || i == digits_begin || code == 0 || code > 0x10FFFF) {
      out += '&';
      return 1;
    }
    append_utf8(out, code);  // a surrogate, which has no encoding, as U+FFFD
    return i + 1;
  }

  void start_event(std::string_view name, bool empty) {
    start_attributes_.clear();
    for (const AttributeSpan& a : attributes_) {
      start_attributes_.push_back(
          {std::string(std::string_view(buf_).substr(a.name_begin, a.name_end - a.name_begin)),
           decode(std::string_view(buf_).substr(a.value_begin, a.value_end - a.value_begin), true)});
    }
    events_->start(name, start_attributes_, empty);
  }

  // --- the elements

  // An element's start tag, from tag_begin to pos_, at the depth the stack has now.
  bool open(std::string_view name, size_t tag_begin, bool empty) {
    const size_t depth = stack_ends_.size();
    if (events_) {
      root_seen_ = true;
      if (!empty && depth + 1 > kMaxXmlDepth) {
        too_deep_ = true;
        return false;
      }
      start_event(name, empty);
      if (!empty) {
        names_.append(name);
        stack_ends_.push_back(names_.size());
      }
      return true;
    }
    bool leaf = false;
    if (depth == 0) {
      if (!root_seen_) {
        root_seen_ = true;
        active_ = 1;
      }
    } else if (depth == active_ && !fragment_) {
      const size_t level = active_ - 1;
      if (level + 1 < path_.size()) {
        if (!used_[level] && local_part(name) == path_[level]) {
          used_[level] = true;
          active_ = depth + 1;
        }
      } else if (local_part(name) == path_[level]) {
        leaf = true;
      }
    }
    if (leaf) {
      fragment_ = true;
      fragment_start_ = base_ + tag_begin;
      fragment_depth_ = depth;
    }
    if (empty) {
      if (active_ == depth + 1) active_ = depth;
      return leaf ? visit() : true;
    }
    if (depth + 1 > kMaxXmlDepth) {
      too_deep_ = true;
      return false;
    }
    names_.append(name);
    stack_ends_.push_back(names_.size());
    return true;
  }

  bool close() {
    if (events_) events_->end(top_name());
    stack_ends_.pop_back();
    names_.resize(stack_ends_.empty() ? 0 : stack_ends_.back());
    const size_t depth = stack_ends_.size();
    if (active_ == depth + 1) active_ = depth;
    return fragment_ && depth == fragment_depth_ ? visit() : true;
  }

  // The element that ends at pos_, parsed on its own (in place: its bytes are not read again).
  bool visit() {
    fragment_ = false;
    const size_t begin = static_cast<size_t>(fragment_start_ - base_);
    // An element the NUL byte closed (see nul_closes_tag) gets the ">" its own text lacks; nothing
    // after the NUL byte is read again.
    if (base_ + pos_ == nul_) buf_[pos_++] = '>';
    // One element is one tree: it is held to the node bound of a part read whole (a row of a
    // million empty cells would otherwise cost a gigabyte).
    const std::string_view text = std::string_view(buf_).substr(begin, pos_ - begin);
    if (static_cast<size_t>(std::count(text.begin(), text.end(), '<') + std::count(text.begin(), text.end(), '=')) >
        kMaxTreeNodes) {
      too_many_ = true;
      return false;
    }
    const pugi::xml_parse_result result =
        doc_.load_buffer_inplace(buf_.data() + begin, pos_ - begin, pugi::parse_default | pugi::parse_ws_pcdata,
                                 pugi::encoding_utf8);
    if (!result) return fail(result.status, begin + static_cast<size_t>(result.offset));
    (*visit_)(doc_.document_element());
    return true;
  }

  const ChunkReader& read_;
  std::string_view prefix_;
  std::vector<std::string_view> path_;
  std::vector<bool> used_;  // whether path level i has had its first match
  const std::function<void(const pugi::xml_node&)>* visit_ = nullptr;
  XmlEvents* events_ = nullptr;
  // The attributes of the start tag just read, as places in buf_.
  struct AttributeSpan {
    size_t name_begin, name_end, value_begin, value_end;
  };
  std::vector<AttributeSpan> attributes_;
  std::vector<XmlAttribute> start_attributes_;
  char last_byte_ = 0;

  std::string buf_;                // bytes [base_, base_ + buf_.size()) of the text
  std::unique_ptr<char[]> piece_;  // where the reader puts the next piece
  uint64_t base_ = 0;
  size_t pos_ = 0;
  bool eof_ = false;
  std::string tail_;  // the last bytes read, for a DOCTYPE across two pieces
  uint64_t nul_ = kNoNul;
  bool doctype_ = false;
  bool too_deep_ = false;
  bool too_many_ = false;
  std::optional<Failure> failure_;

  // The open elements' names, end to end.
  std::string names_;
  std::vector<size_t> stack_ends_;
  bool root_seen_ = false;
  // The depth of the innermost open element on the path: 1 the document's first element.
  size_t active_ = 0;
  bool fragment_ = false;
  uint64_t fragment_start_ = 0;
  size_t fragment_depth_ = 0;
  pugi::xml_document doc_;
};

}  // namespace

void stream_elements(const ChunkReader& read, std::string_view error_prefix,
                     std::initializer_list<std::string_view> path,
                     const std::function<void(const pugi::xml_node&)>& visit) {
  Streamer(read, error_prefix, path, visit).run();
}

void stream_events(const ChunkReader& read, std::string_view error_prefix, XmlEvents& events) {
  Streamer(read, error_prefix, events).run();
}

}  // namespace lumadrift::agent::office
