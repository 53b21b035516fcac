// The index's own tokenizer, so that the terms and lengths the postings count are the index's.

#include <algorithm>

#include "app/src/search/postings/postings_internal.h"

namespace lumadrift::app {

namespace postings {

namespace {

// The index cuts longer tokens to this many bytes, in documents and in queries alike.
constexpr int kMaxTokenBytes = 32768;

int collect_token(void* context, int flags, const char* token, int size, int, int) {
  // Colocated tokens (synonyms) take no place of their own; the index's tokenizer makes none.
  if ((flags & FTS5_TOKEN_COLOCATED) == 0) {
    static_cast<std::vector<std::string>*>(context)->emplace_back(token, std::min(size, kMaxTokenBytes));
  }
  return SQLITE_OK;
}

}  // namespace

DocumentTerms document_terms(const IndexTokenizer& tokenizer, std::string_view text) {
  DocumentTerms out;
  for (auto& token : tokenizer.document_tokens(text)) {
    ++out.length;
    ++out.counts[std::move(token)];
  }
  return out;
}

}  // namespace postings

using namespace postings;

struct IndexTokenizer::Impl {
  fts5_tokenizer calls{};
  Fts5Tokenizer* tokenizer = nullptr;
};

IndexTokenizer::IndexTokenizer(sqlite::Connection& db) : impl_(new Impl) {
  fts5_api* api = fts5_interface(db.raw());
  void* context = nullptr;
  if (api->xFindTokenizer(api, "unicode61", &context, &impl_->calls) != SQLITE_OK ||
      impl_->calls.xCreate(context, nullptr, 0, &impl_->tokenizer) != SQLITE_OK) {
    delete impl_;
    throw Error("the full-text index's tokenizer is unavailable");
  }
}

IndexTokenizer::~IndexTokenizer() {
  if (impl_->tokenizer != nullptr) impl_->calls.xDelete(impl_->tokenizer);
  delete impl_;
}

std::vector<std::string> IndexTokenizer::tokens(std::string_view text, int flags) const {
  std::vector<std::string> out;
  if (text.empty()) return out;
  const int rc =
      impl_->calls.xTokenize(impl_->tokenizer, &out, flags, text.data(), static_cast<int>(text.size()), collect_token);
  if (rc != SQLITE_OK) throw Error::format("full-text tokenizer failed ({})", rc);
  return out;
}

std::vector<std::string> IndexTokenizer::document_tokens(std::string_view text) const {
  return tokens(text, FTS5_TOKENIZE_DOCUMENT);
}

std::vector<std::string> IndexTokenizer::query_tokens(std::string_view text) const {
  return tokens(text, FTS5_TOKENIZE_QUERY);
}

std::optional<std::string> single_index_term(sqlite::Connection& db, const std::string& word) {
  const IndexTokenizer tokenizer(db);
  auto tokens = tokenizer.query_tokens(word);
  if (tokens.size() != 1) return std::nullopt;
  return std::move(tokens.front());
}

}  // namespace lumadrift::app
