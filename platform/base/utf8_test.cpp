#include "platform/base/utf8.h"

#include <random>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

namespace lumadrift::utf8 {
namespace {

const std::string kReplacement = "\xEF\xBF\xBD";

// The definition read literally, with none of the shortcuts of the byte tables: a lead byte with n
// high bits set, n - 1 bytes 10xxxxxx, and a value that needs exactly n bytes and is no surrogate.
size_t reference_length(std::string_view text, size_t pos) {
  if (pos >= text.size()) return 0;
  const auto at = [&](size_t k) { return static_cast<unsigned char>(text[pos + k]); };
  if (at(0) < 0x80) return 1;
  for (size_t n = 2; n <= 4; ++n) {
    const unsigned lead_mask = 0xFF << (7 - n) & 0xFF, lead_bits = 0xFF << (8 - n) & 0xFF;
    if ((at(0) & lead_mask) != lead_bits) continue;
    if (pos + n > text.size()) return 0;
    uint32_t cp = at(0) & (0xFF >> (n + 1));
    for (size_t k = 1; k < n; ++k) {
      if ((at(k) >> 6) != 2) return 0;
      cp = cp << 6 | (at(k) & 0x3F);
    }
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
  }
  return 0;
}

// The places a lossy reader stops at: the start of each well-formed sequence and each other byte.
std::vector<size_t> reference_boundaries(std::string_view text) {
  std::vector<size_t> out;
  for (size_t i = 0; i < text.size(); i += std::max<size_t>(1, reference_length(text, i))) out.push_back(i);
  out.push_back(text.size());
  return out;
}

// Every start of a well-formed sequence that stops before its last byte.
const std::unordered_set<std::string>& proper_prefixes() {
  static const auto* const prefixes = [] {
    auto* out = new std::unordered_set<std::string>();
    for (char32_t cp = 0x80; cp <= 0x10FFFF; ++cp) {
      std::string text;
      append_utf8(text, cp);
      for (size_t t = 1; t < text.size(); ++t) out->insert(text.substr(0, t));
    }
    return out;
  }();
  return *prefixes;
}

struct Case {
  std::string bytes;
  size_t length;  // of the sequence at 0; 0 when ill-formed
  char32_t code_point;
  const char* what;
};

const Case kCases[] = {
    {"A", 1, U'A', "ASCII"},
    {std::string("\0", 1), 1, 0, "NUL"},
    {"\xC2\x80", 2, 0x80, "the least two-byte value"},
    {"\xDF\xBF", 2, 0x7FF, "the largest two-byte value"},
    {"\xE0\xA0\x80", 3, 0x800, "the least three-byte value"},
    {"\xED\x9F\xBF", 3, 0xD7FF, "just below the surrogates"},
    {"\xEE\x80\x80", 3, 0xE000, "just above the surrogates"},
    {"\xEF\xBF\xBF", 3, 0xFFFF, "the largest three-byte value"},
    {"\xF0\x90\x80\x80", 4, 0x10000, "the least four-byte value"},
    {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF, "U+10FFFF"},
    {"\xC0\x80", 0, 0, "overlong NUL"},
    {"\xC1\xBF", 0, 0, "overlong two-byte form"},
    {"\xE0\x9F\xBF", 0, 0, "overlong three-byte form"},
    {"\xF0\x8F\xBF\xBF", 0, 0, "overlong four-byte form"},
    {"\xED\xA0\x80", 0, 0, "a high surrogate"},
    {"\xED\xBF\xBF", 0, 0, "a low surrogate"},
    {"\xF4\x90\x80\x80", 0, 0, "past U+10FFFF"},
    {"\xF5\x80\x80\x80", 0, 0, "a lead byte past U+10FFFF"},
    {"\xFF", 0, 0, "a byte no sequence has"},
    {"\x80", 0, 0, "a stray continuation byte"},
    {"\xE4\xB8", 0, 0, "a sequence cut short"},
    {"\xF0\x9F\x98", 0, 0, "a four-byte sequence cut short"},
    {"\xC3"
     "A",
     0, 0, "a lead byte followed by ASCII"},
    {"\xE4\xB8\xC3\xA9", 0, 0, "a lead byte in place of a continuation byte"},
};

TEST(Utf8SequenceTest, DecodesTheOneWellFormedEncodingAndNothingElse) {
  for (const auto& c : kCases) {
    EXPECT_EQ(sequence_length(c.bytes), c.length) << c.what;
    const Decoded d = decode_at(c.bytes, 0);
    EXPECT_EQ(d.length, c.length) << c.what;
    EXPECT_EQ(d.code_point, c.code_point) << c.what;
    size_t i = 0;
    EXPECT_EQ(decode(c.bytes, i), c.length ? c.code_point : 0xFFFD) << c.what;
    EXPECT_EQ(i, c.length ? c.length : 1) << c.what;
    EXPECT_EQ(is_valid(c.bytes), c.length == c.bytes.size()) << c.what;
    // Behind other text the same: nothing reads before `pos` or past the end.
    const std::string behind = "ab" + c.bytes;
    EXPECT_EQ(sequence_length(behind, 2), c.length) << c.what;
    EXPECT_EQ(decode_at(behind, 2).code_point, c.code_point) << c.what;
  }
  EXPECT_EQ(sequence_length("ab", 2), 0u);
  EXPECT_EQ(decode_at("ab", 5).length, 0u);
}

// Every code point round-trips through the encoder and the decoder; the values with no encoding
// come out as U+FFFD, so the encoder never writes ill-formed text.
TEST(Utf8SequenceTest, EveryCodePointRoundTrips) {
  for (char32_t cp = 0; cp <= 0x110000; ++cp) {
    std::string text;
    append_utf8(text, cp);
    const bool encodable = cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    const Decoded d = decode_at(text, 0);
    ASSERT_EQ(d.length, text.size()) << static_cast<uint32_t>(cp);
    ASSERT_EQ(d.code_point, encodable ? cp : 0xFFFD) << static_cast<uint32_t>(cp);
    ASSERT_EQ(reference_length(text, 0), text.size()) << static_cast<uint32_t>(cp);
  }
  std::string big;
  append_utf8(big, 0x7FFFFFFF);
  EXPECT_EQ(big, kReplacement);
}

// Random bytes, drawn mostly from the bytes where the rules have edges, against the reference:
// every helper agrees with a reading of the definition at every position.
TEST(Utf8SequenceTest, RandomBytesAgreeWithTheReferenceDecoder) {
  const unsigned char edges[] = {'a',  0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2,
                                 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF3, 0xF4, 0xF5, 0xFF};
  std::mt19937 random(104);
  for (int round = 0; round < 4000; ++round) {
    std::string text(random() % 12, '\0');
    for (char& c : text) c = static_cast<char>(random() % 3 ? edges[random() % std::size(edges)] : random() % 256);
    std::vector<size_t> bounds = reference_boundaries(text);
    // What a reader of pieces keeps: a tail that some completion makes well-formed.
    size_t tail = 0;
    for (size_t t = 1; t <= std::min<size_t>(3, text.size()) && !tail; ++t)
      if (proper_prefixes().contains(text.substr(text.size() - t))) tail = t;
    std::string replaced;
    size_t first_bad = std::string_view::npos;
    for (size_t k = 0; k + 1 < bounds.size(); ++k) {
      const size_t at = bounds[k], n = reference_length(text, at);
      if (n == 0 && first_bad == std::string_view::npos) first_bad = at;
      replaced += n ? text.substr(at, n) : kReplacement;
    }
    ASSERT_EQ(utf8_or_replacement(text), replaced) << testing::PrintToString(text);
    ASSERT_EQ(first_invalid(text), first_bad) << testing::PrintToString(text);
    ASSERT_EQ(count_chars(text), bounds.size() - 1) << testing::PrintToString(text);
    ASSERT_EQ(to_code_points(text).size(), bounds.size() - 1) << testing::PrintToString(text);
    // A cut never falls inside that tail either: the text may be a buffer cut short.
    std::vector<size_t> cuts = bounds;
    std::erase_if(cuts, [&](size_t at) { return at > text.size() - tail && at < text.size(); });
    for (size_t i = 0; i <= text.size() + 1; ++i) {
      ASSERT_EQ(sequence_length(text, i), reference_length(text, i)) << testing::PrintToString(text) << " at " << i;
      const size_t j = std::min(i, text.size());
      const auto next = std::lower_bound(cuts.begin(), cuts.end(), j);
      const size_t ceil = *next, floor = *next == j ? j : *std::prev(next);
      ASSERT_EQ(floor_char_boundary(text, i), floor) << testing::PrintToString(text) << i;
      ASSERT_EQ(ceil_char_boundary(text, i), ceil) << testing::PrintToString(text) << " at " << i;
      ASSERT_EQ(is_char_boundary(text, i), i <= text.size() && *next == i) << testing::PrintToString(text) << i;
      ASSERT_EQ(char_offset(text, i), bounds[std::min(i, bounds.size() - 1)]) << testing::PrintToString(text) << i;
    }
    ASSERT_EQ(incomplete_tail(text), tail) << testing::PrintToString(text);
  }
}

// A long text of characters of every length: each byte offset, cut down and up, lands where the
// characters begin, and counting and offsets agree with how the text was built.
TEST(Utf8SequenceTest, EveryOffsetOfAMixedTextFindsItsBoundaries) {
  const char32_t alphabet[] = {U'a', U'\u00e9', U'\u4e00', U'\U0001F600', U' ', U'\u07FF', U'\uFFFD'};
  std::string text;
  std::vector<size_t> starts;
  std::mt19937 random(7);
  for (int k = 0; k < 3000; ++k) {
    starts.push_back(text.size());
    append_utf8(text, alphabet[random() % std::size(alphabet)]);
  }
  starts.push_back(text.size());
  ASSERT_TRUE(is_valid(text));
  EXPECT_EQ(count_chars(text), starts.size() - 1);
  for (size_t n = 0; n < starts.size(); ++n) ASSERT_EQ(char_offset(text, n), starts[n]);
  EXPECT_EQ(char_offset(text, starts.size() + 5), text.size());
  for (size_t i = 0; i <= text.size(); ++i) {
    const auto next = std::lower_bound(starts.begin(), starts.end(), i);
    const size_t floor = *next == i ? i : *std::prev(next);
    ASSERT_EQ(floor_char_boundary(text, i), floor) << i;
    ASSERT_EQ(ceil_char_boundary(text, i), *next) << i;
    ASSERT_EQ(byte_prefix(text, i).size(), floor) << i;
    // A buffer holding one byte past the limit cuts where the whole text does.
    ASSERT_EQ(byte_prefix(std::string_view(text).substr(0, i + 1), i).size(), floor) << i;
    ASSERT_EQ(utf8_prefix(text, static_cast<size_t>(next - starts.begin())).size(), *next) << i;
  }
  EXPECT_EQ(byte_prefix(text, text.size() + 10), text);
}

// A cut or broken sequence is one U+FFFD for as many of its bytes as could still have begun a
// well-formed one, the way a reader of web pages counts them.
TEST(Utf8SequenceTest, IllFormedRunsAreTheLongestStartOfASequence) {
  const std::pair<std::string, size_t> cases[] = {
      {"\x80", 1},
      {"\xC0\x80", 1},
      {"\xE0\x80\x80", 1},
      {"\xE0\xA0", 2},
      {"\xE4\xB8"
       "A",
       2},
      {"\xF0\x9F\x98", 3},
      {"\xED\xA0\x80", 1},
      {"\xF4\x90", 1},
      {"\xF4\x8F\x80", 3},
      {"\xFF", 1},
  };
  for (const auto& [text, n] : cases) EXPECT_EQ(ill_formed_length(text, 0), n) << testing::PrintToString(text);
  EXPECT_EQ(ill_formed_length("", 0), 0u);
}

}  // namespace
}  // namespace lumadrift::utf8
