/*
 * Checks the flat dictionary block and the cutter that reads it in three ways: against cppjieba
 * loaded from the same two source files, against segmentations written out by hand, and on blocks
 * damaged on purpose. ShippedDictionary builds one dictionary and one reference for its whole
 * suite, and its tests only read them. CompiledFile gives each test a scratch directory and goes
 * through LoadedDictionary::load, while the WordDictionaryBlock tests call compile_dictionary on a
 * few lines of text. Most comparisons go through cut_text, which turns spans back into words with
 * one space between them, so both segmenters can be compared as plain strings.
 */
#include "app/src/text/word_dictionary.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <cppjieba/DictTrie.hpp>
#include <cppjieba/HMMModel.hpp>
#include <cppjieba/QuerySegment.hpp>
#include <gtest/gtest.h>

#include "agent-core/src/tools/testing/scratch_dir.h"
#include "app/src/text/dictionary_file.h"
#include "app/src/text/tokenize.h"
#include "app/src/text/word_segmenter.h"
#include "platform/base/blake3.h"
#include "platform/base/error.h"
#include "platform/base/utf8.h"

namespace lumadrift::app::segmenter {
namespace {

namespace fs = std::filesystem;

// Reads in binary mode because the results are compared byte for byte with compiled blocks. A file
// that cannot be opened gives an empty string, not an error.
std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and the next
// load sees the complete file. Truncating matters for the damage cases that are shorter than the
// file they replace.
void write_all(const fs::path& file, std::string_view bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

DictionarySources shipped_sources() {
  auto dir = tokenize::dictionary_dir();
  if (!dir) throw std::runtime_error("no dictionary");
  return {*dir / "jieba.dict.utf8", *dir / "hmm_model.utf8"};
}

std::vector<char32_t> chars_of(std::string_view text) {
  std::vector<char32_t> out;
  // The loop has no step of its own: decode moves i past the character it has just read.
  for (size_t i = 0; i < text.size();) out.push_back(utf8::decode(text, i));
  return out;
}

// The words of a run of Chinese characters as text, one space between them.
std::string cut_text(const WordDictionary& d, std::string_view run) {
  auto chars = chars_of(run);
  std::vector<WordSpan> spans;
  cut_for_search(d, chars, spans);
  std::string out;
  for (const auto& s : spans) {
    if (!out.empty()) out.push_back(' ');
    // WordSpan counts characters, not bytes, and its last index is inclusive, hence the <= and the
    // lookup in chars instead of a substring of run.
    for (size_t i = s.first; i <= s.last; ++i) append_utf8(out, chars[i]);
  }
  return out;
}

// The segmenter this one replaces, over the same two files: the reference the new layout must match
// word for word.
struct Reference {
  explicit Reference(const DictionarySources& s)
      : trie(s.word_list.string(), ""), model(s.model.string()), query(&trie, &model) {}
  std::string cut(std::string_view run) const {
    cppjieba::RuneStrArray runes;
    std::vector<cppjieba::WordRange> ranges;
    // The marker text makes a run that cppjieba cannot decode show up as a mismatch instead of as
    // an empty cut.
    if (!cppjieba::DecodeUTF8RunesInString(run.data(), run.size(), runes)) return "<undecodable>";
    // The final true switches on cppjieba's unknown-word pass, the counterpart of cut_unknown;
    // without it the two would differ wherever single characters are joined into words.
    query.Cut(runes.begin(), runes.end(), ranges, true);
    std::string out;
    for (const auto& r : ranges) {
      if (!out.empty()) out.push_back(' ');
      // left and right point at the first and last rune of a word, both included, and their
      // offsets are in bytes. For 来到 in 我来到 they are 3 and 6 with a length of 3, so the word is 6
      // + 3 - 3 = 6 bytes from offset 3.
      out.append(run.substr(r.left->offset, r.right->offset + r.right->len - r.left->offset));
    }
    return out;
  }
  // query keeps pointers to trie and model, so these two must be declared before it: members are
  // built in this order and destroyed in reverse.
  cppjieba::DictTrie trie;
  cppjieba::HMMModel model;
  cppjieba::QuerySegment query;
};

class ShippedDictionary : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The sources come first because both the reference and the dictionary are built from them.
    sources_ = new DictionarySources(shipped_sources());
    reference_ = new Reference(*sources_);
    // No directory is passed here; the stored file is CompiledFile's subject. release() hands
    // ownership to the raw pointer, which TearDownTestSuite deletes.
    loaded_ = LoadedDictionary::load(*sources_, std::nullopt).release();
  }
  // Deleting a null pointer does nothing, so this also works when the setup threw before all three
  // were assigned.
  static void TearDownTestSuite() {
    delete loaded_;
    delete reference_;
    delete sources_;
  }
  static const WordDictionary& dict() { return loaded_->dictionary(); }

