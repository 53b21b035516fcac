#pragma once
// Search-mode word segmentation of a run of Chinese characters over a WordDictionary:
//  1. the most probable path through the dictionary's words (each word weighs its log-probability,
//     a character that is no word weighs the dictionary's smallest word weight);
//  2. runs of single characters left by it are cut again by the character model (the most probable
//     begin/middle/end/single labelling, Viterbi), which finds words the dictionary lacks;
//  3. for each word longer than two characters, its two- and then three-character sub-words that
//     are dictionary words come first, so a search for part of a compound finds it.
#include <cstddef>
#include <vector>

#include "app/src/text/word_dictionary.h"

namespace lumadrift::app::segmenter {

// A word as the first and last index of its characters (inclusive).
struct WordSpan {
  size_t first;
  size_t last;
};

// Appends the words of `chars` to `out`, in search order.
void cut_for_search(const WordDictionary& dictionary, const std::vector<char32_t>& chars, std::vector<WordSpan>& out);

}  // namespace lumadrift::app::segmenter
