#include "agent-core/src/bash_ast/commands.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "agent-core/src/bash_ast/parse_tree.h"

namespace lumadrift::agent::bash_ast {
namespace {

ShellToken word_token(TSNode n, std::string_view src) {
  std::string_view text = node_text(n, src);
  ShellToken t{ShellToken::Kind::Word, std::string(text), read_static_word(text), ts_node_start_byte(n)};
  return t;
}

bool is_redirect(TSNode n) {
  return node_is(n, Sym::file_redirect) || node_is(n, Sym::heredoc_redirect) || node_is(n, Sym::herestring_redirect);
}

// Nodes whose commands run apart from the reading shell.
bool runs_apart(TSNode n) {
  return node_is(n, Sym::subshell) || node_is(n, Sym::command_substitution) || node_is(n, Sym::process_substitution) ||
         node_is(n, Sym::function_definition) || node_is(n, Sym::pipeline);
}

CommandWords command_words(TSNode n, std::string_view src, bool nested) {
  CommandWords out;
  out.offset = ts_node_start_byte(n);
  out.end = ts_node_end_byte(n);
  out.nested = nested;
  const bool simple = node_is(n, Sym::command);
  bool first = true;
  for_each_child(n, [&](const Child& child) {
    TSNode c = child.node;
    const bool is_first = first;
    first = false;
    if (is_redirect(c) || node_is(c, Sym::comment)) return;
    if (simple) {
      // Unnamed nodes only as arguments: "$", "==", "=~" stand as argument words of their own.
      if (ts_node_is_named(c) || child.is(Field::argument)) out.words.push_back(word_token(c, src));
      return;
    }
    // declaration_command / unset_command: the keyword, then each operand.
    if (!ts_node_is_named(c) && !is_first) return;
    out.words.push_back(word_token(c, src));
  });
  return out;
}

// Words written after a redirection's target are the command's arguments ("tee > /dev/null
// ~/.bashrc" runs tee with ~/.bashrc), but the grammar hangs them on the redirection: a file
// redirection's destinations after the first, a here-document's arguments.
void redirect_words(TSNode redirect, std::string_view src, std::vector<ShellToken>& out) {
  if (node_is(redirect, Sym::file_redirect)) {
    bool first = true;
    for_each_child(redirect, [&](const Child& c) {
      if (!c.is(Field::destination)) return;
      if (!first) out.push_back(word_token(c.node, src));
      first = false;
    });
  } else if (node_is(redirect, Sym::heredoc_redirect)) {
    for_each_child(redirect, [&](const Child& c) {
      if (c.is(Field::argument)) out.push_back(word_token(c.node, src));
    });
  }
}

// One node on the path from the root to where the walk stands.
struct Frame {
  TSNode node;
  // Its commands run apart from the reading shell.
  bool apart = false;
  // Where the commands of the child being walked begin in the list: a "&" after that child puts
  // them in the background.
  size_t child_commands = 0;
  // A pipeline's last member, found once when the walk enters the pipeline.
  TSNode last_member{};
  // Where the outermost loop around it starts.
  std::optional<size_t> loop_start;
};

bool is_loop(TSNode n) {
  return node_is(n, Sym::for_statement) || node_is(n, Sym::c_style_for_statement) || node_is(n, Sym::while_statement);
}

// The arguments a command's redirections carry, its own and, when it is the body of a redirected
// statement, the statement's.
// The grammar also hangs a redirection written after a pipeline's last command on the whole
// pipeline; bash gives it (and the words after it) to that last command.
void add_redirect_words(TSNode command, const Frame* parent, const Frame* grandparent, std::string_view src,
                        CommandWords& words) {
  std::vector<ShellToken> extra;
  for_each_child(command, [&](const Child& c) { redirect_words(c.node, src, extra); });
  if (parent && grandparent && node_is(parent->node, Sym::pipeline) && ts_node_eq(parent->last_member, command)) {
    command = parent->node;
    parent = grandparent;
  }
  if (parent && node_is(parent->node, Sym::redirected_statement) &&
      ts_node_eq(ts_node_child_by_field_id(parent->node, field_id(Field::body)), command)) {
    for_each_child(parent->node, [&](const Child& c) {
      if (c.is(Field::redirect)) redirect_words(c.node, src, extra);
    });
  }
  if (extra.empty() || words.words.empty()) return;
  for (auto& t : extra) words.words.push_back(std::move(t));
  std::stable_sort(words.words.begin(), words.words.end(),
                   [](const ShellToken& a, const ShellToken& b) { return a.offset < b.offset; });
}

// A line break between two words of one command, which bash reads as the end of the command: the
// grammar joins the next line's command onto the last command of a pipeline that holds a compound
// command ("for …; done | echo x" + newline + "printf y" gives one command "echo x printf y"),
// without an error node.
bool joins_lines(TSNode command, std::string_view src) {
  bool joined = false;
  std::optional<uint32_t> previous_end;
  for_each_child(command, [&](const Child& c) {
    if (!ts_node_is_named(c.node) || is_redirect(c.node) || node_is(c.node, Sym::comment)) return true;
    const uint32_t start = ts_node_start_byte(c.node);
    if (previous_end && start > *previous_end && start <= src.size())
      for (uint32_t i = *previous_end; i < start && !joined; ++i)
        joined = src[i] == '\n' && (i == 0 || src[i - 1] != '\\');
    previous_end = ts_node_end_byte(c.node);
    return !joined;
  });
  return joined;
}

TSNode last_named_child(TSNode n) {
  TSNode last{};
  for_each_child(n, [&](const Child& c) {
    if (ts_node_is_named(c.node)) last = c.node;
  });
  return last;
}

// "for NAME in ...": the first named child is the loop's variable.
std::optional<std::string_view> loop_variable(TSNode for_statement, std::string_view src) {
  std::optional<std::string_view> name;
  for_each_child(for_statement, [&](const Child& c) {
    if (name || !ts_node_is_named(c.node)) return;
    name = node_text(c.node, src);
  });
  return name;
}

bool is_command_node(TSNode n) {
  return node_is(n, Sym::command) || node_is(n, Sym::declaration_command) || node_is(n, Sym::unset_command);
}

bool is_assignment(TSNode n) { return node_is(n, Sym::variable_assignments) || node_is(n, Sym::variable_assignment); }

// A command, or an assignment standing alone, which changes the shell itself (PATH=.:$PATH).
bool is_listed(TSNode n, const Frame* parent) {
  if (is_command_node(n)) return true;
  if (!is_assignment(n)) return false;
  return !parent || !(node_is(parent->node, Sym::command) || node_is(parent->node, Sym::declaration_command) ||
                      is_assignment(parent->node));
}

CommandWords assignment_words(TSNode n, std::string_view src, bool apart) {
  CommandWords words{{}, ts_node_start_byte(n), ts_node_end_byte(n), apart};
  if (node_is(n, Sym::variable_assignment)) {
    words.words.push_back(word_token(n, src));
    return words;
  }
  for_each_child(n, [&](const Child& child) {
    if (ts_node_is_named(child.node)) words.words.push_back(word_token(child.node, src));
  });
  return words;
}

// The body of an expanding here-document, to its end: when no delimiter line closes it, the
// grammar puts the text after the last substitution into the redirection's end.
std::optional<std::string_view> expanding_here_document(TSNode n, const Frame* parent, std::string_view src) {
  if (!node_is(n, Sym::heredoc_body) || !parent || !node_is(parent->node, Sym::heredoc_redirect) ||
      !here_document_expands(parent->node, src))
    return std::nullopt;
  const size_t body_start = ts_node_start_byte(n);
  return src.substr(body_start, std::min<size_t>(ts_node_end_byte(parent->node), src.size()) - body_start);
}

// Depth-first, children in order, by one cursor: the path from the root holds each node's
// ancestors, so no node's children are listed to find its parent or what follows it.
class CommandLister {
 public:
  explicit CommandLister(std::string_view src) : src_(src) {}