  static inline DictionarySources* sources_ = nullptr;
  static inline Reference* reference_ = nullptr;
  static inline LoadedDictionary* loaded_ = nullptr;
};

// Every word of the list is found with the reference's weight, and the model's tables agree for
// every character the model knows (and for unknown ones).
TEST_F(ShippedDictionary, HoldsTheSameWordsAndModel) {
  std::string words = read_all(sources_->word_list);
  size_t checked = 0;
  for (size_t start = 0; start < words.size();) {
    size_t end = words.find('\n', start);
    // The last line may lack its newline; it then ends at the end of the text, and start lands
    // past it to finish the loop.
    if (end == std::string::npos) end = words.size();
    std::string word = words.substr(start, words.find(' ', start) - start);
    start = end + 1;
    cppjieba::RuneStrArray runes;
    ASSERT_TRUE(cppjieba::DecodeUTF8RunesInString(word, runes));
    const cppjieba::DictUnit* expected = reference_->trie.Find(runes.begin(), runes.end());
    uint32_t node = dict().root();
    for (const auto& r : runes) node = dict().child(node, r.rune);
    ASSERT_NE(node, WordDictionary::kNoNode) << word;
    ASSERT_TRUE(expected != nullptr) << word;
    // The comparison is exact, and an empty optional equals no weight. best_path decides with a
    // strict >, so a difference in the last bit could turn a tie into a win and change a cut.
    ASSERT_EQ(dict().word_weight(node), expected->weight) << word;
    ++checked;
  }
  // Keeps the loop from passing on an empty or shortened word list, where it would have checked
  // little or nothing.
  EXPECT_GT(checked, 300000u);
  EXPECT_EQ(dict().min_weight(), reference_->trie.GetMinWeight());

  const cppjieba::HMMModel& m = reference_->model;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(dict().start(i), m.startProb[i]);
    for (int j = 0; j < 4; ++j) EXPECT_EQ(dict().transition(i, j), m.transProb[i][j]);
  }
  std::vector<char32_t> probes{0x4E00, 0x9FA5, 0x20000, 0x3400, 'a', 0x10FFFF};
  // Characters come from two of the model's four tables, but each probe is compared in all four
  // states. A character present in one table and absent from another thus also checks that the gap
  // reads as the impossible weight.
  for (const auto& [c, _] : m.emitProbB) probes.push_back(c);
  for (const auto& [c, _] : m.emitProbS) probes.push_back(c);
  for (char32_t c : probes) {
    double got[4];
    dict().emissions(c, got);
    for (int s = 0; s < 4; ++s)
      ASSERT_EQ(got[s], m.GetEmitProb(m.emitProbVec[s], c, cppjieba::MIN_DOUBLE)) << uint32_t(c);
  }
}

