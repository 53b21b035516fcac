/*
 * Turns text into words separated by single spaces; queries go through the same function, so both
 * are split alike. A segmenter loaded from dictionary files does the work; it is built once per
 * process, on first use or by `warm_up`, and shared by later calls. Without a dictionary, or for
 * text that is not valid UTF-8, splitting falls back to white space.
 */
#include "app/src/search/tokenize.h"

#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include <cppjieba/DictTrie.hpp>
#include <cppjieba/HMMModel.hpp>
#include <cppjieba/QuerySegment.hpp>
#include <unicode/uchar.h>

#include "app/src/logger.h"
#include "app/src/search/utf8.h"

#ifndef LUMADRIFT_JIEBA_DICT_DIR
#define LUMADRIFT_JIEBA_DICT_DIR ""
#endif

namespace lumadrift::app {
namespace {

namespace fs = std::filesystem;

// `query` keeps pointers to the other two members, so they must be declared before it and the
// object must not be moved or copied.
struct Segmenter {
  explicit Segmenter(const fs::path& dir)
      : trie((dir / "jieba.dict.utf8").string(), ""),
        model((dir / "hmm_model.utf8").string()),
        query(&trie, &model) {}
  cppjieba::DictTrie trie;
  cppjieba::HMMModel model;
  cppjieba::QuerySegment query;
};

bool has_dictionary(const fs::path& dir) {
  std::error_code ec;
  return fs::is_regular_file(dir / "jieba.dict.utf8", ec) && fs::is_regular_file(dir / "hmm_model.utf8", ec);
}

// nullptr when no dictionary was found: text is then only split at white space.
const Segmenter* segmenter() {
  // A failed search is remembered too: a dictionary that appears later is not picked up by this
  // process.
  static std::once_flag once;
  static std::unique_ptr<Segmenter> instance;
  std::call_once(once, [] {
    auto dir = tokenize::dictionary_dir();
    if (!dir) {
      LD_LOG_WARN("🔎 [tokenizer] Word segmenter dictionary not found; search text is split at white space only");
      return;
    }
    instance = std::make_unique<Segmenter>(*dir);
  });
  return instance.get();
}

bool is_white_space_token(std::string_view token) {
  for (size_t i = 0; i < token.size();) {
    if (!u_isUWhiteSpace(static_cast<UChar32>(utf8::decode(token, i)))) return false;
  }
  return true;
}

void append_token(std::string& out, std::string_view token) {
  if (token.empty() || is_white_space_token(token)) return;
  if (!out.empty()) out.push_back(' ');
  out.append(token);
}

std::string split_at_white_space(std::string_view text) {
  std::string out;
  size_t start = 0;
  size_t i = 0;
  while (i < text.size()) {
    size_t at = i;
    char32_t c = utf8::decode(text, i);
    if (u_isUWhiteSpace(static_cast<UChar32>(c))) {
      append_token(out, text.substr(start, at - start));
      // Consecutive white space gives empty tokens, which `append_token` drops.
      start = i;
    }
  }
  append_token(out, text.substr(start));
  return out;
}

}  // namespace

namespace tokenize {

std::optional<fs::path> dictionary_dir() {
  std::error_code ec;
  fs::path exe_dir = fs::read_symlink("/proc/self/exe", ec).parent_path();
  if (!ec) {
    // Directories beside the executable win over the one set at build time; a candidate counts
    // only if it holds both files.
    for (const fs::path& candidate : {exe_dir / "resources" / "jieba", exe_dir / "jieba"}) {
      if (has_dictionary(candidate)) return candidate;
    }
  }
  fs::path built(LUMADRIFT_JIEBA_DICT_DIR);
  if (!built.empty() && has_dictionary(built)) return built;
  return std::nullopt;
}

void warm_up() { segmenter(); }

void load_separately(const fs::path& dir) {
  if (has_dictionary(dir)) Segmenter fresh(dir);
}

}  // namespace tokenize

std::string tokenize_for_search(std::string_view text) {
  const Segmenter* seg = segmenter();
  if (!seg || !utf8::is_valid(text)) return split_at_white_space(text);
  std::vector<cppjieba::Word> words;
  seg->query.Cut(std::string(text), words, true);
  std::string out;
  // Long words can come with the shorter words inside them, so the result can outgrow the text.
  out.reserve(text.size() + text.size() / 2);
  for (const auto& w : words) append_token(out, w.word);
  return out;
}

std::string tokenize_query(std::string_view text) { return tokenize_for_search(text); }

}  // namespace lumadrift::app