  CommandList walk(TSNode root) {
    out_.has_errors = ts_node_has_error(root);
    TSTreeCursor cursor = ts_tree_cursor_new(root);
    TSNode current = root;
    bool apart = visit(current);
    while (true) {
      if (ts_tree_cursor_goto_first_child(&cursor)) {
        enter(current, apart);
      } else if (!goto_next_node(cursor)) {
        break;
      }
      current = ts_tree_cursor_current_node(&cursor);
      apart = visit(current);
    }
    ts_tree_cursor_delete(&cursor);
    return std::move(out_);
  }

 private:
  void enter(TSNode node, bool apart) {
    std::optional<size_t> loop = path_.empty() ? std::nullopt : path_.back().loop_start;
    if (!loop && is_loop(node)) loop = ts_node_start_byte(node);
    path_.push_back(
        {node, apart, out_.commands.size(), node_is(node, Sym::pipeline) ? last_named_child(node) : TSNode{}, loop});
  }

  // To the next sibling of the node or of its nearest ancestor that has one; false at the end.
  bool goto_next_node(TSTreeCursor& cursor) {
    while (!ts_tree_cursor_goto_next_sibling(&cursor)) {
      if (path_.empty() || !ts_tree_cursor_goto_parent(&cursor)) return false;
      path_.pop_back();
    }
    return true;
  }