// Generated runs: chains of dictionary words (where the best path and the sub-words matter), random
// characters the model knows (where the unknown-word pass decides), rare characters neither knows,
// and mixtures of all three, from one character to a few thousand.
TEST_F(ShippedDictionary, CutsGeneratedRunsLikeTheReference) {
  std::vector<std::string> han_words;
  std::string words = read_all(sources_->word_list);
  for (size_t start = 0; start < words.size();) {
    size_t end = words.find('\n', start);
    if (end == std::string::npos) end = words.size();
    std::string word = words.substr(start, words.find(' ', start) - start);
    start = end + 1;
    auto chars = chars_of(word);
    // Words with Latin letters, digits or other characters outside this range are left out, as the
    // cutter is meant for runs of Chinese characters.
    if (std::all_of(chars.begin(), chars.end(), [](char32_t c) { return c >= 0x3400 && c <= 0x9FFF; }))
      han_words.push_back(word);
  }
  std::vector<char32_t> known;
  for (const auto& [c, _] : reference_->model.emitProbS) known.push_back(c);
  // The map has no fixed iteration order, so sorting is what makes an index drawn below mean the
  // same character in every run.
  std::sort(known.begin(), known.end());
  const std::vector<char32_t> rare{0x20000, 0x2A6D6, 0x3400, 0x4DB5, 0x9FEF, 0xF900, 0x3007, 0x2F00};

  // A fixed seed repeats the same generator sequence, so a failing round can be reproduced.
  std::mt19937 rng(20261219);
  // Both bounds are inclusive, hence n - 1; n must be at least 1, or the subtraction wraps.
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  for (int round = 0; round < 4000; ++round) {
    std::string run;
    // An ordinary round has 1 to 12 pieces and every fiftieth has 1 to 800, which makes 80 long
    // rounds out of 4000.
    size_t pieces = 1 + pick(round % 50 == 0 ? 800 : 12);
    int kind = round % 4;
    for (size_t p = 0; p < pieces; ++p) {
      // Kinds 0 to 2 use one sort of piece for the whole run; kind 3 draws the sort again for each
      // piece.
      int k = kind == 3 ? int(pick(3)) : kind;
      if (k == 0) run += han_words[pick(han_words.size())];
      if (k == 1) append_utf8(run, known[pick(known.size())]);
      if (k == 2) append_utf8(run, rare[pick(rare.size())]);
    }
    ASSERT_EQ(cut_text(dict(), run), reference_->cut(run)) << run;
  }
}

// Runs of real prose and the corner cases of the cut: a lone character, one character repeated,
// ambiguous splits, a long run without punctuation.
TEST_F(ShippedDictionary, CutsRealTextLikeTheReference) {
  const char* runs[] = {
      "我来到北京清华大学",
      "小明硕士毕业于中国科学院计算所",
      "后在日本京都大学深造",
      "他来到了网易杭研大厦",
      "南京市长江大桥",
      "结婚的和尚未结婚的",
      "工信处女干事每月经过下属科室都要亲口交代",
      "口交换机等技术性器件的安装工作",
      "一",
      "的的的的的的的的的的",
      "研究生命起源",
      "长春市长春节致辞",
      "乒乓球拍卖完了",
      "北京大学生前来应聘",
      "深度学习模型在自然语言处理任务中取得了显著的进展",
      "尤其是基于注意力机制的变换器架构",
      "人工智能正在改变世界",
      "机器学习",
      "计算机视觉和语音识别都是它的重要分支",
      "〇一二三四五六七八九十百千万亿",
      "𠀀𠀁𠀂龘靐齉",
      "㐀㐁㐂丽兀並",
      "中华人民共和国中央人民政府",
      "煎饼果子来一套",
      "喜欢吃苹果的人不一定喜欢苹果手机",
      "这是一个非常非常非常长的句子用来测试分词器在没有标点符号的情况下是否仍然能够正确地切分出所有的词语而不会出现任何错误",
  };
  // EXPECT, unlike the ASSERT for generated runs, goes on after a mismatch, so one test run shows
  // each sentence that differs.
  for (const char* run : runs) EXPECT_EQ(cut_text(dict(), run), reference_->cut(run)) << run;
}

