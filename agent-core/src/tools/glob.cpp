/*
 * Turns one glob call into the text the agent reads. GlobTool::run picks the folder, puts it
 * through the read policy and hands run_glob to a walk with a time limit. run_glob walks first,
 * then lets several threads filter and date the walked paths, and finally sorts, cuts and prints
 * them on its own thread. The threads share the walked list, a chunk counter and one result slot
 * per path. Failures inside run_glob leave as an Error.
 */
#include "agent-core/src/tools/glob.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agent-core/src/files/bounded_walk.h"
#include "agent-core/src/policy/path_policy.h"
#include "platform/base/debug_quote.h"
#include "platform/base/utf8.h"
#include "platform/log/logger.h"
#include "platform/runtime/worker_group.h"

namespace lumadrift::agent::tools {
namespace fs = std::filesystem;

// Both tables are function-local statics: they are built on the first call and the returned
// reference stays valid after it.
const ArgSchema& GlobArgs::schema() {
  static const ArgField fields[] = {
      arg<&GlobArgs::pattern>(
          "pattern",
          "Glob pattern to match files (e.g. \"**/*.rs\", \"src/**/*.tsx\", \"*.json\", \"*.config.{js,ts}\")"),
      // The description names the folder the search starts from (parameters()).
      arg<&GlobArgs::path>("path"),
  };
  static const ArgSchema s{"GlobArgs", fields};
  return s;
}

namespace {
[[noreturn]] void fail(const std::string& message) { throw Error("Glob error: " + message); }
// Limits the lines printed, not the walk or the reported count.
constexpr size_t kCap = 1000;
// Paths a thread claims at a time. It also decides when helpers pay off: below 1024 paths none is
// started.
constexpr size_t kChunk = 1024;
// Helpers work beside the calling thread, so at most eight threads examine files.
constexpr size_t kMaxHelpers = 7;

// What survives the filter for one path: the printed text and the sort key.
struct Found {
  std::string display;
  std::chrono::system_clock::time_point modified;
};
}  // namespace

std::string default_search_folder(const std::optional<std::string>& working_directory) {
  if (working_directory) return *working_directory;
  if (auto home = path_policy::home_dir()) return utf8_or_replacement(home->native());
  return ".";
}

GlobTool::GlobTool(std::optional<std::string> working_directory, std::optional<std::string> project_root)
    : working_directory_(std::move(working_directory)), project_root_(std::move(project_root)), fs_(StdFs::shared()) {}

std::string GlobTool::description() const {
  return "Find files matching a glob pattern. Returns a list of matching file paths sorted by modification time (most "
         "recent first). Use this to discover files by name patterns, find source files, configuration files, or any "
         "files in a directory tree. Supports recursive patterns like **/*.rs. Respects .gitignore rules "
         "automatically.";
}

Json GlobTool::parameters() const {
  const std::string path_description =
      working_directory_ ? fmt::format("Root directory to search from (defaults to: {})", *working_directory_)
                         : "Root directory to search from (defaults to home directory)";
  return tool_parameters(GlobArgs::schema(), {{"path", path_description}});
}

std::string run_glob(const Fs& files, const std::string& pattern, const std::string& folder,
                     const runtime::CancellationToken& cancel) {
  // Tested before the walk so that a missing folder gets its own message instead of a walk
  // failure.
  if (!files.exists(folder)) fail(fmt::format("Directory not found: {}", folder));
  WalkFilters filters;
  filters.max_depth = 20;
  filters.limit = 100000;
  filters.globs = {pattern};
  filters.cancel = cancel;
  std::vector<fs::path> walked;
  try {
    walked = files.walk(folder, filters);
  } catch (const Error& e) {
    fail(fmt::format("Failed to walk directory: {}", e.message()));
  }
  // The same refusals as grep's walk: nothing under a private or sensitive folder is listed.
  const path_policy::ReadClassifier classifier;
  // Stays empty when the folder can't be resolved; the checks below then use the paths as walked.
  std::optional<fs::path> canonical;
  try {
    canonical = files.canonicalize(folder);
  } catch (const Error&) {
  }
  const fs::path base(folder);
  const bool base_private = classifier.walk_base_private(canonical ? *canonical : base);
  // Each listed file costs a lexical check and a stat for its time; on a large tree that is most of
  // the glob, so the files are examined in chunks by several workers, each result in its own slot.
  std::vector<std::optional<Found>> slots(walked.size());
  // Each fetch_add gives one chunk to one thread. With 2500 paths the claims are 0-1023, 1024-2047
  // and 2048-2499; the next claim begins at 3072 and ends its thread.
  std::atomic<size_t> next_chunk{0};
  auto examine = [&] {
    for (;;) {
      const size_t begin = next_chunk.fetch_add(1) * kChunk;
      // Cancellation is looked at between chunks, so a claimed chunk is finished. Slots of
      // unclaimed chunks stay empty and drop out below.
      if (begin >= walked.size() || cancel.is_cancelled()) return;
      const size_t end = std::min(walked.size(), begin + kChunk);
      for (size_t i = begin; i < end; ++i) {
        const fs::path& p = walked[i];
        const fs::path below = below_folder(p, base);
        const bool inside = !below.empty();
        // A path inside the folder is judged under the folder's resolved location, not under the
        // spelling the walk used.
        if (classifier.walk_skips(canonical && inside ? *canonical / below : p, base_private)) continue;
        // A file whose time can't be read keeps the clock's epoch and so sorts behind files with
        // later times.
        std::chrono::system_clock::time_point modified{};
        try {
          if (auto m = files.metadata(p).modified) modified = *m;
        } catch (const Error&) {
        }
        // Needs no lock: index i belongs to one claimed chunk, and the vector is not resized while
        // the threads run.
        slots[i] = Found{utf8_or_replacement((inside ? below : p).native()), modified};
      }
    }
  };
  {
    // hardware_concurrency may return 0; without the floor of 1, cores - 1 would wrap round.
    const size_t cores = std::max<size_t>(1, std::thread::hardware_concurrency());
    // With 8 cores and 4100 paths this is min(7, 7, 4) = 4 helpers.
    const size_t helpers = std::min({cores - 1, kMaxHelpers, walked.size() / kChunk});
    runtime::WorkerGroup workers(helpers, examine);
    // The calling thread takes chunks too, so the work gets done even with zero helpers.
    examine();
    workers.join();  // a worker's failure is the glob's
  }
  std::vector<Found> found;
  found.reserve(walked.size());
  // Collecting by index restores the walk order whatever thread filled a slot.
  for (auto& slot : slots) {
    if (slot) found.push_back(std::move(*slot));
  }
  // Stable, so files with equal times keep their walk order from run to run of the threads.
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.modified > b.modified; });
  const size_t total = found.size();
  LD_LOG_INFO("🔧 [tool-result] glob: found {} files", total);
  if (total == 0) return "No files found matching the pattern.";
  // Exactly 1000 files also get the cap note, though all of them are printed.
  const bool capped = total >= kCap;
  std::string out;
  for (size_t i = 0; i < std::min(total, kCap); ++i) {
    if (i > 0) out += '\n';
    out += found[i].display;
  }
  if (capped) {
    out += fmt::format(
        "\n\n[results capped at {} files — narrow the pattern (add a directory level or a more specific extension) "
        "or set path closer to the targets; {} files found, relative to {}]",
        kCap, total, folder);
  } else {
    out += fmt::format("\n\n({} files found, relative to {})", total, folder);
  }
  return out;
}

