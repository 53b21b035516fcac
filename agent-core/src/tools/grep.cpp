#include "agent-core/src/tools/grep.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <limits>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "agent-core/src/anchor_store.h"
#include "agent-core/src/path_policy.h"
#include "agent-core/src/tools/bounded_walk.h"
#include "agent-core/src/tools/glob.h"
#include "agent-core/src/tools/grep_literal.h"
#include "platform/base/debug_quote.h"
#include "platform/base/utf8.h"
#include "platform/log/logger.h"
#include "platform/runtime/worker_group.h"

namespace lumadrift::agent::tools {
namespace fs = std::filesystem;

const ArgSchema& GrepArgs::schema() {
  static const ArgField fields[] = {
      arg<&GrepArgs::pattern>("pattern"),
      arg<&GrepArgs::path>("path"),
      arg<&GrepArgs::glob>("glob"),
      arg<&GrepArgs::file_type>("file_type"),
      arg<&GrepArgs::case_insensitive>("case_insensitive", kArgDefault),
      arg<&GrepArgs::multiline>("multiline", kArgDefault),
      arg<&GrepArgs::context_lines>("context_lines"),
      arg<&GrepArgs::before_context>("before_context"),
      arg<&GrepArgs::after_context>("after_context"),
      arg<&GrepArgs::skip>("skip"),
      arg<&GrepArgs::head_limit>("head_limit"),
      arg<&GrepArgs::output_mode>("output_mode"),
      arg<&GrepArgs::line_numbers>("line_numbers"),
  };
  static const ArgSchema s{"GrepArgs", fields};
  return s;
}

namespace {

[[noreturn]] void fail(const std::string& message) { throw Error("Grep error: " + message); }

constexpr size_t kOutputCap = 50000;
constexpr uint64_t kLargeFile = 4 * 1024 * 1024;
constexpr size_t kAnchorFiles = 32;

struct SearchRun {
  std::vector<std::string> large_files;
  std::vector<fs::path> anchor_paths;
  std::string mode;
  uint64_t total_matches = 0;
  uint64_t limit = std::numeric_limits<uint64_t>::max();
  uint64_t per_file_cap = 20;
  uint64_t skip = 0;
  uint64_t files_matched = 0;
  uint64_t files_skipped = 0;
  bool line_numbers = true;
  bool limit_reached = false;
  bool output_capped = false;
  size_t before = 0;
  size_t after = 0;
  bool multiline = false;
};

// One matched line, or one matched block of lines in multi-line mode: [start, end) with the end
// after the last line's terminator.
struct Hit {
  size_t start;
  size_t end;
};

// Finds the matched lines of `text` in order; `on_hit` returns false to stop.
template <typename F>
void find_hits(const RE2& re, std::string_view text, bool multiline, F&& on_hit) {
  size_t pos = 0;
  const size_t size = text.size();
  while (pos <= size) {
    re2::StringPiece m;
    if (!re.Match(text, pos, size, RE2::UNANCHORED, &m, 1)) return;
    const size_t ms = static_cast<size_t>(m.data() - text.data());
    const size_t me = ms + m.size();
    if (ms == size && (size == 0 || text[size - 1] == '\n')) return;  // no line there
    const size_t line_start = ms == 0                                              ? 0
                              : text.rfind('\n', ms - 1) == std::string_view::npos ? 0
                                                                                   : text.rfind('\n', ms - 1) + 1;
    size_t line_end = text.find('\n', ms);
    if (line_end == std::string_view::npos) line_end = size;
    if (multiline) {
      size_t last = me > ms ? me - 1 : ms;
      if (last >= size) last = size == 0 ? 0 : size - 1;
      size_t block_end = text.find('\n', last);
      block_end = block_end == std::string_view::npos ? size : block_end + 1;
      if (block_end < line_end + 1 && line_end < size) block_end = line_end + 1;
      if (!on_hit(Hit{line_start, block_end})) return;
      pos = block_end;
      if (block_end == size) return;
      continue;
    }
    if (me > line_end) {
      // The match ran past the line; the line counts only if it matches on its own.
      if (!re.Match(text, line_start, line_end, RE2::UNANCHORED, nullptr, 0)) {
        pos = line_end + 1;
        continue;
      }
    }
    const size_t hit_end = line_end < size ? line_end + 1 : size;
    if (!on_hit(Hit{line_start, hit_end})) return;
    pos = line_end + 1;
  }
}

// Line starts of `text`, for numbering and context.
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {
    starts_.push_back(0);
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n' && i + 1 < text.size()) starts_.push_back(i + 1);
    }
    if (text.empty()) starts_.clear();
  }
  size_t count() const { return starts_.size(); }
  size_t index_of(size_t offset) const {
    return static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), offset) - starts_.begin()) - 1;
  }
  std::string_view line(size_t i) const {
    const size_t end = i + 1 < starts_.size() ? starts_[i + 1] : text_.size();
    return text_.substr(starts_[i], end - starts_[i]);
  }

 private:
  std::string_view text_;
  std::vector<size_t> starts_;
};

