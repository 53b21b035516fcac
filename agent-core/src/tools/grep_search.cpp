#include "agent-core/src/tools/grep_search.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <limits>
#include <optional>
#include <thread>

#include <sched.h>
#include <string.h>

#include <fmt/format.h>
#include <re2/re2.h>

#include "agent-core/src/policy/path_policy.h"
#include "agent-core/src/tools/glob.h"
#include "agent-core/src/tools/grep.h"
#include "agent-core/src/tools/grep_literal.h"
#include "agent-core/src/tools/grep_report.h"
#include "agent-core/src/tools/grep_walked_files.h"
#include "platform/base/utf8.h"
#include "platform/runtime/worker_group.h"

namespace lumadrift::agent::tools {
namespace fs = std::filesystem;

using grep::add_file;
using grep::fail;
using grep::FileResult;
using grep::kLargeFile;
using grep::kOutputCap;
using grep::record_anchors;
using grep::report;
using grep::SearchRun;
using grep::Slot;
using grep::WalkedFiles;

namespace {

// One matched line, or one matched block of lines in multi-line mode: [start, end) with the end
// after the last line's terminator.
struct Hit {
  size_t start;
  size_t end;
};

// Finds the matched lines of `text` in order; `on_hit` returns false to stop.
template <typename F>
void find_hits(const RE2& re, std::string_view text, bool multiline, F&& on_hit, size_t from = 0) {
  size_t pos = from;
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

// The "content" output of one file, fed the file's text in one piece or in windows of whole lines.
// What carries from one window to the next (the last line printed, the after-context still owed,
// the pending group break, the count) is what makes a streamed file print what its whole text would.
// `budget` is how many matches the total limit still allows; the file's own count is checked against
// it, so the file's text does not depend on what other files found until the budget runs out.
class ContentScan {
 public:
  ContentScan(const std::string& display, const SearchRun& run, uint64_t budget, FileResult& r)
      : display_(display), run_(run), budget_(budget), r_(r) {}

  // `window` holds whole lines, the first of them line `first_line` of the file (counted from 0); the
  // lines before offset `from` are there only as before-context. Matches are taken when their line
  // starts before `accept_before`. Returns where the next window's search starts (an offset of this
  // window), or nothing once the file needs no more windows.
  std::optional<size_t> feed(const RE2& re, std::string_view window, uint64_t first_line, uint64_t first_whole_line,
                             size_t from, size_t accept_before, bool may_match) {
    const Lines lines(window);
    lines_ = &lines;
    window_ = window;
    first_line_ = first_line;
    first_whole_line_ = first_whole_line;
    size_t last_hit_end = from;
    if (may_match) {
      find_hits(
          re, window, run_.multiline,
          [&](const Hit& hit) {
            if (hit.start >= accept_before) return false;
            last_hit_end = hit.end;
            return on_hit(hit);
          },
          from);
    }
    lines_ = nullptr;
    if (over()) return std::nullopt;
    const size_t resume = std::max(accept_before, last_hit_end);
    // After-context only up to where the search goes on: a line past it may still turn out a match.
    const uint64_t upto = first_line + (resume >= window.size() ? lines.count() : lines.index_of(resume));
    lines_ = &lines;
    flush_after(upto);
    lines_ = nullptr;
    if (over()) return std::nullopt;
    return resume;
  }

 private:
  bool over() const { return stopped_ || r_.capped || r_.limit_hit; }
  bool may_continue() const { return r_.count < budget_ && r_.count < run_.per_file_cap; }

  // Past the output cap nothing more of the file's text can be shown (the output is cut there), so
  // it is no longer kept: a match on a line of gigabytes holds the cap, not the line.
  bool full() const { return r_.text.size() > kOutputCap; }

  void put_line(std::string_view text) {
    if (full()) return;
    // A few bytes more than the cap needs, so that a character cut here lies past the cut.
    append_line(r_.text, text.substr(0, kOutputCap + 1 - r_.text.size() + 8));
  }

  void prefix(char mark, uint64_t line) {
    if (full()) return;
    if (run_.line_numbers) {
      r_.text += fmt::format("{}{}{}{}", display_, mark, line + 1, mark);
    } else {
      r_.text += display_;
      r_.text += mark;
    }
  }

  // One context line (a file line number); a line no longer held (before-context reaching back past
  // what a streamed window keeps) is left out.
  bool context(uint64_t i) {
    if (!may_continue()) {
      stopped_ = true;
      return false;
    }
    if (i < first_whole_line_) return true;
    if (pending_break_) {
      if (!full()) r_.text += "--\n";
      pending_break_ = false;
    }
    prefix('-', i);
    put_line(lines_->line(static_cast<size_t>(i - first_line_)));
    last_printed_ = i;
    return true;
  }

  bool flush_after(uint64_t upto_exclusive) {
    if (!last_match_end_ || run_.after == 0 || lines_->count() == 0) return true;
    const uint64_t from = *last_printed_ + 1;
    const uint64_t held_end = first_line_ + lines_->count() - 1;
    const uint64_t to =
        std::min({*last_match_end_ + run_.after, upto_exclusive == 0 ? 0 : upto_exclusive - 1, held_end});
    for (uint64_t i = from; i <= to && i >= from; ++i) {
      if (!context(i)) return false;
    }
    return true;
  }

  bool on_hit(const Hit& hit) {
    const uint64_t first = first_line_ + lines_->index_of(hit.start);
    const uint64_t last = first_line_ + lines_->index_of(hit.end - (hit.end > hit.start ? 1 : 0));
    if (!flush_after(first)) return false;
    if (r_.count >= budget_) {
      r_.limit_hit = true;
      return false;
    }
    if (r_.count >= run_.per_file_cap) {
      r_.capped = true;
      return false;
    }
    const bool has_context = run_.before > 0 || run_.after > 0;  // breaks separate context groups only
    uint64_t b = first >= run_.before ? first - run_.before : 0;
    if (last_printed_ && b <= *last_printed_) b = *last_printed_ + 1;
    if (has_context && has_matched_ && last_printed_ && b > *last_printed_ + 1) pending_break_ = true;
    for (uint64_t i = b; i < first; ++i) {
      if (!context(i)) return false;
    }
    ++r_.count;
    if (pending_break_) {
      if (!full()) r_.text += "--\n";
      pending_break_ = false;
    }
    has_matched_ = true;
    prefix(':', first);
    put_line(window_.substr(hit.start, hit.end - hit.start));
    last_printed_ = last;
    last_match_end_ = last;
    return true;
  }

  const std::string& display_;
  const SearchRun& run_;
  const uint64_t budget_;
  FileResult& r_;
  const Lines* lines_ = nullptr;
  std::string_view window_;
  uint64_t first_line_ = 0;
  uint64_t first_whole_line_ = 0;
  bool pending_break_ = false;
  bool has_matched_ = false;
  bool stopped_ = false;
  std::optional<uint64_t> last_printed_;
  std::optional<uint64_t> last_match_end_;
};

// The compiled pattern with a literal that every match holds (empty when there is none to tell).
struct Matcher {
  const RE2& re;
  LiteralFinder literal;
};

// Searches one file on its own: the text it adds and its count, with at most `budget` matches.
// Touches no shared state, so files can be scanned on several threads at once.
FileResult scan_text(const Matcher& matcher, std::string_view data, const fs::path& path, const SearchRun& run,
                     uint64_t budget) {
  FileResult r;
  if (!matcher.literal.found_in(data)) return r;
  const RE2& re = matcher.re;
  // Most files of a folder search do not match: their names are never shown, nor their lines indexed.
  const auto display = [&] { return utf8_or_replacement(path.native()); };
  if (run.mode == "count") {
    uint64_t n = 0;
    find_hits(re, data, run.multiline, [&](const Hit&) {
      ++n;
      return true;
    });
    if (n > 0) r.text = fmt::format("{}:{}\n", display(), n);
    r.count = n;
  } else if (run.mode == "files_with_matches") {
    bool any = false;
    find_hits(re, data, run.multiline, [&](const Hit&) {
      any = true;
      return false;
    });
    if (any) {
      r.text = display() + "\n";
      r.count = 1;
    }
  } else if (re.Match(data, 0, data.size(), RE2::UNANCHORED, nullptr, 0)) {
    ContentScan(display(), run, budget, r).feed(re, data, 0, 0, 0, data.size(), true);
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

// The file read in windows of whole lines. Each window holds up to `block` bytes not yet searched,
// after the lines kept from the window before (before-context, and one line at least so that a window
// never looks like the start of the file). Where a match may span lines, matches are taken only when
// they start `span` bytes or more before the window's end (unless the file ends there); the rest is
// searched again in the next window. A window grows past `block` only to end on a line feed, up to
// twice `block`; a longer line is cut there.
class WindowReader {
 public:
  WindowReader(std::istream& in, const GrepStreaming& limits) : in_(in), limits_(limits) {}

  // Reads the next window; false when the file has nothing left to search.
  bool next() {
    if (done_) return false;
    const size_t wanted = from_ + limits_.block;
    while (text_.size() < wanted && read_piece()) {
    }
    // Whole lines only: the bytes after the last line feed wait for the next window. Only the bytes
    // each piece adds are searched for one, so a window of one long line costs its length once.
    size_t lf = text_.rfind('\n');
    while ((lf == std::string::npos || lf < from_) && text_.size() < from_ + 2 * limits_.block) {
      const size_t before = text_.size();
      if (!read_piece()) break;
      if (const void* at = ::memrchr(text_.data() + before, '\n', text_.size() - before))
        lf = static_cast<size_t>(static_cast<const char*>(at) - text_.data());
    }
    if (!eof_ && lf != std::string::npos && lf >= from_) {
      pending_ = text_.substr(lf + 1);
      text_.resize(lf + 1);
    }
    at_end_ = eof_ && pending_.empty();
    if (limits_.peak_bytes != nullptr) *limits_.peak_bytes = std::max(*limits_.peak_bytes, text_.capacity());
    done_ = at_end_;
    return from_ < text_.size() || at_end_;
  }

  std::string_view text() const { return text_; }
  size_t from() const { return from_; }
  uint64_t first_line() const { return first_line_; }
  // The first line held whole (the window's first line can be the end of a longer one).
  uint64_t first_whole_line() const { return first_line_ + (starts_mid_line_ ? 1 : 0); }
  bool at_end() const { return at_end_; }

  // Where matches must start in this window.
  size_t accept_before(bool multiline) const {
    if (!multiline || at_end_ || text_.size() <= from_ + limits_.span) return text_.size();
    const size_t lf = text_.rfind('\n', text_.size() - limits_.span - 1);
    return lf == std::string::npos || lf + 1 <= from_ ? text_.size() : lf + 1;
  }

  // Drops what the next window does not need: the text before `resume`, except `keep_lines` lines
  // (at least one) before it, of at most `context_bytes`.
  void advance(size_t resume, size_t keep_lines) {
    size_t keep_from = resume;
    for (size_t n = 0; n < std::max<size_t>(keep_lines, 1) && keep_from > 0; ++n) {
      const size_t lf = keep_from >= 2 ? text_.rfind('\n', keep_from - 2) : std::string::npos;
      const size_t start = lf == std::string::npos ? 0 : lf + 1;
      if (resume - start > limits_.context_bytes) break;
      keep_from = start;
    }
    if (keep_from == resume && resume > 0) keep_from = resume - 1;  // one byte, so no window reads as the file's start
    starts_mid_line_ = keep_from > 0 && text_[keep_from - 1] != '\n';
    first_line_ +=
        static_cast<uint64_t>(std::count(text_.begin(), text_.begin() + static_cast<std::ptrdiff_t>(keep_from), '\n'));
    text_.erase(0, keep_from);
    from_ = resume - keep_from;
    text_ += pending_;
    pending_.clear();
    done_ = false;
  }

 private:
  bool read_piece() {
    if (eof_) return false;
    piece_.resize(std::min<size_t>(1 << 16, limits_.block));
    in_.read(piece_.data(), static_cast<std::streamsize>(piece_.size()));
    const auto got = static_cast<size_t>(in_.gcount());
    if (got == 0) {
      eof_ = true;
      return false;
    }
    text_.append(piece_.data(), got);
    return true;
  }

  std::istream& in_;
  const GrepStreaming& limits_;
  std::string text_;
  std::string pending_;
  std::string piece_;
  size_t from_ = 0;
  uint64_t first_line_ = 0;
  bool eof_ = false;
  bool at_end_ = false;
  bool done_ = false;
  bool starts_mid_line_ = false;
};

// The file searched window by window; nothing when it is small enough to read whole.
std::optional<FileResult> scan_file_streamed(const Fs& files, const Matcher& matcher, const fs::path& path,
                                             const SearchRun& run, uint64_t budget, const GrepStreaming& limits) {
  try {
    if (files.metadata(path).len <= limits.threshold) return std::nullopt;
  } catch (const Error&) {
    return std::nullopt;
  }
  std::unique_ptr<std::istream> in;
  try {
    in = files.open(path);
  } catch (const Error&) {
    return FileResult{};
  }
  const RE2& re = matcher.re;
  const std::string display = utf8_or_replacement(path.native());
  FileResult total;
  ContentScan content(display, run, budget, total);
  WindowReader reader(*in, limits);
  while (reader.next()) {
    const std::string_view text = reader.text();
    const size_t accept = reader.accept_before(run.multiline);
    const bool may_match = matcher.literal.found_in(text.substr(reader.from()));
    size_t resume = accept;
    if (run.mode == "content") {
      const auto next =
          content.feed(re, text, reader.first_line(), reader.first_whole_line(), reader.from(), accept, may_match);
      if (!next) break;
      resume = *next;
    } else if (may_match) {
      bool stop = false;
      find_hits(
          re, text, run.multiline,
          [&](const Hit& hit) {
            if (hit.start >= accept) return false;
            resume = std::max(resume, hit.end);
            ++total.count;
            stop = run.mode == "files_with_matches";
            return !stop;
          },
          reader.from());
      if (stop) break;
    }
    if (reader.at_end()) break;
    reader.advance(resume, run.mode == "content" ? run.before : 0);
  }
  if (run.mode == "count" && total.count > 0) total.text = fmt::format("{}:{}\n", display, total.count);
  if (run.mode == "files_with_matches" && total.count > 0) total.text = display + "\n";
  return total;
}

void search_file(const Fs& files, const Matcher& re, const fs::path& path, SearchRun& run, std::string& output,
                 const GrepStreaming& limits) {
  const uint64_t budget = run.limit - run.total_matches;
  std::optional<FileResult> streamed = scan_file_streamed(files, re, path, run, budget, limits);
  add_file(path, streamed ? std::move(*streamed) : scan_file(files, re, path, run, budget), run, output);
}

// The cores this process may run on (fewer than the machine's when it is pinned to some), at least one:
// more workers than that only take turns.
size_t usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<size_t>(CPU_COUNT(&set));
  return std::max<size_t>(1, std::thread::hardware_concurrency());
}

// A folder search on several threads. This thread walks and publishes the files in batches;
// workers take them in walk order and scan each with the whole limit as its budget, and this
// thread adds the results in walk order (what is ready after each batch while walking, then the
// rest, scanning too instead of waiting). A file's text can only depend on the others' matches
// once the remaining budget is no larger than its own count; that one file is scanned again here
// with the true budget, so the result is the one-thread result. Workers run at most kWindow files
// ahead of the files added, so a search that stops early (limit, output cap, cancellation) wastes
// little; the walk stops with it.
class FolderSearch {
 public:
  using Refused = std::function<bool(const fs::path&)>;

  FolderSearch(const Fs& files, const Matcher& re, Refused refused, const runtime::CancellationToken& cancel,
               const SearchRun& settings)
      : files_(files), re_(re), refused_(std::move(refused)), cancel_(cancel), settings_(settings) {}

  // Walks `root` and adds what its files hold; a failed walk throws the walk's error as WalkFailed.
  void run(const fs::path& root, const WalkFilters& filters, SearchRun& run, std::string& output) {
    // Declared before the guard, so their workers are joined after it lets them go.
    std::vector<std::unique_ptr<runtime::WorkerGroup>> workers;
    struct Stop {
      FolderSearch& search;
      ~Stop() { search.stop(); }
    } stop_at_end{*this};
    const size_t most_workers = usable_cores() - 1;
    std::exception_ptr merge_error;
    bool ended = false;  // the merge stopped the search while walking
    try {
      files_.walk_each(root, filters, [&](fs::path p) {
        walked_.push(std::move(p));
        const size_t n = walked_.count();
        if (n % kBatch != 0) return true;
        publish(n, false);
        // A worker per kFilesPerWorker files walked, so a small folder starts few threads.
        while (workers.size() < std::min(most_workers, n / kFilesPerWorker))
          workers.push_back(std::make_unique<runtime::WorkerGroup>(1, [this] { work(); }));
        try {
          ended = !merge_ready(n, run, output);
        } catch (...) {
          merge_error = std::current_exception();
          ended = true;
        }
        return !ended;
      });
    } catch (const Error& e) {
      if (merge_error) std::rethrow_exception(merge_error);
      throw WalkFailed(e.message());
    }
    if (merge_error) std::rethrow_exception(merge_error);
    const size_t total = walked_.count();
    publish(total, true);
    if (!ended) merge_rest(total, run, output);
  }

  class WalkFailed : public Error {
   public:
    using Error::Error;
  };

 private:
  static constexpr size_t kWindow = 8192;
  static constexpr size_t kBatch = 64;
  static constexpr size_t kFilesPerWorker = 16;
  static constexpr uint64_t kWalkEnded = uint64_t{1} << 63;

  // Makes the first `count` files visible to the workers, waking any that wait for files.
  void publish(size_t count, bool walk_ended) {
    published_.store(count | (walk_ended ? kWalkEnded : 0));
    if (waiting_.load() > 0) published_.notify_all();
  }

  // Waits until file `i` is published; false when the walk ended before it or the search stops.
  bool wait_published(size_t i) {
    for (;;) {
      const uint64_t state = published_.load();
      if (i < (state & ~kWalkEnded)) return true;
      if ((state & kWalkEnded) != 0) return false;
      waiting_.fetch_add(1);
      // Seen again after counting this waiter, so a publication in between is not slept through.
      if (published_.load() == state) published_.wait(state);
      waiting_.fetch_sub(1);
    }
  }

  void stop() {
    stopped_.store(true);
    merged_.store(kAllMerged);  // wakes a worker waiting for the window
    merged_.notify_all();
    published_.fetch_or(kWalkEnded);  // and one waiting for files
    published_.notify_all();
  }

  bool stopping() const { return stopped_.load(std::memory_order_relaxed) || cancel_.is_cancelled(); }

  void work() {
    std::string buffer;  // reused from file to file
    for (;;) {
      if (stopping()) return;
      const size_t i = next_.fetch_add(1);
      if (!wait_published(i)) return;
      for (size_t m = merged_.load(); i >= m + kWindow; m = merged_.load()) merged_.wait(m);
      if (stopping()) {
        mark_done(walked_[i].slot);  // the merging thread may be waiting for it; it stops on seeing the cancellation
        return;
      }
      prepare(i, buffer);
    }
  }

  void prepare(size_t i, std::string& buffer) {
    WalkedFiles::Entry& entry = walked_[i];
    Slot& slot = entry.slot;
    try {
      const fs::path& p = entry.path;
      if (refused_(p)) {
        slot.kind = Slot::Kind::Refused;
      } else {
        std::optional<std::string_view> data;
        bool readable = true;
        try {
          data = files_.read_into(p, kLargeFile, buffer);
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

  // Adds file `i`, scanned; false when the search ends before it.
  bool add(size_t i, SearchRun& run, std::string& output) {
    if (cancel_.is_cancelled()) return false;
    WalkedFiles::Entry& entry = walked_[i];
    Slot& slot = entry.slot;
    if (slot.kind == Slot::Kind::Refused) return true;
    if (run.total_matches >= run.limit) return false;
    if (output.size() > kOutputCap) {
      run.output_capped = true;
      return false;
    }
    if (slot.error) std::rethrow_exception(slot.error);
    const fs::path& p = entry.path;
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
    return true;
  }

  // While walking: adds the files already scanned, in order, without waiting for the next one.
  bool merge_ready(size_t published, SearchRun& run, std::string& output) {
    while (merging_ < published && walked_[merging_].slot.done.load(std::memory_order_acquire)) {
      if (!add(merging_, run, output)) return false;
      move_window(++merging_);
    }
    return true;
  }

  // After the walk: the files left, scanning the next one here while it is not ready.
  void merge_rest(size_t total, SearchRun& run, std::string& output) {
    for (; merging_ < total; move_window(++merging_)) {
      Slot& slot = walked_[merging_].slot;
      while (!slot.done.load(std::memory_order_acquire)) {
        const size_t mine = next_.fetch_add(1);
        if (mine < total) {
          prepare(mine, buffer_);
          continue;
        }
        slot.done.wait(false, std::memory_order_acquire);
      }
      if (!add(merging_, run, output)) return;
    }
  }

  void move_window(size_t merged) {
    merged_.store(merged);
    if (merged % 64 == 0) merged_.notify_all();  // a worker may be waiting for the window to move
  }

  static constexpr size_t kAllMerged = std::numeric_limits<size_t>::max() / 2;

  const Fs& files_;
  const Matcher& re_;
  const Refused refused_;
  const runtime::CancellationToken& cancel_;
  const SearchRun settings_;  // the workers' copy: this thread updates the run while they read

  WalkedFiles walked_;
  std::string buffer_;  // this thread's read buffer
  size_t merging_ = 0;  // the next file this thread adds
  std::atomic<size_t> next_{0};
  std::atomic<size_t> merged_{0};  // the files before this one are added
  std::atomic<uint64_t> published_{0};
  std::atomic<size_t> waiting_{0};
  std::atomic<bool> stopped_{false};
};

}  // namespace

std::string run_search(const Fs& files, const GrepArgs& args, const std::string& search_path,
                       const runtime::CancellationToken& cancel, const GrepStreaming& streaming) {
  RE2::Options options;
  options.set_log_errors(false);
  options.set_case_sensitive(!args.case_insensitive);
  options.set_max_mem(int64_t{1} << 30);
  options.set_dot_nl(args.multiline);
  const RE2 re("(?m)" + args.pattern, options);
  if (!re.ok()) fail(fmt::format("Invalid regex pattern: {}", re.error()));
  const Matcher matcher{re, LiteralFinder(required_literal(args.pattern), args.case_insensitive)};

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
    search_file(files, matcher, search_path, run, output, streaming);
  } else {
    run.per_file_cap = args.head_limit.value_or(20);
    WalkFilters filters;
    if (args.glob) filters.globs = {*args.glob};
    if (args.file_type) filters.types = {*args.file_type};
    filters.cancel = cancel;
    const path_policy::ReadClassifier classifier;
    std::optional<fs::path> canonical;
    try {
      canonical = files.canonicalize(search_path);
    } catch (const Error&) {
    }
    const fs::path base(search_path);
    // The tool searches the resolved form, so the walked paths are usually their canonical forms
    // already; only a folder named otherwise needs each path rebuilt below its canonical form.
    const bool base_private = classifier.walk_base_private(canonical ? *canonical : base);
    const bool walked_canonical =
        canonical && (canonical->native() == base.native() || canonical->native() + "/" == base.native());
    FolderSearch search(
        files, matcher,
        [&](const fs::path& p) {
          if (walked_canonical) return classifier.walk_skips(p, base_private);
          const fs::path below = below_folder(p, base);
          return classifier.walk_skips(canonical && !below.empty() ? *canonical / below : p, base_private);
        },
        cancel, run);
    try {
      search.run(base, filters, run, output);
    } catch (const FolderSearch::WalkFailed& e) {
      fail(fmt::format("Failed to walk search path: {}", e.message()));
    }
  }

  record_anchors(files, run);
  return report(run, std::move(output));
}

}  // namespace lumadrift::agent::tools
