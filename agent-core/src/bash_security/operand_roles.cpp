#include "agent-core/src/bash_security/operand_roles.h"

namespace lumadrift::agent::bash_security {
namespace {

// One program's words. `operands`: a letter per operand in order (x data, r read, w write, d
// delete); a "*" repeats the letter before it for every operand left. `options`: the options that
// take a value, blank-separated "names=role" with the spellings comma-separated (role letters as
// for operands, n for an archive name that may be remote, c for code the program loads, l for a file
// that lists further files to read). Options not
// named take no value. `reading`: options after which the operands are only read (the program writes
// its output to the standard output instead of beside its input).
struct RoleTable {
  std::string_view key;
  std::string_view operands;
  std::string_view options;
  std::string_view reading = {};
  // The first word may be a cluster of option letters without a dash ("tar xzf a.tar").
  bool old_style = false;
};

#define COMPRESSOR(name) \
  { name, "w*", "-S,--suffix=x -o,--output=w -T,--threads=x", "-c,--stdout,--to-stdout,-l,--list,-t,--test,-h,--help", }

const std::vector<RoleTable>& tables() {
  static const std::vector<RoleTable>* const all = new std::vector<RoleTable>{
      // Reading files: every operand is read; the values that name further files too.
      {"cat", "r*", ""},
      {"head", "r*", "-n,--lines=x -c,--bytes=x"},
      {"tail", "r*", "-n,--lines=x -c,--bytes=x -s,--sleep-interval=x --pid=x"},
      {"less", "r*", "-o,--log-file=w -O,--LOG-FILE=w -k,--lesskey-file=r"},
      {"more", "r*", ""},
      {"nl", "r*", "-b,-d,-f,-h,-i,-l,-n,-s,-v,-w=x"},
      {"od", "r*", "-A,-j,-N,-S,-t,-w=x"},
      {"xxd", "rw", "-c,-g,-l,-s,-o,-n=x"},
      {"base64", "r*", "-w,--wrap=x"},
      {"wc", "r*", "--files0-from=l"},
      {"du", "r*", "--files0-from=l -X,--exclude-from=r -d,--max-depth=x -t,--threshold=x --exclude=x -B=x"},
      {"grep", "r*", "-f,--file=r --exclude-from=r -e,--regexp=x -A,-B,-C,-m,-d,-D=x --include,--exclude=x"},
      {"egrep", "r*", "-f,--file=r --exclude-from=r -e,--regexp=x -A,-B,-C,-m=x"},
      {"fgrep", "r*", "-f,--file=r --exclude-from=r -e,--regexp=x -A,-B,-C,-m=x"},
      {"rg", "r*", "-f,--file=r --ignore-file=r -e,--regexp=x -g,--glob=x -t,--type=x -T,--type-not=x -A,-B,-C,-m=x"},
      {"diff", "r*", "--from-file=r --to-file=r -X,--exclude-from=r -x,--exclude=x -U,-C,-W,--label,-I=x"},
      {"cmp", "r*", "-i,--ignore-initial=x -n,--bytes=x"},
      {"comm", "r*", "--output-delimiter=x"},
      {"paste", "r*", "-d,--delimiters=x"},
      {"join", "r*", "-1,-2,-a,-e,-j,-o,-t,-v=x"},
      {"cut", "r*", "-b,-c,-d,-f,--delimiter,--fields,--bytes,--characters,--output-delimiter=x"},
      {"file", "r*", "-f,--files-from=l -m,--magic-file=r -F,--separator=x"},
      {"stat", "r*", "-c,--format,--printf=x"},
      {"md5sum", "r*", ""},
      {"sha1sum", "r*", ""},
      {"sha256sum", "r*", ""},
      {"sha512sum", "r*", ""},
      {"sort", "r*",
       "-o,--output=w -T,--temporary-directory=w --files0-from=l --random-source=r -k,--key=x -t,--field-separator=x "
       "-S,--buffer-size=x --parallel=x --batch-size=x"},
      // Changing files in place: every operand is written.
      {"uniq", "rw", "-f,--skip-fields=x -s,--skip-chars=x -w,--check-chars=x"},
      {"tee", "w*", ""},
      {"touch", "w*", "-d,--date=x -t=x -r,--reference=r"},
      {"truncate", "w*", "-s,--size=x -r,--reference=r"},
      {"mkdir", "w*", "-m,--mode=x --context=x"},
      {"mkfifo", "w*", "-m,--mode=x"},
      {"chmod", "w*", "--reference=r"},
      {"chown", "w*", "--reference=r --from=x"},
      {"chgrp", "w*", "--reference=r"},
      {"chattr", "w*", "-v,-p=x"},
      {"setfacl", "w*", "-m,--modify=x -x,--remove=x -M,--modify-file=r -X,--remove-file=r --set=x --set-file=r"},
      {"split", "rw", "-a,-b,-C,-l,-n,-t,--suffix-length,--bytes,--line-bytes,--lines,--number,--separator=x"},
      {"iconv", "r*", "-f,--from-code=x -t,--to-code=x -o,--output=w"},
      {"ssh-keygen", "", "-f=w -N=x -C=x -t=x -b=x -P=x -I=x -n=x -V=x -O=x -Y=x -s=r -r=x -F=x -R=x -Z=x -a=x -E=x"},
      {"patch", "wr", "-o,--output=w -i,--input=r -r,--reject-file=w -B,--prefix,-d,--directory,-p,-D,-F,-z,-V=x"},
      COMPRESSOR("gzip"),
      COMPRESSOR("gunzip"),
      COMPRESSOR("bzip2"),
      COMPRESSOR("bunzip2"),
      COMPRESSOR("xz"),
      COMPRESSOR("unxz"),
      COMPRESSOR("lzma"),
      COMPRESSOR("zstd"),
      COMPRESSOR("unzstd"),
      COMPRESSOR("lz4"),
      COMPRESSOR("pigz"),
      COMPRESSOR("compress"),
      // Removing.
      {"rm", "d*", ""},
      {"rmdir", "d*", ""},
      {"unlink", "d*", ""},
      {"shred", "w*", "-n,--iterations=x -s,--size=x --random-source=r"},
      // Copying and linking: the sources are read; where they land is judged by the write targets.
      {"cp", "r*", "-t,--target-directory=w -S,--suffix=x"},
      {"mv", "r*", "-t,--target-directory=w -S,--suffix=x"},
      {"ln", "r*", "-t,--target-directory=w -S,--suffix=x"},
      {"install", "r*", "-t,--target-directory=w -S,--suffix=x -m,--mode=x -o,--owner=x -g,--group=x"},
      {"rsync", "", "--files-from=l --exclude-from=r --include-from=r"},
      // Archives: the archive may be on another machine; the files named in lists are read. Where tar
      // unpacks (-C, else where it runs) is judged by its own reader, which knows whether it unpacks.
      {"tar",
       "",
       "-f,--file=n -C,--directory=x -T,--files-from=l -X,--exclude-from=r -g,--listed-incremental=w --index-file=w "
       "--volno-file=w -b,--blocking-factor=x -H,--format=x --owner=x --group=x --mode=x --mtime=x --transform=x "
       "--xform=x --strip-components=x --exclude=x -K,--starting-file=x -N,--newer,--after-date=x -V,--label=x "
       "-L,--tape-length=x --rmt-command=c --rsh-command=c -I,--use-compress-program=c --to-command=c "
       "-F,--info-script,--new-volume-script=c",
       {},
       true},
      {"cpio", "",
       "-F,--file=n -O=n -I=n -E,--pattern-file=r -D,--directory=w -H,--format=x -R,--owner=x -M,--message=x "
       "--rsh-command=c"},
      {"dump", "", "-f=n -T,-B,-b,-d,-s,-L,-Q,-A,-z,-j,-e,-E=x"},
      {"restore", "", "-f=n -b,-s,-T,-X=x"},
      // Programs whose scripts are judged on their own (the awk and sed readers): the script files.
      {"awk", "", "-f,--file=c -i,--include=c -l,--load=c -E,--exec=c -v,--assign=x -F,--field-separator=x"},
      {"gawk", "",
       "-f,--file=c -i,--include=c -l,--load=c -E,--exec=c -v,--assign=x -F,--field-separator=x "
       "-d,--dump-variables=w -p,--profile=w -o,--pretty-print=w"},
      {"mawk", "", "-f=c -v=x -F=x"},
      {"nawk", "", "-f=c -v=x -F=x"},
      {"jq", "", "-f,--from-file=c -L=c --arg=x --argjson=x --indent=x"},
      // Version control: files a message or a patch is read from, files and folders a diff is written to.
      {"git commit", "r*", "-F,--file=r -t,--template=r -m,--message=x -C,--reuse-message=x -c,--reedit-message=x"},
      {"git tag", "", "-F,--file=r -m,--message=x"},
      {"git merge", "", "-F,--file=r -m,--message=x"},
      {"git notes", "", "-F,--file=r -m,--message=x"},
      {"git config", "", "-f,--file=w --blob=x --default=x --type=x"},
      {"git diff", "", "--output=w"},
      {"git log", "", "--output=w"},
      {"git show", "", "--output=w"},
      {"git format-patch", "", "--output=w -o,--output-directory=w"},
      {"git blame", "r*", "--contents=r -S=r --ignore-revs-file=r -L=x --date=x --abbrev=x --ignore-rev=x"},
      {"git apply", "r*", "--directory=x -p=x"},
      {"git am", "r*", "--directory=x -p=x"},
  };
  return *all;
}

bool in_list(std::string_view names, std::string_view name, char separator) {
  size_t at = 0;
  while (at <= names.size()) {
    size_t end = names.find(separator, at);
    if (end == std::string_view::npos) end = names.size();
    if (names.substr(at, end - at) == name) return true;
    at = end + 1;
  }
  return false;
}

// The role letter of an option that takes a value; nothing for one that does not.
std::optional<char> option_role(const RoleTable& t, std::string_view name) {
  size_t at = 0;
  const std::string_view s = t.options;
  while (at < s.size()) {
    size_t end = s.find(' ', at);
    if (end == std::string_view::npos) end = s.size();
    std::string_view entry = s.substr(at, end - at);
    size_t eq = entry.rfind('=');
    if (eq != std::string_view::npos && eq + 1 < entry.size() && in_list(entry.substr(0, eq), name, ','))
      return entry[eq + 1];
    at = end + 1;
  }
  return std::nullopt;
}

OperandRole role_of(char letter) {
  switch (letter) {
    case 'r': return OperandRole::Read;
    case 'w': return OperandRole::Write;
    case 'd': return OperandRole::Delete;
    case 'n': return OperandRole::Network;
    case 'c': return OperandRole::Code;
    case 'l': return OperandRole::List;
    default: return OperandRole::Data;
  }
}

const RoleTable* table_of(const SimpleCommand& sc, size_t& first) {
  first = 0;
  if (!sc.program || sc.program_unreadable) return nullptr;
  const std::string base = sc.base_name();
  const RoleTable* plain = nullptr;
  for (const auto& t : tables())
    if (t.key == base) plain = &t;
  if (base == "git") {
    // The subcommand is the first word that is not an option (global options with a value are
    // rare and make the command uncovered anyway).
    for (size_t k = 0; k < sc.args.size(); ++k) {
      const std::string& v = SimpleCommand::value(sc.args[k]);
      if (v.starts_with("-")) continue;
      const std::string key = "git " + v;
      for (const auto& t : tables())
        if (t.key == key) {
          first = k + 1;
          return &t;
        }
      return nullptr;
    }
  }
  return plain;
}

// The value a word carries after its first `cut` characters, as a word of its own.
bash_ast::ShellToken tail_of(const bash_ast::ShellToken& word, size_t cut) {
  bash_ast::ShellToken out{bash_ast::ShellToken::Kind::Word, {}, std::nullopt, word.offset + cut};
  if (word.literal && word.raw == *word.literal) {
    out.raw = word.literal->substr(cut);
    out.literal = out.raw;
    return out;
  }
  // Quotes or expansions: cut the written text, which starts with the same plain option letters.
  out.raw = cut <= word.raw.size() ? word.raw.substr(cut) : std::string();
  out.literal = bash_ast::read_static_word(out.raw);
  return out;
}

}  // namespace

std::optional<std::string> archive_host(std::string_view name) {
  size_t colon = name.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  if (name.substr(0, colon).find('/') != std::string_view::npos) return std::nullopt;
  std::string_view host = name.substr(0, colon);
  if (size_t at = host.rfind('@'); at != std::string_view::npos) host = host.substr(at + 1);
  if (host.empty()) return std::nullopt;
  return std::string(host);
}

std::vector<RoledWord> operand_roles(const SimpleCommand& sc) {
  std::vector<RoledWord> out;
  size_t first = 0;
  const RoleTable* t = table_of(sc, first);
  if (!t) return out;
  std::vector<const bash_ast::ShellToken*> operands;
  bool only_operands = false;
  bool reading = false;
  bool force_local = false;
  std::vector<char> queued;  // the roles of values an old-style cluster takes from the next words
  for (size_t k = first; k < sc.args.size(); ++k) {
    const auto& a = sc.args[k];
    const std::string& text = a.literal ? *a.literal : a.raw;
    if (!queued.empty()) {
      out.push_back({a, role_of(queued.front())});
      queued.erase(queued.begin());
      continue;
    }
    if (only_operands || text.size() < 2 || text[0] != '-') {
      if (t->old_style && k == first && !only_operands && !text.empty() && a.literal) {
        for (char c : text)
          if (auto role = option_role(*t, std::string{'-', c})) queued.push_back(*role);
        continue;
      }
      operands.push_back(&a);
      continue;
    }
    if (text == "--") {
      only_operands = true;
      continue;
    }
    if (text.starts_with("--")) {
      const size_t eq = text.find('=');
      const std::string name = text.substr(0, eq);
      if (name == "--force-local") force_local = true;
      if (in_list(t->reading, name, ',')) reading = true;
      auto role = option_role(*t, name);
      if (!role) continue;
      if (eq != std::string::npos) {
        // The written text may quote the value: cut it at the written "=".
        const size_t raw_eq = a.raw.find('=');
        bash_ast::ShellToken value = a.literal && a.raw == *a.literal
                                         ? tail_of(a, eq + 1)
                                         : tail_of(a, raw_eq == std::string::npos ? a.raw.size() : raw_eq + 1);
        out.push_back({std::move(value), role_of(*role)});
      } else if (k + 1 < sc.args.size()) {
        out.push_back({sc.args[++k], role_of(*role)});
      }
      continue;
    }
    // A cluster of short options: a letter that takes a value takes the rest of the word, or the next word.
    for (size_t i = 1; i < text.size(); ++i) {
      const std::string letter{'-', text[i]};
      if (in_list(t->reading, letter, ',')) reading = true;
      auto role = option_role(*t, letter);
      if (!role) continue;
      if (i + 1 < text.size())
        out.push_back({tail_of(a, i + 1), role_of(*role)});
      else if (k + 1 < sc.args.size())
        out.push_back({sc.args[++k], role_of(*role)});
      break;
    }
  }
  // An archive name with a colon names another machine, unless told it is local.
  for (auto& w : out)
    if (w.role == OperandRole::Network && (force_local || !archive_host(SimpleCommand::value(w.word))))
      w.role = OperandRole::Data;
  const std::string_view letters = t->operands;
  for (size_t n = 0; n < operands.size(); ++n) {
    char letter = 'x';
    if (n < letters.size() && letters[n] != '*') {
      letter = letters[n];
    } else if (size_t star = letters.find('*'); star != std::string_view::npos && star > 0 && n >= star - 1) {
      letter = letters[star - 1];
    }
    if (letter == 'x') continue;
    if (reading && letter == 'w') letter = 'r';
    out.push_back({*operands[n], role_of(letter)});
  }
  return out;
}

}  // namespace lumadrift::agent::bash_security