void append_line(std::string& out, std::string_view text) {
  out += utf8_or_replacement(text);
  if (out.empty() || out.back() != '\n') out += '\n';
}

struct FileResult {
  std::string text;
  uint64_t count = 0;
  bool capped = false;     // the per-file cap stopped it
  bool limit_hit = false;  // the total limit stopped it
};

// `budget` is how many matches the total limit still allows; the file's own count is checked against
// it, so the file's text does not depend on what other files found until the budget runs out.
void content_file(const RE2& re, std::string_view data, const std::string& display, const SearchRun& run,
                  uint64_t budget, FileResult& r, uint64_t line_base) {
  // Most files of a folder search do not match: look for a first hit before indexing lines.
  if (!re.Match(data, 0, data.size(), RE2::UNANCHORED, nullptr, 0)) return;
  const Lines lines(data);
  bool pending_break = false;
  bool has_matched = false;
  std::optional<size_t> last_printed;  // line index
  std::optional<size_t> last_match_end;
  bool stopped = false;
  const bool has_context = run.before > 0 || run.after > 0;  // breaks separate context groups only
  auto may_continue = [&] { return r.count < budget && r.count < run.per_file_cap; };
  auto context = [&](size_t i) {
    if (!may_continue()) {
      stopped = true;
      return false;
    }
    if (pending_break) {
      r.text += "--\n";
      pending_break = false;
    }
    if (run.line_numbers) {
      r.text += fmt::format("{}-{}-", display, line_base + i + 1);
    } else {
      r.text += display + "-";
    }
    append_line(r.text, lines.line(i));
    last_printed = i;
    return true;
  };
  auto flush_after = [&](size_t upto_exclusive) {
    if (!last_match_end || run.after == 0) return true;
    const size_t from = *last_printed + 1;
    const size_t to = std::min({*last_match_end + run.after, upto_exclusive == 0 ? 0 : upto_exclusive - 1,
                                lines.count() == 0 ? 0 : lines.count() - 1});
    for (size_t i = from; i <= to && i >= from; ++i) {
      if (!context(i)) return false;
    }
    return true;
  };
  find_hits(re, data, run.multiline, [&](const Hit& hit) {
    const size_t first = lines.index_of(hit.start);
    const size_t last = lines.index_of(hit.end - (hit.end > hit.start ? 1 : 0));
    if (!flush_after(first)) return false;
    if (r.count >= budget) {
      r.limit_hit = true;
      return false;
    }
    if (r.count >= run.per_file_cap) {
      r.capped = true;
      return false;
    }
    size_t b = first >= run.before ? first - run.before : 0;
    if (last_printed && b <= *last_printed) b = *last_printed + 1;
    if (has_context && has_matched && last_printed && b > *last_printed + 1) pending_break = true;
    for (size_t i = b; i < first; ++i) {
      if (!context(i)) return false;
    }
    ++r.count;
    if (pending_break) {
      r.text += "--\n";
      pending_break = false;
    }
    has_matched = true;
    const std::string_view body = data.substr(hit.start, hit.end - hit.start);
    if (run.line_numbers) {
      r.text += fmt::format("{}:{}:", display, line_base + first + 1);
    } else {
      r.text += display + ":";
    }
    append_line(r.text, body);
    last_printed = last;
    last_match_end = last;
    return true;
  });
  if (!stopped && !r.capped && !r.limit_hit) flush_after(lines.count());
}

