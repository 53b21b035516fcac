/*
 * Turns a command text into a tree-sitter syntax tree and provides the id tables and cursors that
 * its readers walk it with. parse_tree searches this thread's chain of SharedParse scopes for one
 * with the same text and hands out a copy of its tree; with no match it parses alone. The scope
 * chain and the idle cursors are thread-local, so they need no lock, but a scope must end on the
 * thread that opened it, in reverse order of opening. The id tables are filled during static
 * initialisation and only read afterwards.
 */
#include "agent-core/src/bash_ast/parse_tree.h"

#include <array>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>

extern "C" const TSLanguage* tree_sitter_bash(void);

namespace lumadrift::agent::bash_ast {
namespace {

struct ParserDeleter {
  void operator()(TSParser* p) const noexcept { ts_parser_delete(p); }
};

thread_local SharedParse* innermost_scope = nullptr;

// Holds only cursors not on loan. Nested walks each take their own, so the pool grows to the
// largest number in use at once on this thread. Each entry needs two frees: tree-sitter's inner
// storage, then the heap struct around it.
struct CursorPool {
  std::vector<TSTreeCursor*> idle;
  ~CursorPool() {
    for (TSTreeCursor* c : idle) {
      ts_tree_cursor_delete(c);
      delete c;
    }
  }
};
thread_local CursorPool cursor_pool;

std::optional<TreeHandle> parse_alone(std::string_view command) {
  // A parser of its own for every text: the grammar's here-document scanner keeps state that a
  // reset does not clear, and a line that left a here-document open changed how the next line's
  // here-documents were read.
  std::unique_ptr<TSParser, ParserDeleter> parser(ts_parser_new());
  // Setting the language fails when the grammar was generated for an incompatible tree-sitter ABI.
  if (!parser || !ts_parser_set_language(parser.get(), tree_sitter_bash())) return std::nullopt;
  TreeHandle tree(ts_parser_parse_string(parser.get(), nullptr, command.data(), static_cast<uint32_t>(command.size())));
  if (!tree) return std::nullopt;
  // The tree stays valid after the parser is deleted on return.
  return tree;
}

}  // namespace

PooledCursor::PooledCursor(TSNode n) {
  if (cursor_pool.idle.empty()) {
    cursor_ = new TSTreeCursor(ts_tree_cursor_new(n));
  } else {
    cursor_ = cursor_pool.idle.back();
    cursor_pool.idle.pop_back();
    // The pooled cursor still points where its last user left it, perhaps into a deleted tree, so
    // it has to be re-aimed before any use.
    ts_tree_cursor_reset(cursor_, n);
  }
}

PooledCursor::~PooledCursor() { cursor_pool.idle.push_back(cursor_); }

// Only a view of the text is kept, so the caller's string must outlive the scope.
SharedParse::SharedParse(std::string_view command) : text_(command), outer_(innermost_scope) { innermost_scope = this; }

SharedParse::~SharedParse() { innermost_scope = outer_; }

std::optional<TreeHandle> parse_tree(std::string_view command) {
  for (SharedParse* s = innermost_scope; s; s = s->outer_) {
    // The whole text must match byte for byte: a scope opened for "ls -l; pwd" does not serve a
    // reader asking for "ls -l", and the search moves outward.
    if (s->text_.size() != command.size() || s->text_ != command) continue;
    // Parsed on first use, so a scope costs nothing when no reader needs the tree.
    if (!s->parsed_) {
      if (auto tree = parse_alone(command)) s->tree_ = std::move(*tree);
      // Set after a failed parse too, so later readers get nothing at once instead of parsing
      // again.
      s->parsed_ = true;
    }
    if (!s->tree_) return std::nullopt;
    // The copy shares the nodes and is cheap; each reader deletes its own.
    return TreeHandle(ts_tree_copy(s->tree_.get()));
  }
  return parse_alone(command);
}

// Indexed by Sym, so the names must stand in the enum's order: and_and is entry 35 in both lists.
// The assertion below catches a differing count, not two swapped names.
const std::array<SymIds, static_cast<size_t>(Sym::count_)> kSymIds = [] {
  static constexpr const char* names[] = {"ansi_c_string",
                                          "c_style_for_statement",
                                          "case_statement",
                                          "command",
                                          "command_name",
                                          "command_substitution",
                                          "comment",
                                          "compound_statement",
                                          "declaration_command",
                                          "expansion",
                                          "file_descriptor",
                                          "file_redirect",
                                          "for_statement",
                                          "function_definition",
                                          "heredoc_body",
                                          "heredoc_end",
                                          "heredoc_redirect",
                                          "heredoc_start",
                                          "herestring_redirect",
                                          "if_statement",
                                          "list",
                                          "negated_command",
                                          "number",
                                          "pipeline",
                                          "process_substitution",
                                          "raw_string",
                                          "redirected_statement",
                                          "string",
                                          "subshell",
                                          "translated_string",
                                          "unset_command",
                                          "variable_assignment",
                                          "variable_assignments",
                                          "while_statement",
                                          "word",
                                          "&&",
                                          "||",
                                          ";",
                                          "&"};
  static_assert(std::size(names) == static_cast<size_t>(Sym::count_));
  std::array<SymIds, static_cast<size_t>(Sym::count_)> out{};
  const TSLanguage* language = tree_sitter_bash();
  for (size_t i = 0; i < out.size(); ++i) {
    const auto length = static_cast<uint32_t>(std::strlen(names[i]));
    // A name the grammar lacks gives id 0, which node_is never accepts, so that kind simply
    // matches no node.
    out[i].named = ts_language_symbol_for_name(language, names[i], length, true);
    out[i].anonymous = ts_language_symbol_for_name(language, names[i], length, false);
  }
  return out;
}();

// The same order rule holds for Field. An unknown field name gives 0, which Child::is rejects.
const std::array<TSFieldId, static_cast<size_t>(Field::count_)> kFieldIds = [] {
  static constexpr const char* names[] = {"name", "argument", "destination", "body", "redirect"};
  static_assert(std::size(names) == static_cast<size_t>(Field::count_));
  std::array<TSFieldId, static_cast<size_t>(Field::count_)> out{};
  const TSLanguage* language = tree_sitter_bash();
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = ts_language_field_id_for_name(language, names[i], static_cast<uint32_t>(std::strlen(names[i])));
  return out;
}();

// The nodes point into the tree and are valid only while it lives.
std::vector<Child> children(TSNode n) {
  std::vector<Child> out;
  for_each_child(n, [&](const Child& c) { out.push_back(c); });
  return out;
}

// Whether a here-document's body expands (its delimiter is not quoted): bash then runs the
// substitutions in it.
bool here_document_expands(TSNode heredoc_redirect, std::string_view src) {
  bool expands = false;
  for_each_child(heredoc_redirect, [&](const Child& c) {
    if (!node_is(c.node, Sym::heredoc_start)) return true;
    // One quote or backslash anywhere in the delimiter turns expansion off: EOF expands, while
    // 'EOF', \EOF and E"O"F do not.
    expands = node_text(c.node, src).find_first_of("'\"\\") == std::string_view::npos;
    return false;
  });
  return expands;
}

// The backquoted substitutions of an expanding here-document's body, which the grammar leaves as
// text: each span between unescaped backquotes, with the body's escapes taken away.
std::vector<std::pair<size_t, std::string>> here_document_backquotes(std::string_view body) {
  std::vector<std::pair<size_t, std::string>> out;
  std::optional<size_t> open;
  std::string inner;
  for (size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    // A backslash and the character after it are consumed together, so an escaped backquote
    // neither opens nor closes a span.
    if (c == '\\' && i + 1 < body.size()) {
      char next = body[++i];
      if (open) {
        // The backslash goes only before a backslash, backquote or dollar. The body "a `b \$c \d`"
        // gives offset 3 and the text "b $c \d".
        if (next != '\\' && next != '`' && next != '$') inner += '\\';
        inner += next;
      }
      continue;
    }
    if (c == '`') {
      if (open) {
        // The offset counts in the body as written; positions inside the unescaped text cannot
        // simply be added to it once an escape was removed.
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
  // A span still open at the end of the body is dropped.
  return out;
}

}  // namespace lumadrift::agent::bash_ast