// Whole texts through the search tokenizer, as the segmenter that was replaced cut them: Chinese
// prose with punctuation, numbers, Latin words, other scripts.
TEST(Tokenize, KeepsTheSegmentationsOfTheReplacedSegmenter) {
  struct Case {
    const char* text;
    const char* words;
  };
  // The expected words follow search order: pairs, then triples, then the word itself. 中华人民共和国
  // gives the pairs 中华, 华人, 人民 and 共和, the triple 共和国, and last the whole. Sub-words of four or
  // more characters are not listed, so 日本京都大学 yields 日本, 京都 and 大学 but no 京都大学.
  static const Case cases[] = {
      {"我来到北京清华大学", "我 来到 北京 清华 华大 大学 清华大学"},
      {"小明硕士毕业于中国科学院计算所，后在日本京都大学深造",
       "小明 硕士 毕业 于 中国 科学 学院 科学院 中国科学院 计算 计算所 ， 后 在 日本 京都 大学 日本京都大学 深造"},
      {"他来到了网易杭研大厦", "他 来到 了 网易 杭研 大厦"},
      {"中华人民共和国成立于1949年10月1日。",
       "中华 华人 人民 共和 共和国 中华人民共和国 成立 于 1949 年 10 月 1 日 。"},
      {"今天天气很好，我们去公园散步吧！", "今天 天天 天气 今天天气 很 好 ， 我们 去 公园 散步 吧 ！"},
      {"南京市长江大桥", "南京 京市 南京市 长江 大桥 长江大桥"},
      {"结婚的和尚未结婚的", "结婚 的 和 尚未 结婚 的"},
      {"工信处女干事每月经过下属科室都要亲口交代24口交换机等技术性器件的安装工作",
       "工信处 干事 女干事 每月 经过 下属 科室 都 要 亲口 交代 24 口 交换 换机 交换机 等 技术 技术性 器件 的 安装 工作"},
      {"用C++写代码，用Python做数据分析。", "用 C + + 写 代码 ， 用 Python 做 数据 分析 数据分析 。"},
      {"iPhone 15 Pro的价格是7999元", "iPhone 15 Pro 的 价格 是 7999 元"},
      {"版本v2.3.1已发布，修复了3个bug", "版本 v2 . 3 . 1 已 发布 ， 修复 了 3 个 bug"},
      {"《红楼梦》是中国古典四大名著之一", "《 红楼 红楼梦 》 是 中国 古典 四大 大名 名著 四大名著 之一"},
      {"“你好，”她说，“欢迎来到上海。”", "“ 你好 ， ” 她 说 ， “ 欢迎 来到 上海 。 ”"},
      {"电子邮件：test@example.com，电话：010-12345678",
       "电子 邮件 电子邮件 ： test @ example . com ， 电话 ： 010 - 12345678"},
      {"混合 mixed 文本, with punctuation!", "混合 mixed 文本 , with punctuation !"},
      {"ひらがなと漢字と中文混在", "ひらがなと 漢字 と 中文 混在"},
      {"한국어와 中文 그리고 English", "한국어와 中文 그리고 English"},
      {"深度学习模型在自然语言处理任务中取得了显著的进展，尤其是基于注意力机制的变换器架构。",
       "深度 学习 模型 在 自然 语言 自然语言 处理 任务 中 取得 了 显著 的 进展 ， 尤其 是 基于 注意 注意力 机制 的 变换 变换器 架构 。"},
      {"人工智能正在改变世界，机器学习、计算机视觉和语音识别都是它的重要分支。",
       "人工 智能 人工智能 正在 改变 世界 ， 机器 学习 、 计算 算机 计算机 视觉 和 语音 识别 都 是 它 的 重要 分支 。"},
      {"请把这份文件发送给张三和李四，并抄送王五。",
       "请 把 这份 文件 发送 送给 发送给 张三 和 李四 ， 并 抄送 王五 。"},
      {"〇一二三四五六七八九十百千万亿",
       "〇 一二 二三 三四 四五 五六 六七 七八 八九 九十 一二三 八九十 一二三四五六七八九十 百千 千万 万亿 百千万 千万亿 百千万亿"},
      {"𠀀𠀁𠀂龘靐齉", "𠀀 𠀁 𠀂 龘 靐 齉"},
      {"㐀㐁㐂丽兀並", "㐀 㐁 㐂 丽 兀 並"},
      {"一", "一"},
      {"的的的的的的的的的的", "的 的 的 的 的 的 的 的 的 的"},
      {"研究生命起源", "研究 生命 起源"},
      {"长春市长春节致辞", "长春 市长 春节 致辞"},
      {"乒乓球拍卖完了", "乒乓 乒乓球 拍卖 完 了"},
      {"北京大学生前来应聘", "北京 大学 学生 大学生 前来 应聘"},
      {"这是一个非常非常非常长的句子用来测试分词器在没有标点符号的情况下是否仍然能够正确地切分出所有的词语而不会出现任何错误",
       "这是 一个 非常 非常 非常 长 的 句子 用来 测试 分词 分词器 在 没有 标点 符号 标点符号 的 情况 下 是否 仍然 能够 正确 地 切分 出 所有 的 词语 而 不会 出现 任何 错误"},
      {"数据库、全文索引、倒排表和查询优化", "数据 据库 数据库 、 全文 索引 全文索引 、 倒 排表 和 查询 优化"},
      {"在2024年第3季度，公司营收增长了15.6%，净利润达到12亿元人民币。",
       "在 2024 年 第 3 季度 ， 公司 营收 增长 了 15 . 6 % ， 净利 利润 净利润 达到 12 亿元 人民 人民币 。"},
      {"他说：“明天见！”然后就走了……", "他 说 ： “ 明天 见 ！ ” 然后 就 走 了 … …"},
      {"Linux内核的调度器（CFS）使用红黑树。", "Linux 内核 的 调度 器 （ CFS ） 使用 红黑树 。"},
      {"我爱北京天安门，天安门上太阳升。", "我 爱 北京 天安 天安门 ， 天安 天安门 上 太阳 太阳升 。"},
      {"煎饼果子来一套", "煎饼 果子 煎饼果子 来 一套"},
      {"蔡英文和特朗普通话", "蔡 英文 和 特朗普 通话"},
      {"吉林省长春药店", "吉林省 长春 药店"},
      {"香港特别行政区和澳门特别行政区",
       "香港 特别 行政 政区 行政区 香港特别行政区 和 澳门 特别 行政 政区 行政区 澳门特别行政区"},
      {"喜欢吃苹果的人不一定喜欢苹果手机", "喜欢 吃 苹果 的 人 不 一定 喜欢 苹果 手机"},
  };
  for (const auto& c : cases) EXPECT_EQ(tokenize_for_search(c.text), c.words) << c.text;
}

