/*
 * Pins the exact stored JSON, the documents the reader must refuse and the rebuilding of older
 * continuations. The write and continuation tests share one sample archive, whose source text is a
 * previous source and its continuation joined, so a rebuilt text can be compared with it directly.
 */
#include "agent-core/src/snapcompact/archive.h"

#include <gtest/gtest.h>

#include "platform/base/error.h"

namespace lumadrift::agent::snapcompact {
namespace {

SnapcompactArchive sample() {
  SnapcompactArchive a;
  a.shape = "8on22-bw";
  // The literal is split after \x0E because a hex escape takes every hex digit that follows, and
  // the d of dim is one.
  a.head_text =
      "head \x0E"
      "dim\x0F \xC3\xA9";
  a.tail_text = "tail";
  // The reader does not decode png_base64, so a short string is enough here.
  for (int i = 0; i < 8; ++i) a.frames.push_back({1568, 1568, "iVBORw0KGgo="});
  a.chars_dropped = 42;
  a.provider = "anthropic";
  a.source_text = "earlier transcript. later transcript.";
  return a;
}

TEST(SnapcompactArchive, WritesKeysInOrderAndReadsBack) {
  const SnapcompactArchive a = sample();
  const std::string shell = archive_to_json(persisted_shell(a));
  EXPECT_EQ(shell,
            "{\"shape\":\"8on22-bw\",\"head_text\":\"head \\u000edim\\u000f \xC3\xA9\",\"tail_text\":\"tail\","
            "\"frames\":[],\"chars_dropped\":42,\"provider\":\"anthropic\","
            "\"source_text\":\"earlier transcript. later transcript.\"}");
  EXPECT_EQ(archive_from_json(archive_to_json(a)), a) << "frames included";
  EXPECT_EQ(archive_from_json(shell + " \n").chars_dropped, 42u);
}

TEST(SnapcompactArchive, ReaderRules) {
  // The unknown key note is skipped whatever its type, and the two optional strings are left out.
  const auto minimal = R"~({"shape":"s","head_text":"h","tail_text":"t","frames":[],"chars_dropped":0,"note":[1]})~";
  const SnapcompactArchive m = archive_from_json(minimal);
  EXPECT_EQ(m.provider, "");
  EXPECT_EQ(m.source_text, "");
  // Each document breaks one rule, in this order: repeated key, negative number, fraction, 2^64
  // (one above the largest uint64_t), null string, no frames, frame without png_base64, text after
  // the end.
  for (const char* bad : {
           R"~({"shape":"s","shape":"s","head_text":"h","tail_text":"t","frames":[],"chars_dropped":0})~",
           R"~({"shape":"s","head_text":"h","tail_text":"t","frames":[],"chars_dropped":-1})~",
           R"~({"shape":"s","head_text":"h","tail_text":"t","frames":[],"chars_dropped":1.5})~",
           R"~({"shape":"s","head_text":"h","tail_text":"t","frames":[],"chars_dropped":18446744073709551616})~",
           R"~({"shape":"s","head_text":null,"tail_text":"t","frames":[],"chars_dropped":0})~",
           R"~({"shape":"s","head_text":"h","tail_text":"t","chars_dropped":0})~",
           R"~({"shape":"s","head_text":"h","tail_text":"t","frames":[{"width":1,"height":1}],"chars_dropped":0})~",
           R"~({"shape":"s","head_text":"h","tail_text":"t","frames":[],"chars_dropped":0} x)~",
       }) {
    EXPECT_THROW(archive_from_json(bad), Error) << bad;
  }
}

// Earlier versions stored a continuation: only the text it added, after `source_offset` bytes of the
// previous archive's source. Such documents still read, and rebuild on the source they continue.
TEST(SnapcompactArchive, ReadsOlderContinuations) {
  const SnapcompactArchive a = sample();
  const std::string previous = "earlier transcript.";
  // The offset 19 is the byte length of the previous source; the added text brings its own leading
  // space, as the join inserts none.
  const SnapcompactArchive shell =
      archive_from_json(R"~({"shape":"8on22-bw","head_text":"h","tail_text":"t","frames":[],"chars_dropped":0,)~"
                        R"~("provider":"anthropic","source_text":" later transcript.","source_offset":19})~");
  EXPECT_EQ(shell.source_offset, previous.size());
  auto full = with_full_source(shell, previous);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->source_text, a.source_text);
  EXPECT_EQ(full->source_offset, 0u);
  // The earlier call worked on a copy, so shell still has offset 19, which the 5 bytes of this
  // source do not match.
  EXPECT_FALSE(with_full_source(shell, "other")) << "a chain that does not fit is refused";
}

}  // namespace
}  // namespace lumadrift::agent::snapcompact