  // Lists what `n` itself adds; returns whether its commands run apart from the reading shell.
  bool visit(TSNode n) {
    const Frame* parent = path_.empty() ? nullptr : &path_.back();
    const Frame* grandparent = path_.size() >= 2 ? &path_[path_.size() - 2] : nullptr;
    if (!path_.empty()) note_sibling(n, path_.back());
    const bool apart = (parent && parent->apart) || runs_apart(n);
    if (node_is(n, Sym::function_definition)) out_.defines_function = true;
    if (node_is(n, Sym::for_statement))
      if (const auto name = loop_variable(n, src_)) out_.loop_variables.emplace_back(*name);
    const size_t first_listed = out_.commands.size();
    if (is_listed(n, parent)) list_command(n, parent, grandparent, apart);
    if (const auto body = expanding_here_document(n, parent, src_)) list_backquotes(ts_node_start_byte(n), *body);
    mark_in_loop(first_listed, parent);
    return apart;
  }

  void note_sibling(TSNode n, Frame& up) {
    // "a & b": what the previous child started runs in the background.
    if (!ts_node_is_named(n) && node_is(n, Sym::ampersand))
      for (size_t i = up.child_commands; i < out_.commands.size(); ++i) out_.commands[i].nested = true;
    up.child_commands = out_.commands.size();
  }

  void list_command(TSNode n, const Frame* parent, const Frame* grandparent, bool apart) {
    if (is_assignment(n)) {
      out_.commands.push_back(assignment_words(n, src_, apart));
      return;
    }
    CommandWords words = command_words(n, src_, apart);
    if (node_is(n, Sym::command)) {
      add_redirect_words(n, parent, grandparent, src_, words);
      if (joins_lines(n, src_)) out_.has_errors = true;
    }
    out_.commands.push_back(std::move(words));
  }

  // The commands of the backquoted substitutions in a here-document's body, which run nested.
  void list_backquotes(size_t body_start, std::string_view body) {
    for (const auto& [at, inner] : here_document_backquotes(body)) {
      auto nested_list = list_commands(inner);
      if (!nested_list) continue;
      out_.has_errors = out_.has_errors || nested_list->has_errors;
      for (auto& words : nested_list->commands) {
        // Offsets into the body are approximate (escapes were taken away); they only order.
        words.offset = body_start + at, words.end = body_start + at + inner.size();
        for (auto& w : words.words) w.offset = body_start + at;
        words.nested = true;
        out_.commands.push_back(std::move(words));
      }
    }
  }

  // Every command a node added (the node's own, a here-document's) is in the loops around it.
  void mark_in_loop(size_t first_listed, const Frame* parent) {
    const std::optional<size_t> loop = parent ? parent->loop_start : std::nullopt;
    for (size_t i = first_listed; loop && i < out_.commands.size(); ++i) out_.commands[i].loop_start = loop;
  }

  std::string_view src_;
  CommandList out_;
  std::vector<Frame> path_;
};

}  // namespace

std::optional<CommandList> list_commands(std::string_view command) {
  auto tree = parse_tree(command);
  if (!tree) return std::nullopt;
  return CommandLister(command).walk(ts_tree_root_node(tree->get()));
}

}  // namespace lumadrift::agent::bash_ast
