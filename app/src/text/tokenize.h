#pragma once
// Text as the full-text index sees it: a dictionary-based Chinese word segmenter in search mode
// rewrites every indexed text and every query into words separated by single spaces. For a long
// word, its two- and three-character dictionary sub-words come first, so a query for a part of a
// compound still finds it. Text in other scripts passes through as its own space-separated words.
//
// The dictionary is loaded once per process, by the first text holding Chinese characters (compiled
// once into the cache folder, then mapped: dictionary_file.h); afterwards any number of threads may
// tokenise at once.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lumadrift::app {

std::string tokenize_for_search(std::string_view text);
// Exactly what tokenize_for_search returns, so queries are cut like the indexed texts.
std::string tokenize_query(std::string_view text);

namespace tokenize {
// The folder holding "jieba.dict.utf8" and "hmm_model.utf8": "jieba" in the program's resource
// folder (resources.h), else the folder the build found; nullopt when none has them.
std::optional<std::filesystem::path> dictionary_dir();
// Whether this process has loaded the dictionary yet.
bool segmenter_in_memory();
// The folder the compiled dictionary is kept in (the program's cache folder). Until it is set, and
// when it cannot be written, the compiled dictionary stays in memory. Only the first load reads it.
void set_cache_dir(std::filesystem::path dir);
// Loads a private dictionary from `dir` through `cache_dir` as the first Chinese text would, kept
// alive by the handle: what the first call costs (benchmarks). Null when the folder has no dictionary.
std::shared_ptr<const void> load_separately(const std::filesystem::path& dir,
                                            const std::optional<std::filesystem::path>& cache_dir);
}  // namespace tokenize

}  // namespace lumadrift::app