// The compiled pattern with a literal that every match holds (empty when there is none to tell).
struct Matcher {
  const RE2& re;
  LiteralFinder literal;
};

// Searches one file on its own: the text it adds and its count, with at most `budget` matches.
// Touches no shared state, so files can be scanned on several threads at once.
// `line_base`: how many lines of the file come before `data` (a block of a streamed file).
FileResult scan_text(const Matcher& matcher, std::string_view data, const fs::path& path, const SearchRun& run,
                     uint64_t budget, uint64_t line_base = 0) {
  FileResult r;
  if (!matcher.literal.found_in(data)) return r;
  const RE2& re = matcher.re;
  const std::string display = utf8_or_replacement(path.native());
  if (run.mode == "count") {
    uint64_t n = 0;
    find_hits(re, data, run.multiline, [&](const Hit&) {
      ++n;
      return true;
    });
    if (n > 0) r.text = fmt::format("{}:{}\n", display, n);
    r.count = n;
  } else if (run.mode == "files_with_matches") {
    bool any = false;
    find_hits(re, data, run.multiline, [&](const Hit&) {
      any = true;
      return false;
    });
    if (any) {
      r.text = display + "\n";
      r.count = 1;
    }
  } else {
    content_file(re, data, display, run, budget, r, line_base);
  }
  return r;
}

FileResult scan_file(const Fs& files, const Matcher& matcher, const fs::path& path, const SearchRun& run,
                     uint64_t budget) {
  std::string data;
  try {
    data = files.read(path);
  } catch (const Error&) {
    return {};
  }
  return scan_text(matcher, data, path, run, budget);
}

// A single file past this size is searched a block of whole lines at a time when every match is
// one line and no context is asked for: the search holds one block, not the file.
constexpr size_t kStreamBlock = 8 * 1024 * 1024;

// The file searched block by block; nothing when it is small enough to read whole, or the search
// needs the whole text (multi-line matches, context lines).
std::optional<FileResult> scan_file_streamed(const Fs& files, const Matcher& matcher, const fs::path& path,
                                             const SearchRun& run, uint64_t budget) {
  if (run.multiline || run.before > 0 || run.after > 0) return std::nullopt;
  try {
    if (files.metadata(path).len <= kStreamBlock) return std::nullopt;
  } catch (const Error&) {
    return std::nullopt;
  }
  std::unique_ptr<std::istream> in;
  try {
    in = files.open(path);
  } catch (const Error&) {
    return FileResult{};
  }
  bool eof = false;
  std::string piece(1 << 16, '\0');
  const auto more = [&](std::string& block) {
    if (eof) return false;
    in->read(piece.data(), static_cast<std::streamsize>(piece.size()));
    const auto got = static_cast<size_t>(in->gcount());
    if (got == 0) {
      eof = true;
      return false;
    }
    block.append(piece.data(), got);
    return true;
  };
  FileResult total;
  SearchRun block_run = run;
  std::string block, carry;
  uint64_t line_base = 0;
  for (;;) {
    block = std::move(carry);
    carry.clear();
    while (block.size() < kStreamBlock && more(block)) {
    }
    // Whole lines only: the bytes after the last line feed wait for the next block.
    if (!eof) {
      size_t lf = block.rfind('\n');
      while (lf == std::string::npos) {
        const size_t searched = block.size();
        if (!more(block)) break;
        if (block.find('\n', searched) != std::string::npos) lf = block.rfind('\n');
      }
      if (lf != std::string::npos) {
        carry = block.substr(lf + 1);
        block.resize(lf + 1);
      }
    }
    block_run.per_file_cap = run.per_file_cap - std::min(run.per_file_cap, total.count);
    FileResult r = scan_text(matcher, block, path, block_run, budget - std::min(budget, total.count), line_base);
    total.count += r.count;
    if (run.mode != "count") total.text += r.text;
    if (r.capped || r.limit_hit) {
      total.capped = r.capped;
      total.limit_hit = r.limit_hit;
      break;
    }
    if (run.mode == "files_with_matches" && total.count > 0) break;
    line_base += static_cast<uint64_t>(std::count(block.begin(), block.end(), '\n'));
    if (eof && carry.empty()) break;
  }
  if (run.mode == "count" && total.count > 0) {
    total.text = fmt::format("{}:{}\n", utf8_or_replacement(path.native()), total.count);
  }
  return total;
}

