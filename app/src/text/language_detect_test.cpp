/*
 * Pins down how language detection treats chat-style text, from cleaning through to the final
 * verdict. The first test checks the cleaned string exactly, spaces included. The next two run
 * whole texts through detect_language, including the case where cleaning leaves nothing. The last
 * one feeds made-up detector answers to judge, so thresholds and the choice of Chinese script are
 * checked without depending on the real detector's scores.
 */
#include "app/src/text/language_detect.h"

#include <gtest/gtest.h>

namespace lumadrift::app {
namespace {

using language_detect::clean_text;
using language_detect::judge;

TEST(LanguageDetect, CleaningPasses) {
  struct Case {
    std::string in;
    std::string out;
  };
  // A removed piece leaves one space, so the words on both sides never join: in the first case the
  // two spaces around the fence and the one put in its place make three. Links and images keep
  // their label, and a run of marks such as ** counts as one piece.
  for (const Case& c : {
           Case{"before ```js\nlet x = 1;\n``` after", "before   after"},
           Case{"text ```never closed\nmore\n", "text  "},
           Case{"say `code` here", "say   here"},
           Case{"see [Bonjour](https://example.com/page) ok", "see Bonjour ok"},
           Case{"![alt text](img.png)", "alt text"},
           Case{"go to https://x.org/a?b=c or WWW.Example.com now", "go to   or   now"},
           Case{"mail me@example.com please", "mail   please"},
           Case{"<b>bold</b> text", " bold  text"},
           Case{"# Title\n> quote\n- item\n12. step\nsnake_case **strong** ~~gone~~ a|b",
                " Title\n quote\n item\n step\nsnake case  strong   gone  a b"},
       }) {
    EXPECT_EQ(clean_text(c.in), c.out) << c.in;
  }
  // The cut counts characters, not bytes, and comes before markup removal.
  std::string long_text;
  // Each é is two bytes, so 2000 of them are 4000 bytes; a cut by bytes would keep only half of
  // them.
  for (int i = 0; i < 2000; ++i) long_text += "é";
  EXPECT_EQ(clean_text(long_text + "abc"), long_text);
  // 1997 letters and three backticks make exactly 2000 characters. The cut leaves a fence that is
  // opened and never closed, which then becomes a single space.
  std::string fenced_at_the_cut(1997, 'a');
  fenced_at_the_cut += "```tail that is cut";
  std::string expected(1997, 'a');
  expected += ' ';
  EXPECT_EQ(clean_text(fenced_at_the_cut), expected);
}

TEST(LanguageDetect, NothingToJudge) {
  // Blank text, nothing but code, nothing but addresses, and white space outside ASCII: cleaning
  // leaves no letters in any of them.
  for (std::string_view text :
       {"", "   \n\t ", "```\nint main() {}\n```", "https://a.example/x www.b.example c@d.ef", "\u3000\u00a0"}) {
    LanguageDetection d = detect_language(text);
    EXPECT_EQ(d.language, std::nullopt) << text;
    EXPECT_EQ(d.confidence, 0.0);
    EXPECT_FALSE(d.reliable);
  }
  // A missing language is written as null, and the field is still there.
  EXPECT_EQ(models::to_json(detect_language("")), R"({"language":null,"confidence":0.0,"reliable":false})");
}

TEST(LanguageDetect, RealDetector) {
  struct Case {
    const char* text;
    const char* code;
  };
  for (const Case& c : {
           Case{"The quick brown fox jumps over the lazy dog while the farmer watches from the porch.", "en"},
           Case{"Je voudrais réserver une table pour deux personnes ce soir, s'il vous plaît.", "fr"},
           Case{"Ich möchte heute Abend einen Tisch für zwei Personen in diesem Restaurant reservieren.", "de"},
           Case{"Сегодня вечером я хотел бы забронировать столик на двоих в этом ресторане.", "ru"},
           Case{"我们今天下午在会议室讨论这个问题，请大家准时参加并且带上相关的资料。", "zh-Hans"},
           Case{"我們今天下午在會議室討論這個問題，請大家準時參加並且帶上相關的資料。", "zh-Hant"},
           Case{"今日はとても良い天気なので、公園へ散歩に行きたいと思います。", "ja"},
       }) {
    // Goes through the real detector, so only the language and the range of the confidence are
    // checked, not an exact score.
    LanguageDetection d = detect_language(c.text);
    EXPECT_EQ(d.language, std::optional<std::string>(c.code)) << c.text;
    EXPECT_TRUE(d.reliable) << c.text << " confidence " << d.confidence;
    EXPECT_GT(d.confidence, 0.0);
    EXPECT_LE(d.confidence, 1.0);
  }
  // Two Latin words are never enough, whatever the detector thinks.
  EXPECT_FALSE(detect_language("Bonjour madame").reliable);
}

TEST(LanguageDetect, JudgingRules) {
  // The apostrophe ends a word: don, t and stop make three.
  EXPECT_EQ(language_detect::count_words("don't stop"), 3u);
  EXPECT_EQ(language_detect::count_words("x1y 42 ñandú"), 3u);

  // The two helpers differ in the flag that marks a Latin-script answer; judge asks for a minimum
  // number of words only when it is set.
  auto latin = [](double confidence) { return DetectorAnswer{"en", true, confidence}; };
  auto other = [](std::string code, double confidence) { return DetectorAnswer{std::move(code), false, confidence}; };
  // Full confidence does not make up for a missing third word. With three words 0.3 is just enough
  // and 0.29 is not; the Russian cases show the same limit with a single word.
  EXPECT_FALSE(judge("two words", latin(1.0)).reliable);
  EXPECT_TRUE(judge("three words here", latin(0.3)).reliable);
  EXPECT_FALSE(judge("three words here", latin(0.29)).reliable);
  EXPECT_TRUE(judge("Привет", other("ru", 0.3)).reliable);
  EXPECT_FALSE(judge("Привет", other("ru", 0.29)).reliable);

  // The characters in the text decide between the two Chinese scripts, even against the detector's
  // own answer, as the next case shows. Text whose characters are the same in both scripts falls
  // to zh-Hans.
  EXPECT_EQ(judge("這個問題", other("zh", 0.9)).language, "zh-Hant");
  EXPECT_EQ(judge("这个问题", other("zh-Hant", 0.9)).language, "zh-Hans");
  EXPECT_EQ(judge("你好", other("zh", 0.9)).language, "zh-Hans");
  EXPECT_EQ(judge("x", other("la", 0.9)).language, std::nullopt);  // outside the allow-list
  EXPECT_EQ(judge("x", std::nullopt).language, std::nullopt);
}

}  // namespace
}  // namespace lumadrift::app
