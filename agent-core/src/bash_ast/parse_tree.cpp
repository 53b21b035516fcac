#include "agent-core/src/bash_ast/parse_tree.h"

extern "C" const TSLanguage* tree_sitter_bash(void);

namespace lumadrift::agent::bash_ast {
namespace {

struct ParserDeleter {
  void operator()(TSParser* p) const noexcept { ts_parser_delete(p); }
};

// One parser per thread, made on first use; a parser whose grammar could not be set is not kept.
TSParser* thread_parser() {
  thread_local std::unique_ptr<TSParser, ParserDeleter> parser;
  if (!parser) {
    std::unique_ptr<TSParser, ParserDeleter> fresh(ts_parser_new());
    if (!fresh || !ts_parser_set_language(fresh.get(), tree_sitter_bash())) return nullptr;
    parser = std::move(fresh);
  }
  return parser.get();
}

}  // namespace

std::optional<TreeHandle> parse_tree(std::string_view command) {
  TSParser* parser = thread_parser();
  if (!parser) return std::nullopt;
  TreeHandle tree(ts_parser_parse_string(parser, nullptr, command.data(), static_cast<uint32_t>(command.size())));
  // A parse that stopped early leaves the parser mid-document; the next one must start afresh.
  ts_parser_reset(parser);
  if (!tree) return std::nullopt;
  return tree;
}

}  // namespace lumadrift::agent::bash_ast