// Adds one scanned file to the run, in the order the files are shown.
void add_file(const fs::path& path, FileResult r, SearchRun& run, std::string& output) {
  run.total_matches += r.count;
  if (r.limit_hit) run.limit_reached = true;
  if (r.count == 0) return;
  ++run.files_matched;
  if (run.files_matched <= run.skip) {
    ++run.files_skipped;
    return;
  }
  if (r.capped) {
    r.text += fmt::format(
        "[{} match(es) shown from this file; per-file cap {} reached — search this file directly for all matches]\n",
        r.count, run.per_file_cap);
  }
  if (run.mode == "content") run.anchor_paths.push_back(path);
  output += r.text;
  if (run.total_matches >= run.limit) run.limit_reached = true;
  if (output.size() > kOutputCap) run.output_capped = true;
}

void search_file(const Fs& files, const Matcher& re, const fs::path& path, SearchRun& run, std::string& output) {
  const uint64_t budget = run.limit - run.total_matches;
  std::optional<FileResult> streamed = scan_file_streamed(files, re, path, run, budget);
  add_file(path, streamed ? std::move(*streamed) : scan_file(files, re, path, run, budget), run, output);
}

// What a worker learned about one walked file before it is added.
struct Slot {
  enum class Kind : uint8_t { Refused, Large, Scanned };
  Kind kind = Kind::Scanned;
  FileResult result;
  std::exception_ptr error;
  std::atomic<bool> done{false};
};

// A folder search on several threads. Workers take the walked files in order and scan each with
// the whole limit as its budget; this thread adds the results in walk order. A file's text can
// only depend on the others' matches once the remaining budget is no larger than its own count;
// that one file is scanned again here with the true budget, so the result is the one-thread result.
// Workers run at most kWindow files ahead of the files added, so a search that stops early (limit,
// output cap, cancellation) wastes little.
class FolderSearch {
 public:
  using Refused = std::function<bool(const fs::path&)>;

  FolderSearch(const Fs& files, const Matcher& re, const std::vector<fs::path>& walked, Refused refused,
               const runtime::CancellationToken& cancel, const SearchRun& settings)
      : files_(files),
        re_(re),
        walked_(walked),
        refused_(std::move(refused)),
        cancel_(cancel),
        settings_(settings),
        slots_(walked.size()) {}

  void run(SearchRun& run, std::string& output) {
    runtime::WorkerGroup workers(worker_count(), [this] { work(); });
    // Runs before the group joins: workers waiting for the merge window are let go first.
    struct Stop {
      FolderSearch& search;
      ~Stop() { search.stop(); }
    } stop_at_end{*this};
    merge(run, output);
  }

 private:
  static constexpr size_t kWindow = 2048;
  static constexpr size_t kFilesPerWorker = 16;

  size_t worker_count() const {
    const size_t cores = std::max<size_t>(1, std::thread::hardware_concurrency());
    return std::min({cores - 1, size_t{7}, walked_.size() / kFilesPerWorker});
  }

  void stop() {
    stopped_.store(true);
    merged_.store(slots_.size());  // wakes a worker waiting for the window
    merged_.notify_all();
  }

  bool stopping() const { return stopped_.load(std::memory_order_relaxed) || cancel_.is_cancelled(); }

  void work() {
    for (;;) {
      if (stopping()) return;
      const size_t i = next_.fetch_add(1);
      if (i >= slots_.size()) return;
      for (size_t m = merged_.load(); i >= m + kWindow; m = merged_.load()) merged_.wait(m);
      if (stopping()) {
        mark_done(slots_[i]);  // the merging thread may be waiting for it; it stops on seeing the cancellation
        return;
      }
      prepare(i);
    }
  }

