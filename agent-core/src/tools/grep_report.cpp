/*
 * Gathers per-file results into one output string and turns the run's counters into the footer the
 * model reads. add_file has to be called once per scanned file, in display order, because paging
 * counts matching files as they arrive. Both record_anchors and report read the SearchRun it
 * leaves behind, so they belong after the last file.
 */
#include "agent-core/src/tools/grep_report.h"

#include <algorithm>

#include <fmt/format.h>

#include "agent-core/src/files/anchor_store.h"
#include "platform/base/utf8.h"
#include "platform/log/logger.h"

namespace lumadrift::agent::tools::grep {
namespace {

// Bounds the extra reads after a search: only the first 32 files shown are read again for anchors.
constexpr size_t kAnchorFiles = 32;

// Moves a cut back to the start of a character, so a three-byte character beginning at byte 49,999
// is dropped whole by a cut at 50,000.
size_t utf8_floor(std::string_view s, size_t cut) { return cut >= s.size() ? cut : utf8::floor_char_boundary(s, cut); }

}  // namespace

[[noreturn]] void fail(const std::string& message) { throw Error("Grep error: " + message); }

void add_file(const fs::path& path, FileResult r, SearchRun& run, std::string& output) {
  run.total_matches += r.count;
  // Taken over before the zero-count return, so a limit hit is kept even from a file that adds
  // nothing.
  if (r.limit_hit) run.limit_reached = true;
  if (r.count == 0) return;
  ++run.files_matched;
  // The counter already includes this file: with skip=2 the first and second matching files are
  // passed over and the third is shown.
  if (run.files_matched <= run.skip) {
    ++run.files_skipped;
    return;
  }
  if (r.capped) {
    r.text += fmt::format(
        "[{} match(es) shown from this file; per-file cap {} reached — search this file directly for all matches]\n",
        r.count, run.per_file_cap);
  }
  // Only content mode shows the model lines of the file, so only then is an anchor recorded.
  if (run.mode == "content") run.anchor_paths.push_back(path);
  output += r.text;
  if (run.total_matches >= run.limit) run.limit_reached = true;
  if (output.size() > kOutputCap) run.output_capped = true;
}

// Best effort: an Error on one file, such as one deleted since the scan, drops that anchor and the
// loop goes on.
void record_anchors(const Fs& files, const SearchRun& run) {
  for (size_t i = 0; i < run.anchor_paths.size() && i < kAnchorFiles; ++i) {
    try {
      const auto& p = run.anchor_paths[i];
      const auto m = files.metadata(p);
      if (!m.is_file || m.len > kLargeFile) continue;
      const std::string bytes = files.read(p);
      // Bytes that aren't valid UTF-8 would be altered by the replacement, so such a file gets no
      // anchor.
      if (utf8_or_replacement(bytes) != bytes) continue;
      anchor_store::record_anchor(p, bytes);
    } catch (const Error&) {
    }
  }
}

std::string report(const SearchRun& run, std::string output) {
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
    // Suggests twice the matches found, 20 giving 40, with a floor of 1 and saturation where
    // doubling would overflow.
    const uint64_t doubled = run.total_matches > std::numeric_limits<uint64_t>::max() / 2
                                 ? std::numeric_limits<uint64_t>::max()
                                 : std::max<uint64_t>(1, run.total_matches * 2);
    notes.push_back(
        fmt::format("[match limit reached at {} match(es) — more may exist. Use head_limit={} to see more, or narrow "
                    "path/glob/file_type.]",
                    run.total_matches, doubled));
  }
  // Cut before the notes are appended, so the footer survives; the final text can therefore exceed
  // kOutputCap.
  if (output.size() > kOutputCap) {
    output.resize(utf8_floor(output, kOutputCap));
    notes.push_back(fmt::format(
        "[output truncated at {} chars — narrow the pattern/path, or page with skip/head_limit.]", kOutputCap));
  }
  // With skip=10 and 13 matching files, shown is 3: the note reads files 11-13 of 13 and offers
  // skip=13.
  if (run.files_skipped > 0) {
    notes.push_back(fmt::format(
        "[{} matching file(s) skipped by skip={}; showing files {}-{} of {}. Use skip={} for the next page.]",
        run.files_skipped, run.skip, run.skip + 1, run.skip + shown, run.files_matched, run.skip + shown));
  } else if (run.files_matched > 0 && (run.limit_reached || run.output_capped)) {
    // Here skip is 0, as any other value would have skipped the first match. The "+" says the
    // count covers only files seen before the cut.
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

}  // namespace lumadrift::agent::tools::grep
