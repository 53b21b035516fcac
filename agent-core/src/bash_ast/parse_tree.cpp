#include "agent-core/src/bash_ast/parse_tree.h"

#include <memory>

extern "C" const TSLanguage* tree_sitter_bash(void);

namespace lumadrift::agent::bash_ast {
namespace {

struct ParserDeleter {
  void operator()(TSParser* p) const noexcept { ts_parser_delete(p); }
};

}  // namespace

std::optional<TreeHandle> parse_tree(std::string_view command) {
  // A parser of its own for every text: the grammar's here-document scanner keeps state that a
  // reset does not clear, and a line that left a here-document open changed how the next line's
  // here-documents were read.
  std::unique_ptr<TSParser, ParserDeleter> parser(ts_parser_new());
  if (!parser || !ts_parser_set_language(parser.get(), tree_sitter_bash())) return std::nullopt;
  TreeHandle tree(ts_parser_parse_string(parser.get(), nullptr, command.data(), static_cast<uint32_t>(command.size())));
  if (!tree) return std::nullopt;
  return tree;
}

std::vector<Child> children(TSNode n) {
  std::vector<Child> out;
  out.reserve(ts_node_child_count(n));
  TSTreeCursor cursor = ts_tree_cursor_new(n);
  if (ts_tree_cursor_goto_first_child(&cursor)) {
    do {
      out.push_back({ts_tree_cursor_current_node(&cursor), ts_tree_cursor_current_field_name(&cursor)});
    } while (ts_tree_cursor_goto_next_sibling(&cursor));
  }
  ts_tree_cursor_delete(&cursor);
  return out;
}

}  // namespace lumadrift::agent::bash_ast