// ---- the compiled file ---------------------------------------------------------------------------

// The header's fields: magic 0, version 8, order mark 12, size 16, stamp 24, digest (of everything
// after the header) 88, then the tables' offsets and counts from 152; the header is 376 bytes.
constexpr size_t kHeaderSize = 376;

// The fixture is built anew for each test, so each starts with its own scratch directory and no
// compiled file from another test.
class CompiledFile : public testing::Test {
 protected:
  void SetUp() override {
    sources_ = shipped_sources();
    file_ = dir_.path / kCompiledFileName;
  }
  std::string sample_cut(const LoadedDictionary& d) { return cut_text(d.dictionary(), "我来到北京清华大学"); }

  agent::testing::ScratchDir dir_;
  DictionarySources sources_;
  fs::path file_;
};

TEST_F(CompiledFile, IsWrittenOnceThenMapped) {
  auto first = LoadedDictionary::load(sources_, dir_.path);
  EXPECT_EQ(first->origin(), LoadedDictionary::Origin::Compiled);
  ASSERT_TRUE(fs::is_regular_file(file_));
  // The time stamp is taken before the second load; finding it unchanged afterwards shows that
  // mapping the file did not rewrite it.
  auto written = fs::last_write_time(file_);
  auto second = LoadedDictionary::load(sources_, dir_.path);
  EXPECT_EQ(second->origin(), LoadedDictionary::Origin::Mapped);
  EXPECT_EQ(fs::last_write_time(file_), written);
  EXPECT_EQ(sample_cut(*second), "我 来到 北京 清华 华大 大学 清华大学");
}