  void prepare(size_t i) {
    Slot& slot = slots_[i];
    try {
      const fs::path& p = walked_[i];
      if (refused_(p)) {
        slot.kind = Slot::Kind::Refused;
      } else {
        std::optional<std::string> data;
        bool readable = true;
        try {
          data = files_.read_at_most(p, kLargeFile);
        } catch (const Error&) {
          readable = false;  // nothing to show, as in a one-thread search
        }
        if (readable && !data) slot.kind = Slot::Kind::Large;
        if (readable && data) slot.result = scan_text(re_, *data, p, settings_, settings_.limit);
      }
    } catch (...) {
      slot.error = std::current_exception();
    }
    mark_done(slot);
  }

  static void mark_done(Slot& slot) {
    slot.done.store(true, std::memory_order_release);
    slot.done.notify_one();
  }

  void merge(SearchRun& run, std::string& output) {
    for (size_t i = 0; i < slots_.size(); ++i) {
      merged_.store(i);
      if (i % 64 == 0) merged_.notify_all();  // a worker may be waiting for the window to move
      Slot& slot = slots_[i];
      while (!slot.done.load(std::memory_order_acquire)) {
        // Help while the next file to add is still being scanned.
        const size_t mine = next_.fetch_add(1);
        if (mine < slots_.size()) {
          prepare(mine);
          continue;
        }
        slot.done.wait(false, std::memory_order_acquire);
      }
      if (cancel_.is_cancelled()) break;
      if (slot.kind == Slot::Kind::Refused) continue;
      if (run.total_matches >= run.limit) break;
      if (output.size() > kOutputCap) {
        run.output_capped = true;
        break;
      }
      if (slot.error) std::rethrow_exception(slot.error);
      const fs::path& p = walked_[i];
      if (slot.kind == Slot::Kind::Large) {
        run.large_files.push_back(utf8_or_replacement(p.native()));
      } else {
        const uint64_t budget = run.limit - run.total_matches;
        FileResult r = std::move(slot.result);
        if (r.count >= budget && run.mode != "count" && run.mode != "files_with_matches") {
          r = scan_file(files_, re_, p, run, budget);
        }
        add_file(p, std::move(r), run, output);
      }
    }
  }

  const Fs& files_;
  const Matcher& re_;
  const std::vector<fs::path>& walked_;
  const Refused refused_;
  const runtime::CancellationToken& cancel_;
  const SearchRun settings_;  // the workers' copy: this thread updates the run while they read

  std::vector<Slot> slots_;
  std::atomic<size_t> next_{0};
  std::atomic<size_t> merged_{0};  // the files before this one are added
  std::atomic<bool> stopped_{false};
};

