#include "agent-core/src/bash_ast/parse_tree.h"

#include <memory>
#include <optional>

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

// Whether a here-document's body expands (its delimiter is not quoted): bash then runs the
// substitutions in it.
bool here_document_expands(TSNode heredoc_redirect, std::string_view src) {
  for (const Child& c : children(heredoc_redirect))
    if (node_is(c.node, "heredoc_start")) return node_text(c.node, src).find_first_of("'\"\\") == std::string_view::npos;
  return false;
}

// The backquoted substitutions of an expanding here-document's body, which the grammar leaves as
// text: each span between unescaped backquotes, with the body's escapes taken away.
std::vector<std::pair<size_t, std::string>> here_document_backquotes(std::string_view body) {
  std::vector<std::pair<size_t, std::string>> out;
  std::optional<size_t> open;
  std::string inner;
  for (size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (c == '\\' && i + 1 < body.size()) {
      char next = body[++i];
      if (open) {
        if (next != '\\' && next != '`' && next != '$') inner += '\\';
        inner += next;
      }
      continue;
    }
    if (c == '`') {
      if (open) {
        out.emplace_back(*open, inner);
        open.reset();
      } else {
        open = i + 1;
        inner.clear();
      }
      continue;
    }
    if (open) inner += c;
  }
  return out;
}

}  // namespace lumadrift::agent::bash_ast
