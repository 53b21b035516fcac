#pragma once
// The word segmenter's dictionary in one flat, position-free block of bytes, so it can be used
// straight from a read-only file mapping: no pointers, no per-word allocations, every page clean and
// shared, dropped and re-read by the kernel at will.
//
// The block holds the words as a trie (each node's children stored side by side, sorted by
// character, found by binary search) with each word's log-probability, and the character model of
// the unknown-word pass (start, transition and per-character emission log-probabilities of the four
// states begin/end/middle/single).
//
// A block read back from disk is outside input: open() checks the header, the sizes and offsets of
// every table against the block and a digest of the tables before anything is read, and every child
// and word index is bounds-checked where it is followed, so a damaged block can give wrong words at
// worst, never a read outside it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumadrift::app::segmenter {

// The weight the model gives an impossible event (an unseen character, a forbidden transition).
inline constexpr double kImpossible = -3.14e+100;
// The longest word the trie walk looks for, in characters.
inline constexpr size_t kMaxWordLength = 512;

// The digest of the two source texts a block is compiled from; a block records it, so a changed
// dictionary is noticed.
std::string source_stamp(std::string_view word_list, std::string_view model);

// Compiles the word list (lines "word frequency tag") and the character model into a block. Each
// word's weight is log(frequency / sum of all frequencies); a word listed twice keeps its last line.
// Throws Error when either text is malformed.
std::vector<std::byte> compile_dictionary(std::string_view word_list, std::string_view model);

class WordDictionary {
 public:
  static constexpr uint32_t kNoNode = UINT32_MAX;
  enum State { B = 0, E = 1, M = 2, S = 3 };

  // A view of `bytes` (which must outlive it), or nullopt when they are not one whole, intact block
  // of this format.
  static std::optional<WordDictionary> open(std::span<const std::byte> bytes);

  std::string_view stamp() const { return stamp_; }

  uint32_t root() const { return 0; }
  // The node reached from `node` by `c`, or kNoNode.
  uint32_t child(uint32_t node, char32_t c) const;
  // Whether `node` has children at all (a walk can stop early when not).
  bool has_children(uint32_t node) const;
  // The weight of the word ending at `node`, nullopt when no word ends there.
  std::optional<double> word_weight(uint32_t node) const;
  // The smallest weight of any word: what a character that is no word costs.
  double min_weight() const { return min_weight_; }

  double start(int state) const { return start_[state]; }
  double transition(int from, int to) const { return transition_[from][to]; }
  // The four states' emission weights of `c` (kImpossible for an unseen character).
  void emissions(char32_t c, double out[4]) const;

 private:
  WordDictionary() = default;

  const std::byte* nodes_ = nullptr;
  uint32_t node_count_ = 0;
  const std::byte* weights_ = nullptr;
  uint32_t weight_count_ = 0;
  const std::byte* emit_chars_ = nullptr;
  const std::byte* emit_weights_ = nullptr;
  uint32_t emit_count_ = 0;
  std::string_view stamp_;
  double min_weight_ = 0;
  double start_[4] = {};
  double transition_[4][4] = {};
};

}  // namespace lumadrift::app::segmenter