// A damaged or foreign file is never trusted: whatever was done to it, the next load compiles the
// dictionary again, replaces the file, and cuts as before.
TEST_F(CompiledFile, DamagedFileIsCompiledAgain) {
  // The first load is made only for the file it writes. Its result is dropped at once, before the
  // file is read and later overwritten.
  const std::string good = [&] {
    LoadedDictionary::load(sources_, dir_.path);
    return read_all(file_);
  }();
  // Overwrites bytes in place, so the length stays the same and the case cannot be caught by a
  // size mismatch alone.
  auto with = [&](size_t at, std::string_view bytes) {
    std::string s = good;
    s.replace(at, bytes.size(), bytes);
    return s;
  };
  auto u64 = [](uint64_t v) { return std::string(reinterpret_cast<const char*>(&v), sizeof v); };
  struct Damage {
    const char* what;
    std::string bytes;
  };
  // The last four cases change only the header, which the digest does not cover, so the table
  // checks have to catch them. The wrapping offset is 2^64 - 8: it is a multiple of 8, so
  // alignment does not rule it out, and adding a table size of 8 or more passes zero and gives a
  // small end position.
  const Damage damages[] = {
      {"empty", ""},
      {"shorter than a header", good.substr(0, 100)},
      {"truncated", good.substr(0, good.size() / 2)},
      {"one byte short", good.substr(0, good.size() - 1)},
      {"one byte more", good + "x"},
      {"wrong magic", with(0, "XX")},
      {"other version", with(8, "\x09")},
      {"size field lies", with(16, u64(good.size() / 2))},
      {"other sources", with(24, "0000")},
      {"flipped byte in the tables", with(good.size() / 2, std::string(1, char(good[good.size() / 2] ^ 0x40)))},
      {"node table past the end", with(152 + 8, u64(uint64_t(1) << 40))},
      {"node table offset past the end", with(152, u64(good.size() + 8))},
      {"weight table offset misaligned", with(152 + 16, u64(153))},
      {"emission table offset wraps", with(152 + 40, u64(~uint64_t(0) - 7))},
  };
  for (const auto& d : damages) {
    SCOPED_TRACE(d.what);
    write_all(file_, d.bytes);
    auto loaded = LoadedDictionary::load(sources_, dir_.path);
    EXPECT_EQ(loaded->origin(), LoadedDictionary::Origin::Compiled);
    // Equality with the first file also requires compiling to be repeatable: a block that recorded
    // a time or an unordered map's order could fail here.
    EXPECT_EQ(read_all(file_), good);
    EXPECT_EQ(sample_cut(*loaded), "我 来到 北京 清华 华大 大学 清华大学");
  }
}