std::string GlobTool::run(GlobArgs args, const runtime::CancellationToken& cancel) {
  LD_LOG_INFO("🔧 [tool-call] glob: pattern=\"{}\" path={}", args.pattern,
              args.path ? "Some(" + debug_quote(*args.path) + ")" : std::string("None"));
  const std::string given = args.path ? *args.path : default_search_folder(working_directory_);
  // The path is checked as given, and again below because resolving can turn it into a different
  // one.
  if (auto refusal = path_policy::check_read(given)) fail(*refusal);
  // Judged and walked in one resolved form: the walk starts where the check looked.
  const std::string folder = path_policy::resolve_physical(given).native();
  if (auto refusal = path_policy::check_read(folder)) fail(*refusal);
  // The lambda owns copies of what it uses, since the walk can outlast this call after a timeout.
  // It obeys walk_cancel, the token handed to it, not the caller's. The message shows whole
  // seconds: 15000 ms gives 15s.
  return run_bounded_walk(
      [files = fs_, pattern = args.pattern, folder](const runtime::CancellationToken& walk_cancel) {
        return run_glob(*files, pattern, folder, walk_cancel);
      },
      time_limit_, cancel,
      {"Glob error: ", "Glob task failed",
       fmt::format("Glob timed out after {}s (directory may be too large)", time_limit_.count() / 1000)});
}

}  // namespace lumadrift::agent::tools
