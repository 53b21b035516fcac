/*
 * Turns a shell command into facts by walking its tree-sitter syntax tree. analyze makes two
 * passes: walk_top_level looks at limited nesting for subshells and groups, then visit_all reaches
 * every node and visit_redirects fills a shared RedirectWalk. finish_redirects compares the
 * collected spans with the raw text, so it has to run after the second pass, and it moves the
 * results out of the walk. An expanding here-document sends the text of its backquotes through
 * analyze again.
 */
#include "agent-core/src/bash_ast/analysis.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "agent-core/src/bash_ast/parse_tree.h"
#include "agent-core/src/bash_ast/shell_words.h"

namespace lumadrift::agent::bash_ast {
namespace {

bool is(TSNode n, Sym kind) { return node_is(n, kind); }
std::string_view text_of(TSNode n, std::string_view src) { return node_text(n, src); }

// Depth-first, children in order, without recursion (trees of deeply nested input stay cheap); each
// node with its parent (a null node for the root).
template <typename F>
void visit_all(TSNode root, F&& f) {
  for_each_node(root, std::forward<F>(f));
}

// Finds subshells and groups by following only the node kinds named below. A pipeline or a loop's
// do block is not among them, so "ls | (cat)" sets neither flag. The stack makes the visiting
// order irregular, which is harmless because flags are only ever set.
void walk_top_level(TSNode root, CompoundStructure& out) {
  std::vector<TSNode> pending{root};
  while (!pending.empty()) {
    TSNode node = pending.back();
    pending.pop_back();
    for_each_child(node, [&](const Child& child) {
      TSNode c = child.node;
      if (is(c, Sym::subshell)) {
        out.has_subshell = true;
      } else if (is(c, Sym::compound_statement)) {
        // A group or subshell is recorded but not entered, so "{ (ls); }" reports the group alone.
        out.has_command_group = true;
      } else if (is(c, Sym::list)) {
        for_each_child(c, [&](const Child& grandchild) {
          TSNode d = grandchild.node;
          if (is(d, Sym::subshell))
            out.has_subshell = true;
          else if (is(d, Sym::compound_statement))
            out.has_command_group = true;
          else if (is(d, Sym::list) || is(d, Sym::redirected_statement))
            pending.push_back(d);
        });
      } else if (is(c, Sym::if_statement) || is(c, Sym::for_statement) || is(c, Sym::case_statement) ||
                 is(c, Sym::while_statement) || is(c, Sym::function_definition) || is(c, Sym::negated_command)) {
        pending.push_back(c);
      } else if (is(c, Sym::redirected_statement)) {
        for_each_child(c, [&](const Child& grandchild) {
          TSNode d = grandchild.node;
          if (!is(d, Sym::file_redirect) && !is(d, Sym::heredoc_redirect)) {
            // The statement's body itself is not tested, only what it holds.
            pending.push_back(d);
          }
        });
      }
    });
  }
}

bool is_output_file_redirect(TSNode n, std::string_view src) {
  if (!is(n, Sym::file_redirect)) return false;
  bool output = false;
  for_each_child(n, [&](const Child& child) {
    // Returning true moves on to the next child and false ends the walk. Named children such as a
    // descriptor are passed over and the first unnamed token decides: in "2>log" the 2 is skipped
    // and ">" gives true.
    if (ts_node_is_named(child.node)) return true;
    std::string_view op = text_of(child.node, src);
    output = op == ">" || op == ">>" || op == ">|" || op == "&>" || op == "&>>";
    return false;
  });
  return output;
}

bool has_output_child(TSNode n, std::string_view src) {
  bool found = false;
  // The walk stops at the first match, so a later child cannot overwrite found.
  for_each_child(n, [&](const Child& child) { return !(found = is_output_file_redirect(child.node, src)); });
  return found;
}

// Tells "cat <<EOF > file" from other here-documents. The body must be a plain command whose name,
// cut after its last slash, is cat, so /bin/cat qualifies. The output redirection is looked for
// under both the statement and the here-document, as it may hang from either.
int heredoc_shape(TSNode heredoc, TSNode parent, std::string_view src) {
  if (ts_node_is_null(parent) || !is(parent, Sym::redirected_statement)) return kRedirectHeredoc;
  TSNode body = ts_node_child_by_field_id(parent, field_id(Field::body));
  if (ts_node_is_null(body) || !is(body, Sym::command)) return kRedirectHeredoc;
  TSNode name = ts_node_child_by_field_id(body, field_id(Field::name));
  if (ts_node_is_null(name)) return kRedirectHeredoc;
  std::string_view program = text_of(name, src);
  if (auto slash = program.rfind('/'); slash != std::string_view::npos) program = program.substr(slash + 1);
  if (program != "cat") return kRedirectHeredoc;
  return has_output_child(parent, src) || has_output_child(heredoc, src) ? kRedirectCatHeredoc : kRedirectHeredoc;
}

// Filled during the walk and used up by finish_redirects. The redirects and here-document spans
// become results; the other three lists only explain bytes of the text.
struct RedirectWalk {
  std::vector<Redirect> redirects;
  std::vector<Span> heredoc_spans;
  // Quotes, comments and here-document bodies, where angle brackets and line breaks are plain
  // text.
  std::vector<Span> opaque_spans;
  std::vector<Span> operator_spans;
  // From the end of a here-document's delimiter word to its body, the stretch that holds the
  // header's own line break.
  std::vector<Span> newline_spans;
};

Span span_of(TSNode n) { return {ts_node_start_byte(n), ts_node_end_byte(n)}; }

void mark_operator(TSNode n, RedirectWalk& w) {
  for_each_child(n, [&](const Child& child) {
    if (!ts_node_is_named(child.node)) w.operator_spans.push_back(span_of(child.node));
  });
}

void file_redirect(TSNode n, std::string_view src, RedirectWalk& w) {
  std::optional<std::string_view> op;
  std::optional<TSNode> dest;
  for_each_child(n, [&](const Child& child) {
    TSNode c = child.node;
    if (!ts_node_is_named(c)) {
      w.operator_spans.push_back(span_of(c));
      // Every unnamed token is marked as operator text, but only the first one chooses the kind.
      if (!op) op = text_of(c, src);
      return;
    }
    // A descriptor written before the operator is skipped because op is still unset, and later
    // destinations are left out because dest is already set.
    if (op && !dest && !is(c, Sym::file_descriptor)) dest = c;
  });
  std::optional<std::string> target;
  bool dynamic = false;
  if (dest) {
    // The destination as bash will open it: quotes and escapes removed; anything expanded at run
    // time (other than a leading home folder) leaves it unknown.
    target = read_static_word(text_of(*dest, src));
    // An empty destination names no file, so it is reported as dynamic, like one that cannot be
    // read.
    if (target && target->empty()) target.reset();
    dynamic = !target;
  }
  int kind = kRedirectOther;
  if (!op)
    kind = kRedirectOther;
  else if (*op == ">")
    kind = kRedirectOut;
  else if (*op == "<")
    kind = kRedirectIn;
  else if (*op == ">>")
    kind = kRedirectAppend;
  else if (*op == ">|")
    kind = kRedirectClobber;
  else if (*op == "&>")
    kind = kRedirectAll;
  else if (*op == "&>>")
    kind = kRedirectAllAppend;
  else if (*op == ">&") {
    // "2>&1" and ">&-" act on descriptors, while ">&log.txt" names a file and becomes
    // kRedirectDupWord.
    bool number = dest && (is(*dest, Sym::number) || text_of(*dest, src) == "-");
    kind = number ? kRedirectDescriptor : kRedirectDupWord;
  } else if (*op == ">&-" || *op == "<&-") {
    kind = kRedirectDescriptor;
  }
  // Without this, "2>&1" would report a file called "1". The text as written is still kept in
  // written_target.
  if (kind == kRedirectDescriptor || kind == kRedirectOther) target.reset(), dynamic = false;
  w.redirects.push_back({std::move(target), kind, dynamic, ts_node_start_byte(n),
                         dest ? std::string(text_of(*dest, src)) : std::string()});
}

void heredoc_redirect(TSNode n, TSNode parent, std::string_view src, RedirectWalk& w) {
  mark_operator(n, w);
  w.redirects.push_back({std::nullopt, heredoc_shape(n, parent, src), false, ts_node_start_byte(n)});
  std::optional<uint32_t> start_end, end_start;
  std::optional<Span> body;
  for_each_child(n, [&](const Child& child) {
    TSNode c = child.node;
    if (is(c, Sym::heredoc_start))
      start_end = ts_node_end_byte(c);
    else if (is(c, Sym::heredoc_body))
      body = span_of(c);
    else if (is(c, Sym::heredoc_end))
      end_start = ts_node_start_byte(c);
  });
  if (body) {
    w.heredoc_spans.push_back(*body);
    if (start_end) {
      // With an empty body the span reaches to the closing delimiter instead, so the line break
      // before it still belongs to the header.
      uint32_t to = (body->end == body->start && end_start) ? *end_start : body->start;
      // The maximum keeps the span from running backwards.
      w.newline_spans.push_back({*start_end, std::max<size_t>(*start_end, to)});
    }
  } else if (start_end && end_start) {
    w.newline_spans.push_back({*start_end, std::max(*start_end, *end_start)});
  }
}

// Which bytes the spans cover, so each byte is tested once. Counted by where spans open and close,
// so spans inside spans (quotes in substitutions in quotes) cost nothing more.
std::vector<bool> coverage(const std::vector<Span>& spans, size_t size) {
  // Holds +1 where a span opens and -1 where it closes; the running sum is the nesting depth. For
  // [1,4) and [2,3) over five bytes the depths are 0, 1, 2, 1, 0, so bytes 1 to 3 are covered. The
  // extra slot takes spans that close at the very end.
  std::vector<int> opened(size + 1, 0);
  for (const Span& s : spans) {
    const size_t end = std::min(s.end, size);
    // Skips empty spans and those starting past the text, which would index out of range.
    if (s.start >= end) continue;
    ++opened[s.start];
    --opened[end];
  }
  std::vector<bool> out(size, false);
  int depth = 0;
  for (size_t i = 0; i < size; ++i) out[i] = (depth += opened[i]) > 0;
  return out;
}

bool is_ascii_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// What one node adds to the redirections, here-documents and spans the text checks need.
void visit_redirects(TSNode n, TSNode parent, std::string_view src, RedirectWalk& w) {
  if (is(n, Sym::string) || is(n, Sym::comment) || is(n, Sym::raw_string) || is(n, Sym::heredoc_body) ||
      is(n, Sym::ansi_c_string) || is(n, Sym::translated_string)) {
    w.opaque_spans.push_back(span_of(n));
  }
  if (is(n, Sym::heredoc_body) && !ts_node_is_null(parent) && is(parent, Sym::heredoc_redirect) &&
      here_document_expands(parent, src)) {
    // Redirections inside the backquotes of an expanding body write too.
    const size_t start = ts_node_start_byte(n);
    // The slice runs to the end of the redirection, not of the body node, because text after the
    // last substitution can fall outside an unclosed body.
    const std::string_view rest = src.substr(start, std::min<size_t>(ts_node_end_byte(parent), src.size()) - start);
    for (const auto& [at, inner] : here_document_backquotes(rest))
      if (auto nested = analyze(inner))
        for (auto r : nested->redirect_analysis.redirects) {
          // Nested offsets count from the inner text, so they are replaced by the substitution's
          // place in the whole command. Redirections from one substitution therefore share an
          // offset.
          r.offset = ts_node_start_byte(n) + at;
          w.redirects.push_back(std::move(r));
        }
  }
  if (is(n, Sym::heredoc_redirect))
    heredoc_redirect(n, parent, src, w);
  else if (is(n, Sym::file_redirect))
    file_redirect(n, src, w);
  else if (is(n, Sym::herestring_redirect)) {
    mark_operator(n, w);
    w.redirects.push_back({std::nullopt, kRedirectHereString, false, ts_node_start_byte(n)});
  }
}

RedirectAnalysis finish_redirects(RedirectWalk& w, std::string_view src) {
  RedirectAnalysis out;
  const std::vector<bool> opaque = coverage(w.opaque_spans, src.size());
  const std::vector<bool> operators = coverage(w.operator_spans, src.size());
  // Trailing whitespace is left out so that a final line break does not count as separating
  // commands.
  size_t content_end = src.size();
  while (content_end > 0 && (is_ascii_ws(src[content_end - 1]) || src[content_end - 1] == '\v')) --content_end;
  for (size_t i = 0; i < src.size(); ++i) {
    // What remains is neither quoted nor part of a redirection, such as the ">" in "echo $((1 >
    // 2))".
    if ((src[i] == '<' || src[i] == '>') && !opaque[i] && !operators[i]) {
      out.stray_angle_bracket = true;
      break;
    }
  }
  // A line break inside a here-document's header span, with only blanks after it up to the span's
  // end, is the header's own; each span covers the blank run before its end (and its last non-blank
  // byte), so every line break is tested once.
  auto blank = [](char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; };
  std::vector<Span> header_runs;
  for (const Span& s : w.newline_spans) {
    const size_t end = std::min(s.end, src.size());
    // In "cat <<EOF > notes.md" plus a line break, the span [9,21) is walked back over the break
    // to 20, then one more byte to 19, giving the run [19,21).
    size_t from = end;
    while (from > s.start && blank(src[from - 1])) --from;
    // The last non-blank byte itself has only blanks after it.
    if (from > s.start) --from;
    if (from < end) header_runs.push_back({from, end});
  }
  const std::vector<bool> header = coverage(header_runs, src.size());
  for (size_t j = 0; j < src.size() && !out.command_newline; ++j) {
    if (src[j] != '\n' && src[j] != '\r') continue;
    if (opaque[j]) continue;
    // Nothing but whitespace follows, and that holds for all later positions too, so the loop can
    // end.
    if (j + 1 >= content_end) break;
    // The backslash must open the text or follow whitespace. In "ls \" continued by "-la" the
    // break is byte 4, the backslash byte 3 and the space byte 2.
    bool continuation = j >= 1 && src[j - 1] == '\\' && (j == 1 || is_ascii_ws(src[j - 2]));
    if (continuation) continue;
    if (!header[j]) out.command_newline = true;
  }
  out.redirects = std::move(w.redirects);
  out.heredoc_spans = std::move(w.heredoc_spans);
  return out;
}

// Any node other than a bare word or number counts as unreadable, even a quoted 'ls' whose text is
// fixed.
bool unreadable_word(TSNode w, std::string_view src) {
  if (!is(w, Sym::word) && !is(w, Sym::number)) return true;
  for (char c : text_of(w, src))
    if (c == '"' || c == '$' || c == '\'' || c == '*' || c == '?' || c == '[' || c == '\\' || c == '`' || c == '{')
      return true;
  return false;
}

// Looks past "command" and "builtin" and their options to the word that names the program.
// "command -p $X" skips two words and then reports $X as unreadable; "command -p ls" ends at ls
// and returns false.
bool command_name_unreadable(TSNode cmd, std::string_view src) {
  std::optional<TSNode> name;
  std::vector<TSNode> words;
  for_each_child(cmd, [&](const Child& child) {
    if (child.is(Field::name)) {
      name = child.node;
    } else if (child.is(Field::argument)) {
      words.push_back(child.node);
    }
  });
  if (name) words.insert(words.begin(), *name);
  bool first = true;
  for (TSNode w : words) {
    if (is(w, Sym::command_name)) {
      if (ts_node_named_child_count(w) == 0) return true;
      w = ts_node_named_child(w, 0);
    }
    if (unreadable_word(w, src)) return true;
    std::string_view t = text_of(w, src);
    // Dashed words are skipped only after such a prefix; a dashed first word is itself the name.
    if (!first && t.starts_with("-")) continue;
    if (t == "builtin" || t == "command") {
      first = false;
      continue;
    }
    return false;
  }
  return false;
}

}  // namespace

std::optional<AstAnalysis> analyze(std::string_view command) {
  auto tree = parse_tree(command);
  if (!tree) return std::nullopt;
  // Nodes point into the tree, so tree has to stay alive until the last walk is done.
  TSNode root = ts_tree_root_node(tree->get());

  AstAnalysis a;
  // Errors do not stop the analysis; the other facts then come from the parser's recovered tree.
  a.has_errors = ts_node_has_error(root);
  walk_top_level(root, a.compound);
  bool operators = false;
  // One walk for every fact.
  RedirectWalk redirects;
  visit_all(root, [&](TSNode n, TSNode parent) {
    visit_redirects(n, parent, command, redirects);
    if (is(n, Sym::command_substitution))
      a.has_command_substitution = true;
    else if (is(n, Sym::process_substitution))
      a.has_process_substitution = true;
    else if (is(n, Sym::expansion))
      a.has_expansion = true;
    // A pipe by itself is not counted as an operator here.
    if (is(n, Sym::list) || is(n, Sym::and_and) || is(n, Sym::or_or) || is(n, Sym::semicolon)) operators = true;
    if (is(n, Sym::raw_string) || is(n, Sym::ansi_c_string))
      a.single_quoted.push_back(span_of(n));
    else if (is(n, Sym::string) || is(n, Sym::translated_string))
      a.double_quoted.push_back(span_of(n));
    else if (is(n, Sym::comment))
      a.comments.push_back(span_of(n));
    // Applies to commands at every depth, including those inside substitutions, and stops testing
    // after the first hit.
    if (!a.unreadable_command_name && is(n, Sym::command) && command_name_unreadable(n, command))
      a.unreadable_command_name = true;
  });
  a.has_operators = operators;
  a.redirect_analysis = finish_redirects(redirects, command);
  return a;
}

}  // namespace lumadrift::agent::bash_ast
