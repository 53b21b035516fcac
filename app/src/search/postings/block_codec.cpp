// The stored form of postings: LEB128 numbers for the postings and their blocks' bounds, and the
// index's own SQLite varints read back.

#include <algorithm>
#include <utility>

#include "app/src/search/postings/postings_internal.h"

namespace lumadrift::app {

namespace postings {

namespace {

void put_number(std::vector<uint8_t>& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
}

bool get_number(const uint8_t*& p, const uint8_t* end, uint64_t& v) {
  v = 0;
  for (int shift = 0; p < end && shift < 64; shift += 7) {
    const uint8_t b = *p++;
    v |= static_cast<uint64_t>(b & 0x7f) << shift;
    if ((b & 0x80) == 0) return true;
  }
  return false;
}

}  // namespace

bool get_sqlite_varint(const uint8_t*& p, const uint8_t* end, uint64_t& v) {
  v = 0;
  for (int i = 0; i < 9; ++i) {
    if (p >= end) return false;
    const uint8_t b = *p++;
    if (i == 8) {
      v = (v << 8) | b;
      return true;
    }
    v = (v << 7) | (b & 0x7f);
    if ((b & 0x80) == 0) return true;
  }
  return true;
}

namespace {

std::vector<uint8_t> encode_block(const Posting* first, const Posting* last) {
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(last - first) * 4);
  int64_t previous = first->row;
  for (const Posting* p = first; p != last; ++p) {
    encode_posting(out, previous, *p);
    previous = p->row;
  }
  return out;
}

// Block bounds: the (count, length) pairs of a block that no other row of it beats on both (a
// higher count and a shorter row), the most frequent first. A row's term weight grows with its count
// and shrinks with its length whatever the index's totals, so the best weight of any row in the block
// is one of these pairs'.

// Pairs kept per block at most: beyond, neighbours merge into one pair that beats both (the higher
// count with the shorter length), which only loosens the bound.
constexpr size_t kMaxBoundPairs = 8;

std::vector<uint8_t> encode_bounds(const Posting* first, const Posting* last) {
  std::vector<std::pair<int64_t, int64_t>> rows;
  for (const Posting* p = first; p != last; ++p) rows.emplace_back(p->count, p->length);
  std::sort(rows.begin(), rows.end(),
            [](const auto& a, const auto& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
  std::vector<std::pair<int64_t, int64_t>> pairs;
  for (const auto& r : rows) {
    if (pairs.empty() || r.second < pairs.back().second) pairs.push_back(r);
  }
  while (pairs.size() > kMaxBoundPairs) {
    pairs[pairs.size() - 2].second = pairs.back().second;
    pairs.pop_back();
  }
  std::vector<uint8_t> out;
  for (const auto& [count, length] : pairs) {
    put_number(out, static_cast<uint64_t>(count));
    put_number(out, static_cast<uint64_t>(length));
  }
  return out;
}

}  // namespace

void decode_bounds(const uint8_t* p, size_t size, std::vector<BoundPair>& out) {
  const uint8_t* end = p + size;
  while (p < end) {
    uint64_t count = 0;
    uint64_t length = 0;
    if (!get_number(p, end, count) || !get_number(p, end, length)) throw DamagedPostings();
    out.push_back({static_cast<int64_t>(count), static_cast<int64_t>(length)});
  }
}

int64_t most_count_at(std::span<const BoundPair> bounds, int64_t length) {
  if (bounds.empty()) return std::numeric_limits<int64_t>::max();
  int64_t most = 0;
  for (const BoundPair& pair : bounds) {
    if (pair.length <= length) most = std::max(most, pair.count);
  }
  return most;
}

}  // namespace postings

using namespace postings;

void encode_posting(std::vector<uint8_t>& out, int64_t previous_row, const Posting& posting) {
  put_number(out, static_cast<uint64_t>(posting.row - previous_row));
  put_number(out, static_cast<uint64_t>(posting.count));
  put_number(out, static_cast<uint64_t>(posting.length));
}

void decode_postings(int64_t first_row, const uint8_t* p, size_t size, std::vector<Posting>& out) {
  const uint8_t* end = p + size;
  // A posting takes three bytes at least, so the block fits in that many; written in place and cut
  // to what was read. A search decodes half a million postings, most of whose numbers are one byte:
  // those are read without the general loop.
  const size_t at = out.size();
  out.resize(at + size / 3);
  Posting* to = out.data() + at;
  const auto number = [&](uint64_t& v) {
    if (p < end && *p < 0x80) {
      v = *p++;
      return true;
    }
    return get_number(p, end, v);
  };
  int64_t row = first_row;
  while (p < end) {
    // Postings of three one-byte numbers, most of them, taken without a test per number.
    while (end - p >= 3 && ((p[0] | p[1] | p[2]) & 0x80) == 0) {
      row += p[0];
      *to++ = {row, p[1], p[2]};
      p += 3;
    }
    if (p == end) break;
    uint64_t delta = 0;
    uint64_t count = 0;
    uint64_t length = 0;
    if (!number(delta) || !number(count) || !number(length)) {
      out.resize(at);
      throw DamagedPostings();
    }
    row += static_cast<int64_t>(delta);
    *to++ = {row, static_cast<int64_t>(count), static_cast<int64_t>(length)};
  }
  out.resize(static_cast<size_t>(to - out.data()));
}

StoredPostingsBlock encode_postings_block(std::span<const Posting> postings) {
  if (postings.empty() || postings.size() > kBlockRows) throw Error("a postings block holds 1 to 128 postings");
  const Posting* first = postings.data();
  const Posting* last = first + postings.size();
  return StoredPostingsBlock{first->row, encode_block(first, last), encode_bounds(first, last)};
}

}  // namespace lumadrift::app
