/*
 * Holds, for each program or program with subcommand, the options a grant of that key covers, and
 * finds the first word of a command that falls outside them. first_unknown_word takes the table
 * option_table finds for a key, or null when there is none, and walks the command's words from a
 * given index. For each option it asks known_option, and for a dashless first word of an old-style
 * program old_style_cluster, how many following words are values, and steps over those. An empty
 * answer from either helper means unknown, so an option missing from a table is reported rather
 * than guessed at. The only shared state is the table list, built on first use and constant from
 * then on.
 */
#include "agent-core/src/permission/grant_options.h"

namespace lumadrift::agent::permission {
namespace {

// Options shared by several subcommands of one program.
#define NPM_FLAGS                                                                                                  \
  "-s --silent -q --quiet -d --verbose --if-present -ws --workspaces --include-workspace-root --no-color --color " \
  "--no-audit --no-fund --prefer-offline --offline --ignore-scripts --foreground-scripts --no-progress"
// "--loglevel silent" covers two words, while "--loglevel=silent" carries its value and covers
// one. An option in neither list, such as --script-shell, gets no answer from known_option and is
// reported.
#define NPM_VALUED "-w --workspace --loglevel"
// Neighbouring literals join with nothing between them, so each line but the last ends in a space,
// and an entry that appends options starts with one, as " --no-deps --open" of cargo doc does.
// Without it "--ignore-rust-version--no-deps" would be one word and neither option would match. An
// option added here is at once covered for all the entries that use the macro, cargo run and cargo
// clean included.
#define CARGO_FLAGS                                                                                                  \
  "-q --quiet -v -vv --verbose -r --release --all-targets --lib --bins --tests --examples --benches --all-features " \
  "--no-default-features --workspace --all --locked --frozen --offline --keep-going --no-run --no-fail-fast --doc "  \
  "--ignore-rust-version"
// A listed letter also works joined to its value: "-Fserde" takes no further word and "-F serde"
// takes one. --config and --manifest-path are in neither list, so they are reported when they
// follow the subcommand.
#define CARGO_VALUED \
  "-p --package --bin --example --test --bench --features -F -j --jobs --target --profile --color --message-format --exclude"
// --output writes a file, and --ext-diff and --textconv run configured programs. None of them is
// listed, so "git diff --output=x" stops at that word; only the forms that switch such programs
// off are here. git log and git show get this list through GIT_LOG_FLAGS, so an addition reaches
// them too.
#define GIT_DIFF_FLAGS                                                                                            \
  "-p --patch -s --no-patch --stat --shortstat --numstat --summary --name-only --name-status --raw --cached "     \
  "--staged --color --no-color -w -b --ignore-all-space --ignore-space-change --ignore-blank-lines --word-diff "  \
  "--minimal --patience --histogram --check -R --exit-code --quiet -z --relative --no-renames --find-renames -M " \
  "-C --no-ext-diff --no-textconv --function-context -W --abbrev --no-prefix --full-index --binary --merge-base " \
  "--ignore-submodules --dirstat --compact-summary --patch-with-stat --no-index --text -a"
// -U has to be listed as value-taking, not as a flag: for "-U5" the letter walk then takes the "5"
// as the value. As a flag it would go on to look up "-5", find nothing and report the word.
// "--unified=5" is looked up by the name before the "=".
#define GIT_DIFF_VALUED \
  "-U --unified --diff-filter --src-prefix --dst-prefix --word-diff-regex --stat-width --inter-hunk-context"
// Starts from the git diff list because log and show can print patches as well. The space before
// --oneline keeps it apart from the closing "-a" of that list; joined, "-a--oneline" would match
// neither option.
#define GIT_LOG_FLAGS                                                                                             \
  GIT_DIFF_FLAGS                                                                                                  \
  " --oneline --graph --decorate --no-decorate --all --branches --tags --remotes --follow --reverse --no-merges " \
  "--merges --first-parent --abbrev-commit --topo-order --date-order --left-right --cherry-pick --boundary "      \
  "--no-walk --walk-reflogs -g --source --use-mailmap --show-signature --children --parents"
// "-n 5" takes one further word and "-n5" none. The short form "-5" is in no list and is known
// only through the table's numeric setting.
#define GIT_LOG_VALUED                                                                                     \
  GIT_DIFF_VALUED                                                                                          \
  " -n --max-count --skip --since --after --until --before --author --committer --grep --format --pretty " \
  "--date -S -G -L --decorate-refs --exclude --max-parents --min-parents"

// An option that runs a program or writes a file of its own choice is kept covered or not by its
// presence here alone: find lists no -exec and no -delete, so a command with either is reported at
// that word. Keys are compared whole, so short names such as "npm t" and "cargo b" need entries of
// their own. Fields are filled by position; a dropped bool shifts those after it and still
// compiles. "test" and "[" repeat the same lists and need the same edits.
const std::vector<OptionTable>& tables() {
  // Built once, on the first call, which the language makes safe against several threads arriving
  // together. The vector is not deleted, so references and pointers into it stay valid until the
  // process ends, even for code that runs during the destruction of other statics.
  static const std::vector<OptionTable>* const all = new std::vector<OptionTable>{
      // Everyday file and text programs.
      {"ls",
       "-a -A -l -h -t -r -S -1 -R -d -F -i -n -G -g -o -p -s -x -X -c -u -U -v -C -m -Q -k -L -H -N -b -B -Z --all "
       "--almost-all --human-readable --color --group-directories-first --full-time --classify --directory "
       "--recursive --reverse --size --inode --dereference --literal --numeric-uid-gid --no-group --author "
       "--escape --si --context",
       "-I --ignore -T --tabsize -w --width --block-size --quoting-style --hide --indicator-style --time --sort "
       "--format --time-style",
       {},
       false,
       false,
       false,
       false,
       true},
      {"cat",
       "-n -b -A -e -E -s -t -T -v -u --number --number-nonblank --show-all --show-ends --squeeze-blank "
       "--show-tabs --show-nonprinting",
       "",
       {},
       false,
       false,
       false,
       false,
       true},
      {"head",
       "-q -v -z --quiet --silent --verbose --zero-terminated",
       "-n -c --lines --bytes",
       {},
       false,
       true,
       false,
       false,
       true},
      {"tail",
       "-q -v -z -f -F --quiet --silent --verbose --zero-terminated --follow --retry",
       "-n -c -s --lines --bytes --sleep-interval --pid",
       {},
       false,
       true,
       false,
       false,
       true},
      {"wc",
       "-l -w -c -m -L --lines --words --bytes --chars --max-line-length",
       "--files0-from --total",
       {},
       false,
       false,
       false,
       false,
       true},
      {"echo", "-n -e -E", "", {}, false, false, false, false, true},
      {"printf", "", ""},
      {"pwd", "-L -P", "", {}, false, false, false, false, true},
      {"true", "", "", {}, false, false, false, false, true},
      {"false", "", "", {}, false, false, false, false, true},
      {"sleep", "", "", {}, false, false, false, false, true},
      {"which", "-a -s", "", {}, false, false, false, false, true},
      {"basename", "-a -s -z --multiple --zero", "-s --suffix", {}, false, false, false, false, true},
      {"dirname", "-z --zero", "", {}, false, false, false, false, true},
      {"realpath",
       "-e -m -L -P -q -s -z --canonicalize-existing --canonicalize-missing --logical --physical --quiet "
       "--strip --no-symlinks --zero",
       "--relative-to --relative-base",
       {},
       false,
       false,
       false,
       false,
       true},
      {"file",
       "-b -i -L -h -z -k -s -N --brief --mime --mime-type --mime-encoding --dereference --no-dereference "
       "--uncompress --keep-going --special-files",
       "-F --separator",
       {},
       false,
       false,
       false,
       false,
       true},
      {"stat",
       "-L -f -t --dereference --file-system --terse",
       "-c --format --printf",
       {},
       false,
       false,
       false,
       false,
       true},
      {"du",
       "-s -h -a -c -k -m -x -b -L -H -P --summarize --human-readable --all --total --apparent-size "
       "--one-file-system --dereference --si --bytes --inodes",
       "-d --max-depth --exclude -t --threshold --time",
       {},
       false,
       false,
       false,
       false,
       true},
      {"df",
       "-h -H -T -i -k -l -a -P --human-readable --si --print-type --inodes --local --all --portability --total",
       "-t --type -x --exclude-type --output -B --block-size",
       {},
       false,
       false,
       false,
       false,
       true},
      {"date",
       "-u -R --utc --rfc-email",
       "-d --date -r --reference -I --iso-8601 --rfc-3339",
       {},
       false,
       false,
       false,
       false,
       true},
      {"uniq",
       "-c -d -D -u -i -z --count --repeated --unique --ignore-case --zero-terminated",
       "-f -s -w --skip-fields --skip-chars --check-chars",
       {},
       false,
       false,
       false,
       false,
       true},
      {"cut",
       "-s -z -n --only-delimited --complement --zero-terminated",
       "-d -f -c -b --delimiter --fields "
       "--characters --bytes --output-delimiter",
       {},
       false,
       false,
       false,
       false,
       true},
      {"tr",
       "-d -s -c -C -t --delete --squeeze-repeats --complement --truncate-set1",
       "",
       {},
       false,
       false,
       false,
       false,
       true},
      {"sort",
       "-n -r -u -h -f -V -b -s -M -R -g -z -c -C -d -i --numeric-sort --reverse --unique "
       "--human-numeric-sort --ignore-case --version-sort --stable --month-sort --general-numeric-sort "
       "--zero-terminated --check --dictionary-order --ignore-leading-blanks",
       "-k -t --key --field-separator -S --buffer-size --parallel"},
      {"diff",
       "-u -r -N -q -y -w -b -B -i -a -c -s -p -t -T -E -Z --brief --recursive --new-file --side-by-side "
       "--unified --context --ignore-all-space --ignore-space-change --ignore-blank-lines --ignore-case "
       "--text --report-identical-files --show-c-function --expand-tabs --color --suppress-common-lines "
       "--minimal --strip-trailing-cr --no-dereference",
       "-U -C -x -X --exclude --exclude-from --label -W --width -I --ignore-matching-lines", "--color", false, false,
       false, false, true},
      {"tree",
       "-a -d -f -h -C -n -p -s -D -F -i -l -x -u -g -Q -N -r -t -v -U --noreport --dirsfirst --du --prune",
       "-L -I -P --charset --filelimit --sort",
       {},
       false,
       false,
       false,
       false,
       true},
      {"grep",
       "-r -R -n -i -l -L -c -v -w -x -E -F -G -P -o -h -H -s -q -a -I -z -Z -b -T -U --recursive "
       "--dereference-recursive --line-number --ignore-case --files-with-matches --files-without-match "
       "--count --invert-match --word-regexp --line-regexp --extended-regexp --fixed-strings --basic-regexp "
       "--perl-regexp --only-matching --no-filename --with-filename --no-messages --quiet --silent --text "
       "--null --null-data --byte-offset --initial-tab --binary --line-buffered --no-ignore-case --color "
       "--colour",
       "-e -f -A -B -C -m -d -D --regexp --file --after-context --before-context --context --max-count --include "
       "--exclude --exclude-dir --exclude-from --color --colour --binary-files --directories --devices --label",
       {},
       false,
       true,
       false,
       false,
       true},
      {"rg",
       "-i -S -s -w -x -v -l -c -n -N -H -I -F -P -o -u -uu -uuu -L -U -0 -a -p -q --hidden --no-ignore "
       "--ignore-case --smart-case --case-sensitive --word-regexp --line-regexp --invert-match "
       "--files-with-matches --count --line-number --no-line-number --with-filename --no-filename "
       "--fixed-strings --pcre2 --only-matching --follow --multiline --files --no-heading --heading --vimgrep "
       "--json --text --pretty --quiet --trim --stats --no-messages --column --null",
       "-t -T -g -e -A -B -C -m -d -j -M --type --type-not --glob --iglob --regexp --after-context --before-context "
       "--context --max-count --max-depth --threads --sort --sortr --color --max-columns --max-filesize",
       {},
       false,
       false,
       false,
       false,
       true},
      // Finding files: whole-word primaries; those that run, delete or write are not here.
      {"find",
       "-print -print0 -ls -depth -xdev -mount -empty -true -false -not -a -o -and -or -prune -quit -daystart "
       "-follow -nowarn -noleaf -readable -writable -executable -L -H -P",
       "-name -iname -path -ipath -wholename -iwholename -regex -iregex -type -xtype -maxdepth -mindepth -newer "
       "-anewer -cnewer -mtime -mmin -atime -amin -ctime -cmin -size -perm -user -group -uid -gid -links -inum "
       "-samefile -printf -regextype -fstype -lname -ilname -used",
       {},
       false,
       false,
       false,
       true},
      {"test",
       "-a -b -c -d -e -f -g -h -k -L -n -N -o -O -p -r -s -S -t -u -w -x -z -G -eq -ne -lt -le -gt -ge -nt "
       "-ot -ef",
       "",
       {},
       false,
       false,
       false,
       true},
      {"[",
       "-a -b -c -d -e -f -g -h -k -L -n -N -o -O -p -r -s -S -t -u -w -x -z -G -eq -ne -lt -le -gt -ge -nt "
       "-ot -ef",
       "",
       {},
       false,
       false,
       false,
       true},
      // Programs that change files: their targets are judged by the write and deletion checks.
      {"rm",
       "-r -R -f -i -I -v -d --recursive --force --dir --verbose --one-file-system --preserve-root",
       "",
       {},
       false,
       false,
       false,
       false,
       true},
      {"rmdir", "-p -v --parents --verbose --ignore-fail-on-non-empty", "", {}, false, false, false, false, true},
      {"mkdir", "-p -v --parents --verbose", "-m --mode", {}, false, false, false, false, true},
      {"touch",
       "-a -m -c -h --no-create --no-dereference",
       "-d -t -r --date --reference --time",
       {},
       false,
       false,
       false,
       false,
       true},
      {"cp",
       "-r -R -a -f -i -n -p -v -u -l -s -L -P -H -d -x -T -b --recursive --archive --force --no-clobber "
       "--parents --verbose --update --link --symbolic-link --dereference --no-dereference --one-file-system "
       "--no-target-directory --backup --preserve --no-preserve",
       "-t -S --target-directory --suffix --sparse", "--preserve --no-preserve --backup --reflink", false, false, false,
       false, true},
      {"mv",
       "-f -i -n -v -u -T -b --force --interactive --no-clobber --verbose --update --no-target-directory --backup",
       "-t -S --target-directory --suffix --backup",
       {},
       false,
       false,
       false,
       false,
       true},
      {"ln",
       "-s -f -n -v -r -T -b -i -L -P --symbolic --force --no-dereference --verbose --relative "
       "--no-target-directory --backup --logical --physical",
       "-t -S --target-directory --suffix",
       {},
       false,
       false,
       false,
       false,
       true},
      {"chmod",
       "-R -v -c -f --recursive --verbose --changes --silent --quiet -r -w -x -X -s -t",
       "--reference",
       {},
       false,
       false,
       false,
       false,
       true},
      // Editing streams: what their scripts run or write is judged apart.
      {"sed",
       "-n --quiet --silent -E -r --regexp-extended -z --null-data -s --separate -u --unbuffered --posix "
       "--debug --sandbox -b --binary --follow-symlinks",
       "-e --expression -l --line-length", "-i --in-place"},
      {"awk", "--posix --traditional --re-interval --lint --sandbox -S", "-F --field-separator -v --assign"},
      {"jq",
       "-r -c -n -s -e -S -M -C -j -a --raw-output --compact-output --null-input --slurp --exit-status "
       "--sort-keys --monochrome-output --color-output --join-output --ascii-output --tab --seq",
       "--indent"},
      // Archives: no option that names a program to run, a script or a file to write.
      {"tar",
       "-c -x -t -v -z -j -J -a -p -k -O -h -m -W -S -r -u --gzip --bzip2 --xz --zstd --lzma --auto-compress "
       "--preserve-permissions --keep-old-files --skip-old-files --to-stdout --dereference --list --extract "
       "--get --create --verbose --totals --no-same-owner --no-same-permissions --touch --verify --wildcards "
       "--no-wildcards --no-recursion --recursion --numeric-owner --exclude-vcs --exclude-vcs-ignores "
       "--sparse --append --update --delete --full-time --show-transformed-names",
       "-f -C -X -T -b --file --directory --exclude --exclude-from --files-from --strip-components --transform --xform "
       "--blocking-factor --format -H --owner --group --mode --mtime --sort --anchored",
       {},
       false,
       false,
       true},
      {"unzip", "-l -t -v -o -n -q -qq -j -a -z -Z -C -L", "-d -x", {}, false, false, false, false},
      {"zip", "-r -q -v -j -9 -0 -1 -u -f -m -D -y", "-x -i"},
      {"gzip",
       "-c -d -k -f -l -n -N -q -r -t -v -1 -9 --stdout --decompress --keep --force --list --quiet "
       "--recursive --test --verbose",
       "-S --suffix",
       {},
       false,
       false,
       false,
       false,
       true},
      // Copying trees: not the options that name a remote shell, a program or a file to write.
      {"rsync",
       "-a -v -z -r -n -h -P -u -c -l -p -t -g -o -D -H -A -X -x -q -i -S -W -L -k -K -m --archive --verbose "
       "--compress --recursive --dry-run --progress --delete --delete-after --delete-before "
       "--delete-during --delete-excluded --human-readable --update --checksum --links --perms --times "
       "--stats --itemize-changes --partial --quiet --mkpath --ignore-existing --existing --size-only "
       "--no-motd --inplace --append --safe-links --copy-links --hard-links --prune-empty-dirs "
       "--whole-file --sparse --one-file-system --omit-dir-times --no-perms --no-owner --no-group",
       "--exclude --include --exclude-from --include-from --files-from --info --chmod --max-size --min-size "
       "--bwlimit --timeout --compare-dest --link-dest --copy-dest --suffix --partial-dir --modify-window"},
      // Builds and tests: the project's own code runs; options that bring other code or programs do not.
      {"make",
       "-k -s -n -B -i -q -w -r -R --keep-going --silent --quiet --dry-run --just-print --always-make "
       "--no-print-directory --print-directory --ignore-errors --question --no-builtin-rules --trace",
       "--jobs --load-average --output-sync", "-j -l -O", true},
      {"pytest",
       "-x -v -vv -vvv -q -qq -s -l --lf --ff --nf --sw --last-failed --failed-first --new-first "
       "--stepwise --co --collect-only --exitfirst --verbose --quiet --no-header --no-summary "
       "--showlocals --strict-markers --runxfail --disable-warnings",
       "-k -m -r -n -W --tb --maxfail --durations --color --deselect --ignore --ignore-glob --capture "
       "--import-mode --timeout"},
      {"go build",
       "-v -x -a -race -cover -trimpath -mod",
       "-tags -ldflags -gcflags -p -mod",
       {},
       false,
       false,
       false,
       true},
      {"go test",
       "-v -race -cover -short -failfast -json -benchmem",
       "-run -count -timeout -tags -bench -cpu -p "
       "-parallel -coverprofile -covermode -skip",
       {},
       false,
       false,
       false,
       true},
      {"go vet", "-v", "-tags", {}, false, false, false, true},
      {"npm test", NPM_FLAGS, NPM_VALUED},
      {"npm t", NPM_FLAGS, NPM_VALUED},
      {"npm run", NPM_FLAGS, NPM_VALUED},
      {"npm run-script", NPM_FLAGS, NPM_VALUED},
      {"npm start", NPM_FLAGS, NPM_VALUED},
      {"npm ci", NPM_FLAGS " --no-optional --production --legacy-peer-deps", NPM_VALUED " --omit --include"},
      {"npm install",
       NPM_FLAGS " -D --save-dev -E --save-exact -S --save -O --save-optional --no-save -P --save-prod "
                 "--legacy-peer-deps --production --no-optional",
       NPM_VALUED " --omit --include --tag"},
      {"npm i",
       NPM_FLAGS " -D --save-dev -E --save-exact -S --save -O --save-optional --no-save -P --save-prod "
                 "--legacy-peer-deps --production --no-optional",
       NPM_VALUED " --omit --include --tag"},
      {"npm ls", NPM_FLAGS " --all -a --json --long -l --parseable -p --prod --dev", NPM_VALUED " --depth --omit"},
      {"npm list", NPM_FLAGS " --all -a --json --long -l --parseable -p --prod --dev", NPM_VALUED " --depth --omit"},
      {"npm outdated", NPM_FLAGS " --all -a --json --long -l --parseable -p", NPM_VALUED},
      {"npm view", NPM_FLAGS " --json", NPM_VALUED},
      {"npm audit", NPM_FLAGS " --json --production", NPM_VALUED " --audit-level --omit"},
      {"cargo build", CARGO_FLAGS, CARGO_VALUED},
      {"cargo b", CARGO_FLAGS, CARGO_VALUED},
      {"cargo check", CARGO_FLAGS, CARGO_VALUED},
      {"cargo c", CARGO_FLAGS, CARGO_VALUED},
      {"cargo test", CARGO_FLAGS, CARGO_VALUED},
      {"cargo t", CARGO_FLAGS, CARGO_VALUED},
      {"cargo run", CARGO_FLAGS, CARGO_VALUED},
      {"cargo r", CARGO_FLAGS, CARGO_VALUED},
      {"cargo bench", CARGO_FLAGS, CARGO_VALUED},
      {"cargo doc", CARGO_FLAGS " --no-deps --open --document-private-items", CARGO_VALUED},
      {"cargo clippy", CARGO_FLAGS " --fix --allow-dirty --allow-staged --no-deps", CARGO_VALUED},
      {"cargo fmt", "--all --check -q --quiet -v --verbose", "-p --package --message-format"},
      {"cargo tree", CARGO_FLAGS " -e -i -d --duplicates --no-dedupe",
       CARGO_VALUED " --depth --invert --edges "
                    "--prefix --format"},
      {"cargo clean", CARGO_FLAGS " --doc", CARGO_VALUED},
      {"cargo metadata", CARGO_FLAGS " --no-deps", CARGO_VALUED " --format-version --filter-platform"},
      // Version control: reading the repository; not the options that name a program, a pager, a file
      // to write or another repository's configuration.
      {"git status",
       "-s --short -b --branch --porcelain --long -v --verbose --show-stash --ahead-behind "
       "--no-ahead-behind --column --no-column --renames --no-renames -z --ignored",
       "", "-u --untracked-files --porcelain --ignored --ignore-submodules --find-renames"},
      {"git diff", GIT_DIFF_FLAGS, GIT_DIFF_VALUED, "--color-moved"},
      {"git log", GIT_LOG_FLAGS, GIT_LOG_VALUED, "--color-moved", false, true},
      {"git show", GIT_LOG_FLAGS, GIT_LOG_VALUED, "--color-moved", false, true},
      {"git shortlog", "-s -n -e -c --summary --numbered --email --committer --all",
       "--format --since --until --group"},
      {"git blame",
       "-w -M -C -e -s -l -t -p -f -n -c --porcelain --line-porcelain --show-email --show-name "
       "--show-number --root --incremental --color-lines --color-by-age",
       "-L --date --abbrev --ignore-rev --ignore-revs-file -S --contents"},
      {"git grep",
       "-n -i -l -L -c -w -v -E -F -G -P -h -H -I -o -p -W -q -z -a -r --count --name-only "
       "--files-with-matches --files-without-match --cached --untracked --no-index --heading --break "
       "--color --no-color --only-matching --show-function --function-context --line-number --column "
       "--ignore-case --word-regexp --invert-match --extended-regexp --fixed-strings --basic-regexp "
       "--perl-regexp --full-name --recurse-submodules --quiet --null --text --all-match --and --or "
       "--not --exclude-standard --no-exclude-standard",
       "-e -f -A -B -C -m --max-depth --after-context --before-context --context --max-count --threads",
       {},
       false,
       true},
      {"git branch",
       "-a -r -v -vv -l --list --all --remotes --verbose --show-current --color --no-color --column "
       "--no-column -i --ignore-case --omit-empty",
       "--contains --no-contains --merged --no-merged --sort --format --points-at"},
      {"git tag", "-l --list -n --column --no-column --color",
       "--contains --no-contains --merged --no-merged --sort "
       "--format --points-at",
       "-n"},
      {"git remote", "-v --verbose", ""},
      {"git rev-parse",
       "--show-toplevel --abbrev-ref --verify --git-dir --git-common-dir --is-inside-work-tree "
       "--is-inside-git-dir --is-bare-repository --show-prefix --show-cdup --symbolic "
       "--symbolic-full-name -q --quiet --absolute-git-dir --show-superproject-working-tree --all "
       "--branches --tags --remotes --local-env-vars --sq --revs-only --no-revs --flags --no-flags",
       "--git-path --since --until --default", "--short --abbrev-ref"},
      {"git ls-files",
       "-o -m -d -c -s -u -i -k -t -v -z --others --modified --deleted --cached --stage --unmerged "
       "--ignored --killed --exclude-standard --full-name --error-unmatch --directory "
       "--no-empty-directory --eol --recurse-submodules",
       "-x -X --exclude --exclude-from --exclude-per-directory --format --abbrev"},
      {"git ls-tree", "-r -d -t -l -z --name-only --name-status --full-name --full-tree --long --object-only",
       "--format --abbrev"},
      {"git cat-file", "-t -s -e -p --batch-check --follow-symlinks", "", {}},
      {"git describe", "--tags --all --long --always --dirty --exact-match --first-parent --contains",
       "--abbrev --match --exclude --candidates"},
      {"git reflog", "--all --oneline --date", "-n --format --pretty --date", {}, false, true},
      {"git stash", "-u -k -a -q -p --include-untracked --keep-index --all --quiet --index --staged", "-m --message"},
      {"git add",
       "-A --all -u --update -n --dry-run -v --verbose -f --force -N --intent-to-add --ignore-errors "
       "--ignore-removal --no-all --renormalize --sparse",
       "--chmod"},
      {"git commit",
       "-a --all -q --quiet -v --verbose --amend --no-edit -s --signoff --allow-empty "
       "--allow-empty-message -n --no-verify --dry-run --short --porcelain --reset-author -e --edit "
       "--no-status --status",
       "-m --message -F --file -C --reuse-message -c --reedit-message --author --date --cleanup --fixup --squash"},
      {"git restore", "-S --staged -W --worktree -p --patch -q --quiet --ours --theirs --progress", "-s --source"},
      {"git switch",
       "-c -C -d --detach --create --force-create --discard-changes -q --quiet --no-track --track "
       "--guess --no-guess --orphan --progress",
       ""},
      {"git checkout",
       "-b -B -q --quiet --detach -t --track --no-track --ours --theirs -p --patch --progress "
       "--no-guess --guess --merge -m",
       ""},
      {"git fetch",
       "--all --prune -p --tags -t -q --quiet -v --verbose --dry-run -n --no-tags --unshallow "
       "--prune-tags --progress --multiple --append -a",
       "--depth --deepen --shallow-since -j --jobs"},
      {"git pull",
       "--rebase --no-rebase --ff --no-ff --ff-only --all --tags --prune -p -q --quiet -v --verbose "
       "--autostash --no-autostash --no-edit --progress -r",
       "--depth"},
      {"git push",
       "-u --set-upstream --tags --follow-tags --dry-run -n -q --quiet -v --verbose --progress "
       "--no-verify --all --porcelain",
       "--push-option -o"},
      {"git merge-base", "--all --is-ancestor --fork-point --octopus --independent", ""},
      {"git rm", "-r -f -n -q --cached --dry-run --quiet --ignore-unmatch --sparse --force", ""},
      {"git mv", "-f -k -n -v --force --dry-run --verbose", ""},
      {"git clean", "-n --dry-run -d -x -X -q --quiet -i", "-e --exclude"},
      {"git config",
       "--get --get-all --get-regexp --list -l --show-origin --show-scope --global --local --system "
       "--name-only -z --null --bool --int --path --type",
       "--file -f --default"},
      {"git worktree", "-v --verbose --porcelain -z", ""},
      {"git submodule", "--quiet -q --recursive --init --remote", ""},
      {"git version", "", ""},
      {"git help", "-a --all -g --guides", ""},
  };
  return *all;
}

// Compares whole entries, not parts of them: "-v" is not found in "-vv --verbose". An empty list
// holds nothing, and a word with a space in it cannot match because the compared pieces have none.
// Entries must be parted by exactly one space; a doubled one would make an empty entry that an
// empty word matches.
bool has(std::string_view list, std::string_view word) {
  size_t at = 0;
  while (at < list.size()) {
    size_t end = list.find(' ', at);
    // The last entry has no space behind it, so it runs to the end of the list.
    if (end == std::string_view::npos) end = list.size();
    if (list.substr(at, end - at) == word) return true;
    // After the last entry this is one past the size, which ends the loop before substr could get
    // a start out of range.
    at = end + 1;
  }
  return false;
}

bool all_digits(std::string_view s) {
  // Without this the loop below would have nothing to reject, and an empty text would count as a
  // number.
  if (s.empty()) return false;
  // Plain comparisons accept only ASCII digits and also work for a negative char, for which
  // std::isdigit is undefined.
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// How many following words a word takes when it is known; nothing when it is not.
std::optional<size_t> known_option(const OptionTable& t, std::string_view w) {
  // The whole word is looked up before its letters are. npm's "-ws" is a flag of its own, but read
  // letter by letter it would be "-w" with the value "s".
  if (has(t.flags, w)) return 0;
  // A word in both lists has already been answered as a flag. grep's --color is one: bare, it
  // takes no further word, so the word behind it is examined on its own instead of being skipped
  // as a value.
  if (has(t.valued, w)) return 1;
  // These options take a value only inside the same word, so a bare one must not swallow the next.
  // After sed's "-i" the following word is still examined; "-i.bak" is not an exact match and is
  // settled by the letter loop below.
  if (t.attached.size() && has(t.attached, w)) return 0;
  // With whole_words set, a word with one dash is a name too, like find's "-maxdepth" or go's
  // "-tags=x", and must not be split into letters.
  if (w.starts_with("--") || t.whole_words) {
    size_t eq = w.find('=');
    // Without an "=" the position is npos and the name is the whole word, which the lookups above
    // have already failed to find. That is why the next line asks for the "=" first.
    std::string_view name = w.substr(0, eq);
    // The value sits in the word itself, so nothing further is taken, whichever list holds the
    // name: "--unified=3" is cut at position 9 and found as "--unified". The text behind the "="
    // is not looked at.
    if (eq != std::string_view::npos && (has(t.valued, name) || has(t.attached, name) || has(t.flags, name))) return 0;
    // A long name that got this far is unknown for good: "--open-files-in-pager=vi" is in no git
    // grep list. Shortened long names, which many GNU programs accept, are not completed, so
    // grep's "--recurs" is unknown as well. Only a whole-word table that is also numeric lets a
    // word like "-5" through to the next check.
    if (w.starts_with("--") || !t.numeric || !all_digits(w.substr(1))) return std::nullopt;
  }
  // Covers counts written as "-20", where the text behind the dash is all digits. "-n5" is not
  // such a word and goes on to the letters. The first character is a dash and at least one more
  // follows, which first_unknown_word makes sure of before calling.
  if (t.numeric && all_digits(w.substr(1))) return 0;
  // A cluster of short options; a value-taking letter takes the rest of the word, or the next word.
  for (size_t i = 1; i < w.size(); ++i) {
    // The braces make a text of two characters, the dash and the letter. Parentheses would choose
    // the constructor that repeats a character and take the dash as the count.
    const std::string letter{'-', w[i]};
    const bool rest = i + 1 < w.size();
    if (has(t.flags, letter)) continue;
    if (has(t.valued, letter)) return rest ? 0 : 1;
    // Here too the rest of the word is the value, but an empty rest does not reach for the next
    // word: make's "-kj4" and "-kj" both take none.
    if (has(t.attached, letter)) return 0;
    // One unlisted letter makes the whole word unknown, so it cannot hide behind known ones. In
    // git grep's "-nOvi" the n is a flag, but O, which opens a pager, is in no list.
    return std::nullopt;
  }
  // Reached when each letter was a plain flag, as in "ls -la".
  return 0;
}

// "tar xzf a.tar": letters without a dash; each value-taking one takes the next word, in order.
std::optional<size_t> old_style_cluster(const OptionTable& t, std::string_view w) {
  // Counts the letters that need a value. For tar, "xzf" gives 1, since x and z are flags and f
  // takes the archive name; "cfX" gives 2, so the next two words are values. Only the number
  // matters to the caller, not which value belongs to which letter.
  size_t values = 0;
  for (char c : w) {
    const std::string letter{'-', c};
    if (has(t.flags, letter)) continue;
    if (has(t.valued, letter)) {
      // The walk goes on after a value-taking letter, unlike in a dashed cluster: in "fz" the z is
      // an option of its own, while in "-fz" it is the archive name.
      ++values;
      continue;
    }
    return std::nullopt;
  }
  return values;
}

}  // namespace

const std::vector<OptionTable>& option_tables() { return tables(); }

// The key must match exactly, program and subcommand with one space between them. Null means there
// is no table, which first_unknown_word accepts. The pointer leads into the list that lives as
// long as the process, so callers need not copy the entry or free it.
const OptionTable* option_table(std::string_view key) {
  // Bound by reference because the address is handed out; a copy would be gone after the return.
  for (const auto& t : tables())
    if (t.key == key) return &t;
  return nullptr;
}

// The result is an index into words, not a distance from the start position, and nothing means
// each word from there on is covered. For git, grep, -n, --open-files-in-pager=vi, x and a start
// of 2, "-n" takes no value and the answer is 3. A start at or past the end gives nothing, so a
// bare program is covered.
std::optional<size_t> first_unknown_word(const OptionTable* table, const std::vector<CommandWord>& words, size_t from) {
  bool operands_only = false;
  for (size_t i = from; i < words.size(); ++i) {
    const auto& word = words[i];
    // A word without a text is one the command line alone does not settle. It could turn into an
    // option at run time, so it passes only where the table allows expansions, and without a table
    // it is reported. The check must come before the text is read below.
    if (!word) {
      if (table && table->expansions) continue;
      return i;
    }
    const std::string& w = *word;
    // From the first "--" on, words with a dash are operands: in "rm -- -x" the "-x" is a file
    // name. A second "--" is then an operand as well.
    if (w == "--" && !operands_only) {
      operands_only = true;
      continue;
    }
    // A lone "-" is an operand, by custom standard input or output. The length check also gives
    // known_option the character behind the dash that it relies on.
    const bool option = !operands_only && w.size() > 1 && w[0] == '-';
    if (!option) {
      // For programs such as make, an operand like "CC=x" sets a variable and can change what
      // runs, so it is reported. This holds after "--" too, since that only ends the options.
      if (table && table->no_assignments && w.find('=') != std::string::npos) return i;
      // Only the very first word can be such a cluster; a later "xvf" is a file name.
      if (table && table->old_style && i == from && !w.empty()) {
        auto values = old_style_cluster(*table, w);
        if (!values) return i;
        // Steps over the values: for "xzf a.tgz" this moves to a.tgz and the loop's own step moves
        // past it.
        i += *values;
      }
      // Other operands pass without a look at their text, with or without a table. That is why
      // "./build.sh fast" is covered by the program alone.
      continue;
    }
    // With no table nothing is known about the program's options, so the first dashed word is
    // reported, as in "./build.sh --release".
    if (!table) return i;
    auto takes = known_option(*table, w);
    if (!takes) return i;
    if (*takes > 0) {
      // An option whose value is missing, like a closing "head -n", is reported itself. The check
      // also keeps the access to the next word below in range.
      if (i + *takes >= words.size()) return i;
      // A value only the run can tell could be anything, an option of its own included.
      if (!words[i + 1] && !table->expansions) return i;
      // The value is skipped without being read as an option: in "grep -e --count" the second word
      // is the pattern, although it starts with dashes.
      i += *takes;
    }
  }
  return std::nullopt;
}

}  // namespace lumadrift::agent::permission