size_t utf8_floor(std::string_view s, size_t cut) {
  while (cut > 0 && cut < s.size() && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

}  // namespace

GrepTool::GrepTool(std::optional<std::string> working_directory, std::optional<std::string> project_root)
    : working_directory_(std::move(working_directory)), project_root_(std::move(project_root)), fs_(StdFs::shared()) {}

std::string GrepTool::description() const {
  return "Search file contents using regular expressions. Returns matching lines with file paths and line numbers. "
         "Supports multiple output modes, file type filtering, multiline matching, and context lines. Built on the "
         "RE2 regular-expression engine for fast in-process searching.";
}

Json GrepTool::parameters() const {
  auto prop = [](const char* type, const std::string& description) {
    return Json{{"description", description}, {"type", type}};
  };
  Json mode = prop("string",
                   "Output mode: \"content\" shows matching lines with context (default), \"files_with_matches\" shows "
                   "only file paths containing matches, \"count\" shows match counts per file");
  mode["enum"] = {"content", "files_with_matches", "count"};
  return Json{
      {"type", "object"},
      {"required", {"pattern"}},
      {"properties",
       {{"after_context", prop("number", "Number of lines to show after each match (overrides context_lines)")},
        {"before_context", prop("number", "Number of lines to show before each match (overrides context_lines)")},
        {"case_insensitive", prop("boolean", "Enable case-insensitive search. Defaults to false.")},
        {"context_lines", prop("number", "Number of context lines to show before and after each match")},
        {"file_type",
         prop("string",
              "File type to search (e.g. \"rust\", \"js\", \"py\", \"ts\", \"go\", \"java\", \"cpp\"). More "
              "efficient than glob for standard file types.")},
        {"glob", prop("string", "Glob pattern to filter files (e.g. \"*.rs\", \"*.{ts,tsx}\")")},
        {"head_limit", prop("number", "Maximum total number of matches to return across all files")},
        {"line_numbers", prop("boolean", "Show line numbers in content output mode. Defaults to true.")},
        {"multiline", prop("boolean",
                           "Enable multiline matching where . matches newlines and patterns can span lines. Defaults "
                           "to false.")},
        {"output_mode", mode},
        {"path",
         prop("string", working_directory_
                            ? fmt::format("File or directory to search in (defaults to: {})", *working_directory_)
                            : std::string("File or directory to search in (defaults to home directory)"))},
        {"pattern", prop("string",
                         "Regular expression pattern to search for. The pattern uses RE2 regular-expression syntax, "
                         "not grep syntax. Literal braces need escaping.")},
        {"skip", prop("number",
                      "Skip the first N matching files (file-based pagination). Use the skip value from the previous "
                      "result's footer to fetch the next page.")}}}};
}

std::string run_search(const Fs& files, const GrepArgs& args, const std::string& search_path,
                       const runtime::CancellationToken& cancel) {
  RE2::Options options;
  options.set_log_errors(false);
  options.set_case_sensitive(!args.case_insensitive);
  options.set_max_mem(int64_t{1} << 30);
  options.set_dot_nl(args.multiline);
  const RE2 re("(?m)" + args.pattern, options);
  if (!re.ok()) fail(fmt::format("Invalid regex pattern: {}", re.error()));
  const Matcher matcher{re, LiteralFinder(args.case_insensitive ? std::string() : required_literal(args.pattern))};

  SearchRun run;
  run.mode = args.output_mode.value_or("content");
  run.limit = args.head_limit.value_or(std::numeric_limits<uint64_t>::max());
  run.skip = args.skip.value_or(0);
  run.line_numbers = args.line_numbers.value_or(true);
  run.before = static_cast<size_t>(args.before_context.value_or(args.context_lines.value_or(0)));
  run.after = static_cast<size_t>(args.after_context.value_or(args.context_lines.value_or(0)));
  run.multiline = args.multiline;
  std::string output;

  FsMetadata meta;
  try {
    meta = files.metadata(search_path);
  } catch (const Error&) {
    fail(fmt::format("Path not found: {}", search_path));
  }
  if (meta.is_file) {
    run.per_file_cap = args.head_limit.value_or(200);
    search_file(files, matcher, search_path, run, output);
  } else {
    run.per_file_cap = args.head_limit.value_or(20);
    WalkFilters filters;
    if (args.glob) filters.globs = {*args.glob};
    if (args.file_type) filters.types = {*args.file_type};
    filters.cancel = cancel;
    std::vector<fs::path> walked;
    try {
      walked = files.walk(search_path, filters);
    } catch (const Error& e) {
      fail(fmt::format("Failed to walk search path: {}", e.message()));
    }
    const path_policy::ReadClassifier classifier;
    std::optional<fs::path> canonical;
    try {
      canonical = files.canonicalize(search_path);
    } catch (const Error&) {
    }
    const fs::path base(search_path);
    FolderSearch search(
        files, matcher, walked,
        [&](const fs::path& p) {
          const fs::path below = below_folder(p, base);
          return classifier.classify_lexical(canonical && !below.empty() ? *canonical / below : p).has_value();
        },
        cancel, run);
    search.run(run, output);
  }

  for (size_t i = 0; i < run.anchor_paths.size() && i < kAnchorFiles; ++i) {
    try {
      const auto& p = run.anchor_paths[i];
      const auto m = files.metadata(p);
      if (!m.is_file || m.len > kLargeFile) continue;
      const std::string bytes = files.read(p);
      if (utf8_or_replacement(bytes) != bytes) continue;
      anchor_store::record_anchor(p, bytes);
    } catch (const Error&) {
    }
  }

  const uint64_t shown = run.files_matched - run.files_skipped;
  if (output.empty()) {
    if (run.files_skipped > 0) {
      return fmt::format(
          "No matches found after skipping {} matching file(s) (skip={}). All matching files were skipped; use "
          "skip=0 to start from the beginning.",
          run.files_skipped, run.skip);
    }
    return "No matches found.";
  }
  std::vector<std::string> notes;
  if (run.limit_reached) {
    const uint64_t doubled = run.total_matches > std::numeric_limits<uint64_t>::max() / 2
                                 ? std::numeric_limits<uint64_t>::max()
                                 : std::max<uint64_t>(1, run.total_matches * 2);
    notes.push_back(
        fmt::format("[match limit reached at {} match(es) — more may exist. Use head_limit={} to see more, or narrow "
                    "path/glob/file_type.]",
                    run.total_matches, doubled));
  }
  if (output.size() > kOutputCap) {
    output.resize(utf8_floor(output, kOutputCap));
    notes.push_back(fmt::format(
        "[output truncated at {} chars — narrow the pattern/path, or page with skip/head_limit.]", kOutputCap));
  }
  if (run.files_skipped > 0) {
    notes.push_back(fmt::format(
        "[{} matching file(s) skipped by skip={}; showing files {}-{} of {}. Use skip={} for the next page.]",
        run.files_skipped, run.skip, run.skip + 1, run.skip + shown, run.files_matched, run.skip + shown));
  } else if (run.files_matched > 0 && (run.limit_reached || run.output_capped)) {
    notes.push_back(fmt::format("[showing files 1-{} of {}+. Use skip={} for the next page.]", shown, run.files_matched,
                                run.skip + shown));
  }
  if (!run.large_files.empty()) {
    std::string note = fmt::format("[skipped {} file(s) larger than {} MiB: ", run.large_files.size(), 4);
    for (size_t i = 0; i < run.large_files.size() && i < 5; ++i) {
      if (i > 0) note += ", ";
      note += run.large_files[i];
    }
    if (run.large_files.size() > 5) note += fmt::format(", +{} more", run.large_files.size() - 5);
    note += " — read them directly if needed.]";
    notes.push_back(std::move(note));
  }
  if (!notes.empty()) {
    output += "\n\n";
    for (size_t i = 0; i < notes.size(); ++i) {
      if (i > 0) output += '\n';
      output += notes[i];
    }
  }
  LD_LOG_INFO("🔧 [tool-result] grep: {} matches across {} files, {} chars", run.total_matches, shown, output.size());
  return output;
}

std::string GrepTool::run(GrepArgs args, const runtime::CancellationToken& cancel) {
  LD_LOG_INFO("🔧 [tool-call] grep: pattern={} path={} glob={} type={} mode={}", debug_quote(args.pattern),
              args.path ? debug_quote(*args.path) : "None", args.glob ? debug_quote(*args.glob) : "None",
              args.file_type ? debug_quote(*args.file_type) : "None",
              args.output_mode ? debug_quote(*args.output_mode) : "None");
  const std::string given = args.path ? *args.path : default_search_folder(working_directory_);
  if (auto refusal = path_policy::check_read(given)) fail(*refusal);
  // Judged and searched in one resolved form: the walk starts where the check looked.
  const std::string search_path = path_policy::resolve_physical(given).native();
  if (auto refusal = path_policy::check_read(search_path)) fail(*refusal);
  return run_bounded_walk(
      [files = fs_, args, search_path](const runtime::CancellationToken& search_cancel) {
        return run_search(*files, args, search_path, search_cancel);
      },
      time_limit_, cancel,
      {"Grep error: ", "Search task failed",
       fmt::format("Search timed out after {}s (search scope may be too large)", time_limit_.count() / 1000)});
}

}  // namespace lumadrift::agent::tools
