/*
 * Keeps a fixed table from type names to file-name globs and looks names up in it. The globs are
 * written in the syntax of the ignore rules, and the walk feeds them to IgnoreRules line by line,
 * so simple ones such as "*.rs" become plain suffix tests and ones such as "*.[chH]" become
 * regular expressions.
 */
#include "agent-core/src/walker/file_types.h"

namespace lumadrift::agent::walker {

std::span<const FileType> file_types() {
  // Built once, on the first call, and kept until the program ends, so the returned span and the
  // views in it stay valid after the call. An alias is a second row with the same globs, such as
  // "md" beside "markdown"; a change to one has to be made in the other. Types may overlap: a ".h"
  // file belongs to "c", "cpp", "objc" and "objcpp".
  static const std::vector<FileType> table = {
      {"asm", {"*.asm", "*.s", "*.S"}},
      {"c", {"*.[chH]", "*.[chH].in", "*.cats"}},
      {"clojure", {"*.clj", "*.cljc", "*.cljs", "*.cljx"}},
      {"cmake", {"*.cmake", "CMakeLists.txt"}},
      {"cpp",
       {"*.[ChH]", "*.cc", "*.[ch]pp", "*.[ch]xx", "*.hh", "*.inl", "*.[ChH].in", "*.cc.in", "*.[ch]pp.in",
        "*.[ch]xx.in", "*.hh.in"}},
      {"cs", {"*.cs"}},
      {"css", {"*.css", "*.scss", "*.sass", "*.less"}},
      {"csv", {"*.csv"}},
      {"dart", {"*.dart"}},
      {"docker", {"*Dockerfile*"}},
      {"elixir", {"*.ex", "*.eex", "*.exs", "*.heex", "*.leex", "*.livemd"}},
      {"erlang", {"*.erl", "*.hrl"}},
      {"go", {"*.go"}},
      {"gradle", {"*.gradle", "*.gradle.kts"}},
      {"graphql", {"*.graphql", "*.graphqls"}},
      {"haskell", {"*.hs", "*.lhs", "*.cpphs", "*.c2hs", "*.hsc"}},
      {"html", {"*.htm", "*.html", "*.ejs"}},
      {"java", {"*.java", "*.jsp", "*.jspx", "*.properties"}},
      {"js", {"*.js", "*.jsx", "*.vue", "*.cjs", "*.mjs"}},
      {"json", {"*.json", "composer.lock", "*.sarif"}},
      {"jsonl", {"*.jsonl"}},
      {"julia", {"*.jl"}},
      {"kotlin", {"*.kt", "*.kts"}},
      {"lua", {"*.lua"}},
      {"make",
       {"[Gg][Nn][Uu]makefile", "[Mm]akefile", "[Gg][Nn][Uu]makefile.am", "[Gg][Nn][Uu]makefile.in", "[Mm]akefile.am",
        "[Mm]akefile.in", "*.mk", "*.mak"}},
      {"markdown", {"*.markdown", "*.md", "*.mdown", "*.mdwn", "*.mkd", "*.mkdn", "*.mdx"}},
      {"md", {"*.markdown", "*.md", "*.mdown", "*.mdwn", "*.mkd", "*.mkdn", "*.mdx"}},
      {"nix", {"*.nix"}},
      {"objc", {"*.h", "*.m"}},
      {"objcpp", {"*.h", "*.mm"}},
      {"ocaml", {"*.ml", "*.mli", "*.mll", "*.mly"}},
      {"perl", {"*.perl", "*.pl", "*.PL", "*.plh", "*.plx", "*.pm", "*.t"}},
      {"php", {"*.php", "*.php3", "*.php4", "*.php5", "*.php7", "*.php8", "*.pht", "*.phtml"}},
      {"protobuf", {"*.proto"}},
      {"ps", {"*.cdxml", "*.ps1", "*.ps1xml", "*.psd1", "*.psm1"}},
      {"py", {"*.py", "*.pyi"}},
      {"python", {"*.py", "*.pyi"}},
      {"r", {"*.R", "*.r", "*.Rmd", "*.Rnw"}},
      {"ruby", {"*.gemspec", ".irbrc", "Gemfile", "Rakefile", "*.rb", "*.rbw", "*.rake"}},
      {"rust", {"*.rs"}},
      {"scala", {"*.scala", "*.sbt"}},
      {"sh", {"*.bash", "*.bashrc", ".bash_*", ".bashrc", "*.sh", "*.zsh", ".zshrc", ".zprofile", ".profile"}},
      {"sql", {"*.sql", "*.psql"}},
      {"svelte", {"*.svelte"}},
      {"svg", {"*.svg"}},
      {"swift", {"*.swift"}},
      {"tex", {"*.tex", "*.ltx", "*.cls", "*.sty", "*.bib", "*.dtx", "*.ins"}},
      {"toml", {"*.toml", "Cargo.lock"}},
      {"ts", {"*.ts", "*.tsx", "*.cts", "*.mts"}},
      {"typescript", {"*.ts", "*.tsx", "*.cts", "*.mts"}},
      {"txt", {"*.txt"}},
      {"vue", {"*.vue"}},
      {"xml", {"*.xml", "*.xml.dist", "*.dtd", "*.xsl", "*.xslt", "*.xsd", "*.xjb", "*.rng", "*.sch", "*.xhtml"}},
      {"yaml", {"*.yaml", "*.yml"}},
      {"zig", {"*.zig"}},
  };
  return table;
}

// Scans the rows in order and returns a copy of the glob list; the text behind its views is still
// that of the literals.
std::optional<std::vector<std::string_view>> globs_of_type(std::string_view name) {
  for (const auto& type : file_types()) {
    // The comparison is exact, so "rust" is found and "Rust" is not.
    if (type.name == name) return type.globs;
  }
  return std::nullopt;
}

}  // namespace lumadrift::agent::walker
