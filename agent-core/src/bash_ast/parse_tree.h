#pragma once
// The bash syntax tree of one command text, and the small node helpers every reader of the tree
// shares. Any thread; each parse has a parser of its own.

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <tree_sitter/api.h>

namespace lumadrift::agent::bash_ast {

struct TreeDeleter {
  void operator()(TSTree* t) const noexcept { ts_tree_delete(t); }
};
using TreeHandle = std::unique_ptr<TSTree, TreeDeleter>;

// Nothing when the grammar cannot be loaded or the parser gives no tree. Inside a `SharedParse` of the
// same text this is a copy of that scope's tree, not a parse of its own.
std::optional<TreeHandle> parse_tree(std::string_view command);

// One parse of a text for every reader of it on this thread while the scope lives: one decision
// reads the same command for its classification, its simple commands and its targets, and parsing a
// megabyte twice cost a third of the decision. Scopes nest; the innermost whose text matches is used.
class SharedParse {
 public:
  explicit SharedParse(std::string_view command);
  ~SharedParse();
  SharedParse(const SharedParse&) = delete;
  SharedParse& operator=(const SharedParse&) = delete;

 private:
  friend std::optional<TreeHandle> parse_tree(std::string_view command);
  std::string_view text_;
  bool parsed_ = false;
  TreeHandle tree_;  // null when the parse gave no tree
  SharedParse* outer_;
};

// The node kinds and field names the readers test, compared by the grammar's ids: a string compare
// per node and kind was a fair part of reading a long line.
enum class Sym : uint8_t {
  ansi_c_string,
  c_style_for_statement,
  case_statement,
  command,
  command_name,
  command_substitution,
  comment,
  compound_statement,
  declaration_command,
  expansion,
  file_descriptor,
  file_redirect,
  for_statement,
  function_definition,
  heredoc_body,
  heredoc_end,
  heredoc_redirect,
  heredoc_start,
  herestring_redirect,
  if_statement,
  list,
  negated_command,
  number,
  pipeline,
  process_substitution,
  raw_string,
  redirected_statement,
  string,
  subshell,
  translated_string,
  unset_command,
  variable_assignment,
  variable_assignments,
  while_statement,
  word,
  and_and,
  or_or,
  semicolon,
  ampersand,
  count_
};
enum class Field : uint8_t { name, argument, destination, body, redirect, count_ };

// The ids of one kind: a name may stand for a named node and an anonymous one.
struct SymIds {
  TSSymbol named = 0;
  TSSymbol anonymous = 0;
};
// Filled when the program starts (the grammar is compiled in), so a test per node reads a table.
extern const std::array<SymIds, static_cast<size_t>(Sym::count_)> kSymIds;
extern const std::array<TSFieldId, static_cast<size_t>(Field::count_)> kFieldIds;

inline const SymIds& sym_ids(Sym s) { return kSymIds[static_cast<size_t>(s)]; }
inline TSFieldId field_id(Field f) { return kFieldIds[static_cast<size_t>(f)]; }

inline bool node_is(TSNode n, Sym s) {
  const SymIds& ids = sym_ids(s);
  const TSSymbol got = ts_node_symbol(n);
  return got != 0 && (got == ids.named || got == ids.anonymous);
}

struct Child {
  TSNode node;
  TSFieldId field;  // 0 when the child has no field name
  bool is(Field f) const { return field != 0 && field == field_id(f); }
};

// A cursor for a short walk, taken from a pool of this thread's: making a cursor allocates, and a
// long line asks for one per node.
class PooledCursor {
 public:
  explicit PooledCursor(TSNode n);
  ~PooledCursor();
  PooledCursor(const PooledCursor&) = delete;
  PooledCursor& operator=(const PooledCursor&) = delete;
  TSTreeCursor* get() const { return cursor_; }

 private:
  TSTreeCursor* cursor_;
};

// Each child of a node in order with its field, walked by one cursor without a list. When `f`
// returns a bool, false stops the walk.
template <typename F>
void for_each_child(TSNode n, F&& f) {
  PooledCursor pooled(n);
  TSTreeCursor* cursor = pooled.get();
  if (ts_tree_cursor_goto_first_child(cursor)) {
    do {
      const Child c{ts_tree_cursor_current_node(cursor), ts_tree_cursor_current_field_id(cursor)};
      if constexpr (std::is_same_v<decltype(f(c)), bool>) {
        if (!f(c)) break;
      } else {
        f(c);
      }
    } while (ts_tree_cursor_goto_next_sibling(cursor));
  }
}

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

inline std::string_view node_text(TSNode n, std::string_view src) {
  uint32_t a = ts_node_start_byte(n), b = ts_node_end_byte(n);
  if (a > src.size() || b > src.size() || b < a) return {};
  return src.substr(a, b - a);
}

}  // namespace lumadrift::agent::bash_ast
