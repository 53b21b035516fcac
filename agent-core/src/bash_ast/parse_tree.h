#pragma once
// The bash syntax tree of one command text, and the small node helpers every reader of the tree
// shares. Any thread; each parse has a parser of its own.

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

namespace lumadrift::agent::bash_ast {

struct TreeDeleter {
  void operator()(TSTree* t) const noexcept { ts_tree_delete(t); }
};
using TreeHandle = std::unique_ptr<TSTree, TreeDeleter>;

// Nothing when the grammar cannot be loaded or the parser gives no tree.
std::optional<TreeHandle> parse_tree(std::string_view command);

struct Child {
  TSNode node;
  const char* field;  // nullptr when the child has no field name
};

// A node's children in order, with their field names. ts_node_child(n, i) and
// ts_node_field_name_for_child(n, i) walk from the first child on every call, so a loop over them is
// quadratic in the number of children (a line of 50,000 statements); the cursor walks each once.
std::vector<Child> children(TSNode n);

// Whether a here-document's body expands (its delimiter is not quoted): bash then runs the
// substitutions in it. `heredoc_redirect` is the "heredoc_redirect" node.
bool here_document_expands(TSNode heredoc_redirect, std::string_view src);
// The backquoted substitutions of an expanding here-document's body, which the grammar leaves as
// text: where each starts in the body, and its text with the body's escapes taken away.
std::vector<std::pair<size_t, std::string>> here_document_backquotes(std::string_view body);

// Every node below and including `root`, depth-first with children in order, each with its parent
// (a null node for the root), walked by one cursor without recursion or a list per node.
template <typename F>
void for_each_node(TSNode root, F&& f) {
  TSTreeCursor cursor = ts_tree_cursor_new(root);
  std::vector<TSNode> parents;
  TSNode current = root;
  f(current, TSNode{});
  while (true) {
    if (ts_tree_cursor_goto_first_child(&cursor)) {
      parents.push_back(current);
    } else {
      bool moved = false;
      while (!(moved = ts_tree_cursor_goto_next_sibling(&cursor))) {
        if (parents.empty() || !ts_tree_cursor_goto_parent(&cursor)) break;
        parents.pop_back();
      }
      if (!moved) break;
    }
    current = ts_tree_cursor_current_node(&cursor);
    f(current, parents.back());
  }
  ts_tree_cursor_delete(&cursor);
}

inline bool node_is(TSNode n, const char* kind) { return std::strcmp(ts_node_type(n), kind) == 0; }

inline std::string_view node_text(TSNode n, std::string_view src) {
  uint32_t a = ts_node_start_byte(n), b = ts_node_end_byte(n);
  if (a > src.size() || b > src.size() || b < a) return {};
  return src.substr(a, b - a);
}

}  // namespace lumadrift::agent::bash_ast
