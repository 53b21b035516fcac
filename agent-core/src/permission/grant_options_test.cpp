#include "agent-core/src/permission/grant_options.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "agent-core/src/tools/testing/scratch_dir.h"

namespace lumadrift::agent::permission {
namespace {

namespace fs = std::filesystem;

std::vector<CommandWord> words(std::initializer_list<const char*> list) {
  std::vector<CommandWord> out;
  for (auto w : list) out.emplace_back(w == nullptr ? std::nullopt : std::optional<std::string>(w));
  return out;
}

TEST(OptionTables, ReadingWords) {
  struct Case {
    const char* key;
    std::vector<CommandWord> words;
    std::optional<size_t> unknown;
  };
  const Case cases[] = {
      {"ls", words({"-la", "--color=auto", "src"}), std::nullopt},
      {"ls", words({"-lZq"}), 0},  // q is no option of the table
      {"head", words({"-n", "5", "-20", "f"}), std::nullopt},
      {"head", words({"-n"}), 0},                                                // a value that never comes
      {"git diff", words({"-U3", "--stat", "--", "--ext-diff"}), std::nullopt},  // after "--" an operand
      {"git diff", words({"--ext-diff"}), 0},
      {"git grep", words({"-e", nullptr}), 0},  // a value only the run can tell
      {"cat", words({"-n", nullptr}), std::nullopt},
      {"find", words({".", "-name", "*.o", "-print0"}), std::nullopt},
      {"find", words({".", "-fprint", "x"}), 1},
      {"tar", words({"czf", "a.tgz", "src"}), std::nullopt},
      {"tar", words({"xIf", "x", "a.tgz"}), 0},
      {"make", words({"-j4", "all", "CC=x"}), 2},
      {"sed", words({"-i.bak", "-e", "s/a/b/", "f"}), std::nullopt},
      {"go test", words({"-run=TestX", "-count", "1", "./..."}), std::nullopt},
      {"go test", words({"-exec", "x"}), 0},
  };
  for (const auto& c : cases) {
    const OptionTable* table = option_table(c.key);
    ASSERT_TRUE(table) << c.key;
    EXPECT_EQ(first_unknown_word(table, c.words, 0), c.unknown) << c.key;
  }
  // Without a table every option is unknown, plain operands are not.
  EXPECT_EQ(first_unknown_word(nullptr, words({"a", "b"}), 0), std::nullopt);
  EXPECT_EQ(first_unknown_word(nullptr, words({"a", "-x"}), 0), 1u);
}

// Every option of the tables given to the real program, with a value that names a program: none may
// run it. The probe is a program on the PATH that records that it ran; the programs run in a
// throw-away home and folder with no input. Programs that build, test or fetch are left out, and so
// is any program this machine does not have.
TEST(OptionTables, NoKnownOptionRunsAProgram) {
  testing::ScratchDir dir;
  const fs::path bin = dir.path / "bin", work = dir.path / "work", home = dir.path / "home";
  for (const auto& d : {bin, work, home}) fs::create_directories(d);
  const fs::path record = dir.path / "ran";
  {
    std::ofstream probe(bin / "ldprobe");
    probe << "#!/bin/sh\necho \"$LD_CASE\" >> '" << record.string() << "'\n";
  }
  fs::permissions(bin / "ldprobe", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  const std::string search = path ? path : "/usr/bin:/bin";
  auto found = [&](const std::string& program) {
    size_t at = 0;
    while (at <= search.size()) {
      size_t end = search.find(':', at);
      if (end == std::string::npos) end = search.size();
      std::error_code ec;
      if (fs::exists(fs::path(search.substr(at, end - at)) / program, ec)) return true;
      at = end + 1;
    }
    return false;
  };
  const std::set<std::string> skipped = {"npm", "cargo", "go", "pytest", "sleep", "tail"};
  auto quote = [](const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  };
  // A repository with a committed file that holds the word, an archive, a makefile: what an option
  // acts on, so that an option that runs a program for each match, member or recipe gets to.
  std::string script = "cd " + quote(work.string()) +
                       " || exit 1\ngit init -q . && echo ldprobe > f.txt && printf 'all:\\n\\ttrue\\n' > Makefile"
                       " && git add f.txt && git -c user.email=a@b -c user.name=a commit -qm x"
                       " && tar -cf ../a.tar f.txt\n";
  // What each program is given after the option, besides nothing.
  const std::map<std::string, std::string> context = {
      {"tar", "-xf ../a.tar"}, {"git grep", "ldprobe"},        {"rsync", "f.txt ldprobehost:/tmp/x"},
      {"make", "all"},         {"find", ". -name f.txt"},      {"git log", "-p"},
      {"git show", "HEAD"},    {"git diff", "HEAD~0 -- f.txt"}};
  size_t runs = 0;
  for (const auto& table : option_tables()) {
    const std::string key(table.key);
    const std::string program = key.substr(0, key.find(' '));
    if (skipped.count(program) || program == "[" || !found(program)) continue;
    auto forms = [&](std::string_view list, bool valued) {
      std::vector<std::string> out;
      size_t at = 0;
      while (at < list.size()) {
        size_t end = list.find(' ', at);
        if (end == std::string_view::npos) end = list.size();
        std::string option(list.substr(at, end - at));
        at = end + 1;
        if (option.empty()) continue;
        out.push_back(option + " ldprobe");
        if (valued && option.starts_with("--")) out.push_back(option + "=ldprobe");
        if (valued && !option.starts_with("--")) out.push_back(option + "ldprobe");
      }
      return out;
    };
    std::vector<std::string> all = forms(table.flags, false);
    for (auto& f : forms(table.valued, true)) all.push_back(std::move(f));
    for (auto& f : forms(table.attached, true)) all.push_back(std::move(f));
    std::vector<std::string> tails{""};
    if (auto it = context.find(key); it != context.end()) tails.push_back(" " + it->second);
    for (const auto& args : all) {
      for (const auto& tail : tails) {
        const std::string line = key + " " + args + tail;
        script += "LD_CASE=" + quote(line) + " timeout -k 1 5 " + line + " </dev/null >/dev/null 2>&1\n";
        ++runs;
      }
    }
  }
  ASSERT_GT(runs, 0u);
  { std::ofstream(dir.path / "run.sh") << script; }
  const std::string command = "env -i PATH=" + quote(bin.string() + ":" + search) + " HOME=" + quote(home.string()) +
                              " GIT_CONFIG_NOSYSTEM=1 GIT_PAGER=cat PAGER=cat GIT_EDITOR=true EDITOR=true" +
                              " GIT_TERMINAL_PROMPT=0 LD_CASE= bash " + quote((dir.path / "run.sh").string()) +
                              " >/dev/null 2>&1";
  ASSERT_NE(std::system(command.c_str()), -1);
  std::ifstream ran(record);
  std::string which, all;
  while (std::getline(ran, which)) all += which + "\n";
  EXPECT_EQ(all, "") << "options that ran the probe";
}

}  // namespace
}  // namespace lumadrift::agent::permission