// The checks themselves, on blocks whose digest was made to match: offsets pointing anywhere are
// refused or bounds-checked, never followed outside the block.
TEST(WordDictionaryBlock, RefusesTablesOutsideTheBlockEvenWithAMatchingDigest) {
  const std::string words = "中国 10 n\n中国人 5 n\n人 20 n\n";
  const std::string model = "0 0 0 0\n0 0 0 0\n0 0 0 0\n0 0 0 0\n0 0 0 0\n中:-1\n中:-2\n国:-3\n人:-4\n";
  std::vector<std::byte> block = compile_dictionary(words, model);
  ASSERT_TRUE(WordDictionary::open(block).has_value());
  // log(10/35) + log(20/35) beats log(5/35): two words rather than the long one.
  EXPECT_EQ(cut_text(*WordDictionary::open(block), "中国人"), "中国 人");
  std::vector<char32_t> chars{U'中', U'国', U'人'};
  std::vector<WordSpan> spans;
  // The digest is 64 hex characters at byte 88 and covers what follows the header. It has to be
  // redone after table bytes are edited, or open() would refuse the block for its digest and the
  // later checks would go untested.
  auto redigest = [](std::vector<std::byte>& b) {
    std::string digest = blake3_hex(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(b.data()) + kHeaderSize, b.size() - kHeaderSize));
    std::memcpy(b.data() + 88, digest.data(), 64);
  };
  // Every node's child run and word index pointed far outside: the walk finds nothing, reads nothing.
  std::vector<std::byte> bent = block;
  uint64_t node_offset, node_count;
  std::memcpy(&node_offset, bent.data() + 152, 8);
  std::memcpy(&node_count, bent.data() + 160, 8);
  for (uint64_t n = 0; n < node_count; ++n) {
    // This is not kNoNode, which is 0xFFFFFFFF, so a comparison with that value alone would not
    // stop the walk; the index has to be checked against the table's size.
    uint32_t far = 0xFFFFFFF0u;
    std::memcpy(bent.data() + node_offset + n * 16 + 4, &far, 4);
    std::memcpy(bent.data() + node_offset + n * 16 + 12, &far, 4);
  }
  redigest(bent);
  auto view = WordDictionary::open(bent);
  ASSERT_TRUE(view.has_value());
  spans.clear();
  cut_for_search(*view, chars, spans);
  // With no word reachable, each character costs the minimum weight and the whole run goes to
  // cut_unknown. That pass ends in state E or S, so it emits at least one span.
  EXPECT_FALSE(spans.empty());
  // A table that claims more entries than the block holds is refused outright.
  std::vector<std::byte> longer = block;
  // Each node record takes 16 bytes, so the count claims 16,000 bytes more than the table has.
  uint64_t huge = node_count + 1000;
  std::memcpy(longer.data() + 160, &huge, 8);
  redigest(longer);
  EXPECT_FALSE(WordDictionary::open(longer).has_value());
}

TEST(WordDictionaryBlock, MalformedSourcesAreErrors) {
  // This model is well formed, so in the first three cases only the word list can be the cause: a
  // missing tag, an empty list, and a frequency of zero, which has no logarithm. The later cases
  // keep a good word list and break the model: missing lines, three start weights instead of four,
  // and an emission keyed by two characters.
  const std::string model = "0 0 0 0\n0 0 0 0\n0 0 0 0\n0 0 0 0\n0 0 0 0\n中:-1\n中:-2\n国:-3\n人:-4\n";
  EXPECT_THROW(compile_dictionary("中国 10\n", model), Error);
  EXPECT_THROW(compile_dictionary("", model), Error);
  EXPECT_THROW(compile_dictionary("中国 0 n\n", model), Error);
  EXPECT_THROW(compile_dictionary("中国 10 n\n", "0 0 0 0\n"), Error);
  EXPECT_THROW(compile_dictionary("中国 10 n\n", "0 0 0\n0 0 0 0\n0 0 0 0\n0 0 0 0\n0 0 0 0\na:1\na:1\na:1\na:1\n"),
               Error);
  EXPECT_THROW(compile_dictionary("中国 10 n\n", "0 0 0 0\n0 0 0 0\n0 0 0 0\n0 0 0 0\n0 0 0 0\nab:1\na:1\na:1\na:1\n"),
               Error);
}

}  // namespace
}  // namespace lumadrift::app::segmenter
