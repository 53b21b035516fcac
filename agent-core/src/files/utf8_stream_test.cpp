#include "agent-core/src/files/utf8_stream.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/utf8.h"

namespace lumadrift::agent {
namespace {

bool stream_verdict(std::string_view text, const std::vector<size_t>& cuts) {
  Utf8Stream stream;
  size_t at = 0;
  for (const size_t cut : cuts) {
    stream.add(text.substr(at, cut - at));
    at = cut;
  }
  stream.add(text.substr(at));
  return stream.finish();
}

// Whatever the cuts, the pieces are judged as the whole text is: every one or two cuts of texts
// with sequences of each length, broken ones, and random bytes.
TEST(Utf8Stream, PiecesAreJudgedAsTheWholeText) {
  std::vector<std::string> texts = {
      "",
      "a\xC3\xA9\xE4\xB8\x80\xF0\x9F\x98\x80z",
      "\xF4\x8F\xBF\xBF\xEF\xBF\xBD",
      "a\xC0\xAF",         // overlong
      "\xED\xA0\x80x",     // a surrogate
      "\xF4\x90\x80\x80",  // past U+10FFFF
      "ok\xE4\xB8",        // cut off by the end
      "\xF0\x9F\x98",      // cut off by the end
      "\x80",              // a stray continuation byte
      "\xE4\xB8"
      "a\x80",  // broken inside
      "\xF0\x9F\x98\x80\x80",
  };
  std::mt19937 random(11);
  const unsigned char bytes[] = {'a', 0x80, 0x9F, 0xA0, 0xBF, 0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5};
  for (int k = 0; k < 300; ++k) {
    std::string text(random() % 9, '\0');
    for (char& c : text) c = static_cast<char>(bytes[random() % std::size(bytes)]);
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    const bool whole = utf8::is_valid(text);
    for (size_t a = 0; a <= text.size(); ++a) {
      ASSERT_EQ(stream_verdict(text, {a}), whole) << testing::PrintToString(text) << " cut at " << a;
      for (size_t b = a; b <= text.size(); ++b)
        ASSERT_EQ(stream_verdict(text, {a, b}), whole) << testing::PrintToString(text) << " cut at " << a << ", " << b;
    }
  }
}

}  // namespace
}  // namespace lumadrift::agent
