/*
 * Turns the word list and the character model into one flat block of bytes, and reads such a block
 * in place. compile_dictionary parses both texts, builds a trie of the words and writes the tables
 * behind a header; WordDictionary::open checks the block and keeps pointers into it, so nothing is
 * parsed again. The lookups depend on orders set while compiling: children of a node and the
 * model's characters are ascending, because both are found by binary search. Writer and reader
 * share the header struct and the byte offsets within a node, which must change together.
 */
#include "app/src/text/word_dictionary.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>

#include "platform/base/ascii.h"
#include "platform/base/blake3.h"
#include "platform/base/error.h"
#include "platform/base/text_lines.h"
#include "platform/base/utf8.h"

namespace lumadrift::app::segmenter {
namespace {

// ---- the block's layout ----------------------------------------------------------------------
// A header, then the tables, each at an offset that is a multiple of 8. Native byte order: the
// block is a cache of this machine, compiled where it is used; the header's order mark says so.
//   nodes:        {char, first child, child count, word} as 4 × u32; node 0 is the root
//   weights:      f64 per word
//   emit chars:   u32 per character the model knows, ascending
//   emit weights: 4 × f64 per emit char (B, E, M, S)
constexpr char kMagic[8] = {'L', 'D', 'W', 'O', 'R', 'D', 'S', '\0'};
// open refuses a block with any other number, so raise this whenever the layout or the meaning of
// a table changes; otherwise old cached blocks would be read in the new way.
constexpr uint32_t kVersion = 1;
// Stored in native order, so a machine of the opposite byte order reads 0x04030201 and refuses the
// block.
constexpr uint32_t kOrderMark = 0x01020304;
// Can never be a real index: open limits the number of weights to UINT32_MAX, so the largest index
// is one less.
constexpr uint32_t kNoWord = UINT32_MAX;
constexpr size_t kDigestSize = 64;  // BLAKE3 as hex
constexpr size_t kNodeSize = 16;

// Copied byte for byte to the front of the block, so the order and types of the fields are part of
// the stored format.
struct Header {
  char magic[8];
  uint32_t version;
  uint32_t order_mark;
  uint64_t size;
  char stamp[kDigestSize];
  char digest[kDigestSize];  // of every byte after the header
  uint64_t node_offset;
  uint64_t node_count;
  uint64_t weight_offset;
  uint64_t weight_count;
  uint64_t emit_char_offset;
  uint64_t emit_weight_offset;
  uint64_t emit_count;
  double min_weight;
  double start[4];
  double transition[4][4];
};
// The first table starts right after the header, and open accepts only offsets that are multiples
// of 8.
static_assert(sizeof(Header) % 8 == 0);

template <typename T>
T load(const std::byte* at) {
  // Copying instead of casting the pointer means the bytes need no particular alignment.
  T value;
  std::memcpy(&value, at, sizeof(T));
  return value;
}

std::string digest_of(std::span<const std::byte> bytes) {
  return blake3_hex(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// ---- reading the source texts ------------------------------------------------------------------

// Pieces between any of `separators`; consecutive separators give empty pieces, a trailing one none.
std::vector<std::string_view> split(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of(separators, start);
    if (end == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      break;
    }
    pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

// The number at the start of `text` (after white space and a "+"), 0 when there is none: the usual
// reading of these files, but independent of the process's locale.
double leading_number(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  // from_chars does not accept a leading plus sign.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  // Reads as far as the number goes and ignores the rest, so "5\r" gives 5. A value out of range
  // counts as 0, like a missing one.
  auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  return result.ec == std::errc() ? value : 0.0;
}

bool decode_word(std::string_view text, std::u32string& out) {
  // Cleared before the check, so a failed decode leaves an empty word, which build_trie later
  // skips.
  out.clear();
  if (!utf8::is_valid(text)) return false;
  for (size_t i = 0; i < text.size();) out.push_back(utf8::decode(text, i));
  return true;
}

// The weight is first the frequency from the file, then the logarithm of its share of the total.
struct Entry {
  std::u32string word;
  double weight;
};

std::vector<Entry> read_word_list(std::string_view text, double& min_weight) {
  std::vector<Entry> entries;
  // Lives outside the loop so that an undecodable line still finds the previous line's frequency
  // here.
  Entry entry{{}, 0.0};
  for (std::string_view line : split_at_line_feeds(text)) {
    auto columns = split(line, " ");
    if (columns.size() != 3) throw Error::format("Malformed word list line: {}", line);
    // A word that cannot be decoded still counts towards the sum with the frequency of the line
    // before it, as the original loader counted it; it is never a word of the trie.
    if (decode_word(columns[0], entry.word)) entry.weight = leading_number(columns[1]);
    entries.push_back(entry);
  }
  if (entries.empty()) throw Error("The word list is empty");
  double sum = 0.0;
  for (const auto& e : entries) sum += e.weight;
  // Written as a negation so that a sum that is not a number is refused too.
  if (!(sum > 0.0)) throw Error("The word list's frequencies do not add up to a positive sum");
  min_weight = 0;
  bool first = true;
  for (auto& e : entries) {
    // Frequencies 3 and 1 add up to 4 and become log 0.75 = -0.29 and log 0.25 = -1.39; min_weight
    // is then -1.39.
    e.weight = std::log(double(e.weight) / sum);
    if (first || e.weight < min_weight) min_weight = e.weight;
    first = false;
  }
  return entries;
}

struct Model {
  std::array<double, 4> start{};
  std::array<std::array<double, 4>, 4> transition{};
  std::map<char32_t, std::array<double, 4>> emissions;
};

// Expects nine lines once blank and # lines are dropped: one row of start weights, four transition
// rows, then one line of emissions per state as character:weight pairs separated by commas.
// Further lines are ignored.
Model read_model(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::string_view line : split_at_line_feeds(text)) {
    line = trim(line);
    if (!line.empty() && line.front() != '#') lines.push_back(line);
  }
  if (lines.size() < 9) throw Error("The character model is incomplete");
  Model model;
  auto read_row = [](std::string_view line, std::array<double, 4>& row) {
    auto cells = split(line, " ");
    if (cells.size() != 4) throw Error::format("Malformed character model row: {}", line);
    for (size_t i = 0; i < 4; ++i) row[i] = leading_number(cells[i]);
  };
  read_row(lines[0], model.start);
  for (size_t i = 0; i < 4; ++i) read_row(lines[1 + i], model.transition[i]);
  std::u32string key;
  for (int state = 0; state < 4; ++state) {
    for (std::string_view cell : split(lines[5 + state], ",")) {
      auto parts = split(cell, ":");
      if (parts.size() != 2 || !decode_word(parts[0], key) || key.size() != 1)
        throw Error::format("Malformed character model emission: {}", cell);
      auto [it, inserted] = model.emissions.try_emplace(key[0]);
      // A character may be listed for some states only. Its row is filled when it is first met, so
      // the states that never mention it stay impossible instead of getting weight 0.
      if (inserted) it->second.fill(kImpossible);
      it->second[state] = leading_number(parts[1]);
    }
  }
  return model;
}

// ---- writing the block --------------------------------------------------------------------------

struct Node {
  uint32_t c;
  uint32_t first_child;
  uint32_t child_count;
  uint32_t word;
};

// The trie in breadth-first order, from the words sorted by character: a node's children are one
// contiguous, ascending run.
void build_trie(std::vector<Entry>& entries, std::vector<Node>& nodes, std::vector<double>& weights) {
  // These point into entries, which must stay unchanged until the trie is finished.
  std::vector<const Entry*> words;
  for (const auto& e : entries)
    if (!e.word.empty()) words.push_back(&e);
  // The sort must be stable: equal words keep their order in the file, so the last one of a group
  // is the one listed last.
  std::stable_sort(words.begin(), words.end(), [](const Entry* a, const Entry* b) { return a->word < b->word; });
  // A word listed again replaces the earlier line's weight.
  std::vector<const Entry*> unique;
  for (const Entry* e : words) {
    if (!unique.empty() && unique.back()->word == e->word)
      unique.back() = e;
    else
      unique.push_back(e);
  }
  struct Pending {
    uint32_t node;
    size_t lo, hi, depth;
  };
  nodes.push_back({0, 0, 0, kNoWord});
  std::deque<Pending> queue{{0, 0, unique.size(), 0}};
  while (!queue.empty()) {
    Pending p = queue.front();
    queue.pop_front();
    size_t i = p.lo;
    // The range's words share their first `depth` characters; the one that has no more is the word
    // ending here, and it sorts first.
    if (i < p.hi && unique[i]->word.size() == p.depth) {
      nodes[p.node].word = static_cast<uint32_t>(weights.size());
      weights.push_back(unique[i]->weight);
      ++i;
    }
    // All children are added while this node is being handled, so they sit side by side from here
    // on. A leaf gets an index too, but its child count stays 0.
    nodes[p.node].first_child = static_cast<uint32_t>(nodes.size());
    while (i < p.hi) {
      char32_t c = unique[i]->word[p.depth];
      size_t j = i;
      while (j < p.hi && unique[j]->word[p.depth] == c) ++j;
      // Queued before the node is added, because nodes.size() is then the index the new node will
      // get.
      queue.push_back({static_cast<uint32_t>(nodes.size()), i, j, p.depth + 1});
      nodes.push_back({static_cast<uint32_t>(c), 0, 0, kNoWord});
      // Goes through the index each time, since push_back may have moved the nodes.
      ++nodes[p.node].child_count;
      i = j;
    }
  }
}

// Rounds up to a multiple of 8: 13 becomes 16, and 16 stays 16.
size_t align8(size_t n) { return (n + 7) & ~size_t{7}; }

template <typename T>
void put(std::vector<std::byte>& out, size_t at, const T& value) {
  // There is no bounds check; out must already have its full size.
  std::memcpy(out.data() + at, &value, sizeof(T));
}

bool table_fits(uint64_t offset, uint64_t count, uint64_t element, uint64_t size) {
  // Dividing the remaining space avoids multiplying count by element, which could overflow for a
  // damaged header. The test offset <= size comes first so that the subtraction cannot wrap.
  return offset >= sizeof(Header) && offset % 8 == 0 && offset <= size && count <= (size - offset) / element;
}

}  // namespace

std::string source_stamp(std::string_view word_list, std::string_view model) {
  Blake3Hasher hasher;
  // Each text's length first, so no other pair of texts has the same concatenation.
  for (std::string_view text : {word_list, model}) {
    // Without the lengths, "ab" with "c" would give the same stamp as "a" with "bc".
    uint64_t size = text.size();
    hasher.update(std::string_view(reinterpret_cast<const char*>(&size), sizeof(size)));
    hasher.update(text);
  }
  return hasher.finalize_hex();
}

// Throws when either text is malformed, before any block exists. The offsets are worked out from
// the table sizes first, then the tables are written, then the digest is taken over them, and the
// header goes in last because it holds that digest.
std::vector<std::byte> compile_dictionary(std::string_view word_list, std::string_view model_text) {
  Header header{};
  auto entries = read_word_list(word_list, header.min_weight);
  Model model = read_model(model_text);
  std::vector<Node> nodes;
  std::vector<double> weights;
  build_trie(entries, nodes, weights);
  entries.clear();

  std::memcpy(header.magic, kMagic, sizeof(kMagic));
  header.version = kVersion;
  header.order_mark = kOrderMark;
  std::string stamp = source_stamp(word_list, model_text);
  std::memcpy(header.stamp, stamp.data(), kDigestSize);
  for (int i = 0; i < 4; ++i) {
    header.start[i] = model.start[i];
    for (int j = 0; j < 4; ++j) header.transition[i][j] = model.transition[i][j];
  }
  header.node_count = nodes.size();
  header.weight_count = weights.size();
  header.emit_count = model.emissions.size();
  header.node_offset = sizeof(Header);
  header.weight_offset = align8(header.node_offset + nodes.size() * kNodeSize);
  header.emit_char_offset = header.weight_offset + weights.size() * sizeof(double);
  // Only the 4-byte characters can end off a multiple of 8: three of them take 12 bytes, and the
  // weights start 16 bytes after the characters did.
  header.emit_weight_offset = align8(header.emit_char_offset + header.emit_count * sizeof(uint32_t));
  header.size = header.emit_weight_offset + header.emit_count * 4 * sizeof(double);

  // Starts out as zeros, so the padding between tables is fixed and the same sources give the same
  // digest.
  std::vector<std::byte> out(header.size);
  for (size_t i = 0; i < nodes.size(); ++i) {
    size_t at = header.node_offset + i * kNodeSize;
    put(out, at, nodes[i].c);
    put(out, at + 4, nodes[i].first_child);
    put(out, at + 8, nodes[i].child_count);
    put(out, at + 12, nodes[i].word);
  }
  for (size_t i = 0; i < weights.size(); ++i) put(out, header.weight_offset + i * sizeof(double), weights[i]);
  size_t k = 0;
  // The map runs through its characters in ascending order, as the binary search in emissions
  // needs.
  for (const auto& [c, row] : model.emissions) {
    put(out, header.emit_char_offset + k * sizeof(uint32_t), static_cast<uint32_t>(c));
    for (int s = 0; s < 4; ++s) put(out, header.emit_weight_offset + (k * 4 + s) * sizeof(double), row[s]);
    ++k;
  }
  std::string digest = digest_of(std::span<const std::byte>(out).subspan(sizeof(Header)));
  std::memcpy(header.digest, digest.data(), kDigestSize);
  put(out, 0, header);
  return out;
}

// The result points into bytes and copies no table, so bytes must stay alive and unchanged as long
// as the dictionary is used. Any mismatch gives nullopt. The size test comes before the header is
// read, and the digest, which has to read the whole block, comes last.
std::optional<WordDictionary> WordDictionary::open(std::span<const std::byte> bytes) {
  if (bytes.size() < sizeof(Header)) return std::nullopt;
  const auto header = load<Header>(bytes.data());
  if (std::memcmp(header.magic, kMagic, sizeof(kMagic)) != 0 || header.version != kVersion ||
      header.order_mark != kOrderMark || header.size != bytes.size())
    return std::nullopt;
  const uint64_t size = bytes.size();
  // At least the root node must be there. The limits of UINT32_MAX keep the casts to 32 bits below
  // from cutting off a count.
  if (!table_fits(header.node_offset, header.node_count, kNodeSize, size) || header.node_count == 0 ||
      header.node_count > UINT32_MAX || !table_fits(header.weight_offset, header.weight_count, sizeof(double), size) ||
      header.weight_count > UINT32_MAX ||
      !table_fits(header.emit_char_offset, header.emit_count, sizeof(uint32_t), size) ||
      !table_fits(header.emit_weight_offset, header.emit_count, 4 * sizeof(double), size) ||
      header.emit_count > UINT32_MAX)
    return std::nullopt;
  auto digest = digest_of(bytes.subspan(sizeof(Header)));
  if (std::string_view(header.digest, kDigestSize) != digest) return std::nullopt;

  WordDictionary d;
  d.nodes_ = bytes.data() + header.node_offset;
  d.node_count_ = static_cast<uint32_t>(header.node_count);
  d.weights_ = bytes.data() + header.weight_offset;
  d.weight_count_ = static_cast<uint32_t>(header.weight_count);
  d.emit_chars_ = bytes.data() + header.emit_char_offset;
  d.emit_weights_ = bytes.data() + header.emit_weight_offset;
  d.emit_count_ = static_cast<uint32_t>(header.emit_count);
  // Points into the block itself, because the header read above is a local copy that is gone after
  // the return.
  d.stamp_ = std::string_view(reinterpret_cast<const char*>(bytes.data()) + offsetof(Header, stamp), kDigestSize);
  d.min_weight_ = header.min_weight;
  std::memcpy(d.start_, header.start, sizeof(d.start_));
  std::memcpy(d.transition_, header.transition, sizeof(d.transition_));
  return d;
}

// Finds the child by binary search in the node's run of children, and gives kNoNode for a missing
// child as well as for an index outside the table.
uint32_t WordDictionary::child(uint32_t node, char32_t c) const {
  if (node >= node_count_) return kNoNode;
  const std::byte* at = nodes_ + size_t{node} * kNodeSize;
  uint32_t first = load<uint32_t>(at + 4);
  uint32_t count = load<uint32_t>(at + 8);
  // Keeps the whole run inside the table; subtracting instead of adding first avoids an overflow
  // in 32 bits.
  if (first > node_count_ || count > node_count_ - first) return kNoNode;
  uint32_t lo = first, hi = first + count;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    uint32_t m = load<uint32_t>(nodes_ + size_t{mid} * kNodeSize);
    if (m < c)
      lo = mid + 1;
    else if (m > c)
      hi = mid;
    else
      return mid;
  }
  return kNoNode;
}

bool WordDictionary::has_children(uint32_t node) const {
  // An index outside the table counts as having no children.
  return node < node_count_ && load<uint32_t>(nodes_ + size_t{node} * kNodeSize + 8) != 0;
}

std::optional<double> WordDictionary::word_weight(uint32_t node) const {
  if (node >= node_count_) return std::nullopt;
  uint32_t word = load<uint32_t>(nodes_ + size_t{node} * kNodeSize + 12);
  // This also catches kNoWord, the mark of a node that is only the beginning of longer words.
  if (word >= weight_count_) return std::nullopt;
  return load<double>(weights_ + size_t{word} * sizeof(double));
}

// Fills out with the four weights in the order B, E, M, S. A character the model does not know
// gets kImpossible for every state, so out is set in either case.
void WordDictionary::emissions(char32_t c, double out[4]) const {
  uint32_t lo = 0, hi = emit_count_;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    uint32_t m = load<uint32_t>(emit_chars_ + size_t{mid} * sizeof(uint32_t));
    if (m < c) {
      lo = mid + 1;
    } else if (m > c) {
      hi = mid;
    } else {
      std::memcpy(out, emit_weights_ + size_t{mid} * 4 * sizeof(double), 4 * sizeof(double));
      return;
    }
  }
  for (int s = 0; s < 4; ++s) out[s] = kImpossible;
}

}  // namespace lumadrift::app::segmenter
