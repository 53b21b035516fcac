#include "app/src/text/tokenize.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include "app/src/resources/resources.h"
#include "app/src/text/dictionary_file.h"
#include "app/src/text/word_segmenter.h"
#include "platform/base/utf8.h"
#include "platform/log/logger.h"

#ifndef LUMADRIFT_JIEBA_DICT_DIR
#define LUMADRIFT_JIEBA_DICT_DIR ""
#endif

namespace lumadrift::app {
namespace {

namespace fs = std::filesystem;

segmenter::DictionarySources sources_in(const fs::path& dir) {
  return {dir / "jieba.dict.utf8", dir / "hmm_model.utf8"};
}

std::mutex cache_dir_mutex;
std::optional<fs::path> cache_dir;

bool has_dictionary(const fs::path& dir) {
  std::error_code ec;
  return fs::is_regular_file(dir / "jieba.dict.utf8", ec) && fs::is_regular_file(dir / "hmm_model.utf8", ec);
}

// Whether a dictionary is there to load; asked once, so the answer (and with it how every text is cut)
// stays the same for the whole run.
bool dictionary_found() {
  static const bool found = tokenize::dictionary_dir().has_value();
  return found;
}

std::atomic<bool> segmenter_loaded{false};

// The dictionary is loaded by the first text that holds Chinese characters, never at start: a store
// without Chinese never pays for it. nullptr when no dictionary was found or it could not be read:
// text is then only split at white space.
const segmenter::WordDictionary* dictionary() {
  static std::once_flag once;
  static std::unique_ptr<segmenter::LoadedDictionary> instance;
  std::call_once(once, [] {
    auto dir = tokenize::dictionary_dir();
    if (!dir) {
      LD_LOG_WARN("🔎 [tokenizer] Word segmenter dictionary not found; search text is split at white space only");
      return;
    }
    std::optional<fs::path> cache;
    {
      std::lock_guard lock(cache_dir_mutex);
      cache = cache_dir;
    }
    try {
      instance = segmenter::LoadedDictionary::load(sources_in(*dir), cache);
    } catch (const std::exception& e) {
      LD_LOG_ERROR("🔎 [tokenizer] Failed to load the word segmenter dictionary from {}: {}", dir->string(), e.what());
      return;
    }
    segmenter_loaded.store(true);
    static constexpr const char* origins[] = {"mapped", "compiled and mapped", "compiled in memory"};
    LD_LOG_INFO("🔎 [tokenizer] Word segmenter loaded from {} ({})", dir->string(),
                origins[static_cast<int>(instance->origin())]);
  });
  return instance ? &instance->dictionary() : nullptr;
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

enum class CharClass { Space, Han, Word, Mark, Other };

CharClass classify(char32_t c) {
  if (c < 0x80) {
    if (c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1c && c <= 0x1f)) return CharClass::Space;
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return CharClass::Word;
    return CharClass::Other;
  }
  if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF)) return CharClass::Han;  // the common blocks
  UChar32 u = static_cast<UChar32>(c);
  if (u_isUWhiteSpace(u)) return CharClass::Space;
  UErrorCode status = U_ZERO_ERROR;
  if (uscript_getScript(u, &status) == USCRIPT_HAN && U_SUCCESS(status)) return CharClass::Han;
  if (u_isalnum(u)) return CharClass::Word;
  int8_t type = u_charType(u);
  if (type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK || type == U_ENCLOSING_MARK)
    return CharClass::Mark;
  return CharClass::Other;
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
      start = i;
    }
  }
  append_token(out, text.substr(start));
  return out;
}

}  // namespace

namespace tokenize {

std::optional<fs::path> dictionary_dir() {
  try {
    if (const fs::path shipped = resource_root() / "jieba"; has_dictionary(shipped)) return shipped;
  } catch (const std::exception&) {
    // Without the program's own path only the build's copy below is left.
  }
  fs::path built(LUMADRIFT_JIEBA_DICT_DIR);
  if (!built.empty() && has_dictionary(built)) return built;
  return std::nullopt;
}

bool segmenter_in_memory() { return segmenter_loaded.load(); }

void set_cache_dir(fs::path dir) {
  std::lock_guard lock(cache_dir_mutex);
  cache_dir = std::move(dir);
}

std::shared_ptr<const void> load_separately(const fs::path& dir, const std::optional<fs::path>& cache) {
  if (!has_dictionary(dir)) return nullptr;
  return segmenter::LoadedDictionary::load(sources_in(dir), cache);
}

}  // namespace tokenize

std::string tokenize_for_search(std::string_view text) {
  if (!dictionary_found() || !utf8::is_valid(text)) return split_at_white_space(text);
  // Only runs of Chinese characters go through the segmenter; everything else is split here, the same
  // way for texts and queries: runs of letters and digits are words, any other character is a token
  // of its own, white space separates.
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  thread_local std::vector<char32_t> chars;
  thread_local std::vector<size_t> offsets;
  thread_local std::vector<segmenter::WordSpan> words;
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    CharClass kind = classify(utf8::decode(text, i));
    if (kind == CharClass::Space) continue;
    if (kind == CharClass::Other) {
      append_token(out, text.substr(start, i - start));
      continue;
    }
    size_t end = i;
    while (end < text.size()) {
      size_t next = end;
      CharClass k = classify(utf8::decode(text, next));
      if (k != kind && !(kind == CharClass::Word && k == CharClass::Mark)) break;
      end = next;
    }
    i = end;
    std::string_view run = text.substr(start, end - start);
    if (kind == CharClass::Han) {
      // A run of Chinese characters holds no white space and no symbol, so it goes to the segmenter's
      // search mode directly; words come back as character ranges of the run.
      const segmenter::WordDictionary* dict = dictionary();
      if (!dict) {
        append_token(out, run);
        continue;
      }
      chars.clear();
      offsets.clear();
      for (size_t at = 0; at < run.size();) {
        offsets.push_back(at);
        chars.push_back(utf8::decode(run, at));
      }
      offsets.push_back(run.size());
      words.clear();
      segmenter::cut_for_search(*dict, chars, words);
      for (const auto& w : words) {
        if (!out.empty()) out.push_back(' ');
        out.append(run.substr(offsets[w.first], offsets[w.last + 1] - offsets[w.first]));
      }
    } else {
      append_token(out, run);
    }
  }
  return out;
}

std::string tokenize_query(std::string_view text) { return tokenize_for_search(text); }

}  // namespace lumadrift::app
