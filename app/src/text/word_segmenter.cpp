/*
 * Turns a run of characters into word spans. best_path tiles the run with spans in s.words;
 * cut_for_search copies the longer ones to mixed and passes each stretch of one-character spans to
 * cut_unknown, which appends to mixed as well. Sub-words are then looked up for each entry of
 * mixed. The buffers outlive a call, so each stage resets the ones it fills.
 */
#include "app/src/text/word_segmenter.h"

namespace lumadrift::app::segmenter {
namespace {

// Scratch space per thread, so a long text allocates once.
struct Scratch {
  std::vector<double> best;     // weight of the best path from a position to the end
  std::vector<size_t> length;   // length of the first word on it
  std::vector<WordSpan> words;  // the best path's words
  std::vector<double> viterbi;
  std::vector<int> from;
  std::vector<int> states;
};

// Step 1. The comparisons are strict and run over the words in order of length, so of equally
// weighted paths the one with the shortest first word wins.
void best_path(const WordDictionary& d, const std::vector<char32_t>& chars, Scratch& s) {
  const size_t n = chars.size();
  s.best.assign(n, 0.0);
  s.length.assign(n, 1);
  // Goes from the end because best[i] builds on best[last + 1]. With 中国 at -1.25, 人 at -0.56 and
  // 中国人 at -1.95 (also the minimum), best[2] is -0.56 and best[1] is -2.51. At 0, 中国 gives -1.81
  // and beats 中国人, so length[0] is 2.
  for (size_t i = n; i-- > 0;) {
    double best = kImpossible;
    size_t best_length = 1;
    auto consider = [&](size_t last, double word_weight) {
      double value = 0.0;
      if (last + 1 < n) value += s.best[last + 1];
      value += word_weight;
      if (value > best) {
        best = value;
        best_length = last - i + 1;
      }
    };
    uint32_t node = d.child(d.root(), chars[i]);
    std::optional<double> single = node == WordDictionary::kNoNode ? std::nullopt : d.word_weight(node);
    // The lone character is weighed even when it is no word, so each position has a path and a
    // length of at least 1.
    consider(i, single.value_or(d.min_weight()));
    for (size_t j = i + 1; j < n && j - i + 1 <= kMaxWordLength; ++j) {
      if (node == WordDictionary::kNoNode || !d.has_children(node)) break;
      node = d.child(node, chars[j]);
      if (node == WordDictionary::kNoNode) break;
      if (auto w = d.word_weight(node)) consider(j, *w);
    }
    s.best[i] = best;
    s.length[i] = best_length;
  }
  s.words.clear();
  for (size_t i = 0; i < n; i += s.length[i]) s.words.push_back({i, i + s.length[i] - 1});
}

// Step 2 for chars[begin, end).
void cut_unknown(const WordDictionary& d, const std::vector<char32_t>& chars, size_t begin, size_t end, Scratch& s,
                 std::vector<WordSpan>& out) {
  constexpr size_t Y = 4;
  const size_t X = end - begin;
  s.viterbi.assign(X * Y, 0.0);
  s.from.assign(X * Y, 0);
  double emit[4];
  d.emissions(chars[begin], emit);
  for (size_t y = 0; y < Y; ++y) {
    // Cells are stored state by state: position x in state y is at x + y * X.
    s.viterbi[y * X] = d.start(int(y)) + emit[y];
    // No predecessor: the backtrack reads this in its last step and does not use it again.
    s.from[y * X] = -1;
  }
  for (size_t x = 1; x < X; ++x) {
    d.emissions(chars[begin + x], emit);
    for (size_t y = 0; y < Y; ++y) {
      size_t now = x + y * X;
      s.viterbi[now] = kImpossible;
      // Stays in place when no predecessor beats kImpossible, so the backtrack still finds a valid
      // state.
      s.from[now] = WordDictionary::E;
      for (size_t prev = 0; prev < Y; ++prev) {
        double value = s.viterbi[x - 1 + prev * X] + d.transition(int(prev), int(y)) + emit[y];
        if (value > s.viterbi[now]) {
          s.viterbi[now] = value;
          s.from[now] = int(prev);
        }
      }
    }
  }
  // Only E and S close a word, so ending in one of them leaves no trailing character without a
  // span. A tie goes to E.
  int state = s.viterbi[X - 1 + WordDictionary::E * X] >= s.viterbi[X - 1 + WordDictionary::S * X] ? WordDictionary::E
                                                                                                   : WordDictionary::S;
  s.states.assign(X, 0);
  for (size_t x = X; x-- > 0;) {
    s.states[x] = state;
    state = s.from[x + size_t(state) * X];
  }
  // With begin 4, the states B E S give the spans 4 to 5 and 6 to 6.
  size_t first = begin;
  for (size_t x = 0; x < X; ++x) {
    if (s.states[x] == WordDictionary::E || s.states[x] == WordDictionary::S) {
      out.push_back({first, begin + x});
      first = begin + x + 1;
    }
  }
}

bool is_word(const WordDictionary& d, const std::vector<char32_t>& chars, size_t first, size_t last) {
  uint32_t node = d.root();
  for (size_t i = first; i <= last && node != WordDictionary::kNoNode; ++i) node = d.child(node, chars[i]);
  return node != WordDictionary::kNoNode && d.word_weight(node).has_value();
}

}  // namespace

void cut_for_search(const WordDictionary& d, const std::vector<char32_t>& chars, std::vector<WordSpan>& out) {
  if (chars.empty()) return;
  thread_local Scratch s;
  thread_local std::vector<WordSpan> mixed;
  best_path(d, chars, s);
  mixed.clear();
  for (size_t i = 0; i < s.words.size();) {
    if (s.words[i].first != s.words[i].last) {
      mixed.push_back(s.words[i++]);
      continue;
    }
    size_t j = i;
    while (j < s.words.size() && s.words[j].first == s.words[j].last) ++j;
    // cut_unknown takes a half-open range, hence the + 1. It writes to mixed, not s.words, which
    // this loop is still reading.
    cut_unknown(d, chars, s.words[i].first, s.words[j - 1].last + 1, s, mixed);
    i = j;
  }
  for (const WordSpan& w : mixed) {
    // The limits of 2 and 3 keep a word from being listed as its own sub-word. Four characters
    // give three pairs and two triples to look up.
    size_t length = w.last - w.first + 1;
    if (length > 2)
      for (size_t i = 0; i + 1 < length; ++i)
        if (is_word(d, chars, w.first + i, w.first + i + 1)) out.push_back({w.first + i, w.first + i + 1});
    if (length > 3)
      for (size_t i = 0; i + 2 < length; ++i)
        if (is_word(d, chars, w.first + i, w.first + i + 2)) out.push_back({w.first + i, w.first + i + 2});
    out.push_back(w);
  }
}

}  // namespace lumadrift::app::segmenter
