/*
 * Replaces text in a file, by exact match or, failing that, by a whitespace-tolerant one. A call
 * becomes one list of edits, tried as a whole under the shared edit lock: find and read the file,
 * apply the edits in order to a copy, write it, record a new tag and report the edited lines. When
 * a fuzzy scan is needed, the attempt normally throws, the scan runs with the lock released, and
 * the attempt starts over with the result cached. Writing comes after the last edit has succeeded,
 * so an edit that fails to match leaves the file untouched.
 */
#include "agent-core/src/tools/edit.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agent-core/src/files/anchor_store.h"
#include "agent-core/src/files/edit_anchor.h"
#include "agent-core/src/files/fuzzy_match.h"
#include "agent-core/src/policy/path_policy.h"
#include "platform/base/debug_quote.h"
#include "platform/base/utf8.h"
#include "platform/log/logger.h"
#include "platform/runtime/runtime.h"

namespace lumadrift::agent::tools {
namespace fs = std::filesystem;

namespace {
// The most replacements one call may carry.
constexpr size_t kMaxItems = 32;
}  // namespace

// The tables are static, so they are built once and the returned reference stays valid for the
// life of the program.
const ArgSchema& EditItem::schema() {
  static const ArgField fields[] = {
      arg<&EditItem::old_string>("old_string",
                                 "The exact text to find. Must match including whitespace and indentation."),
      arg<&EditItem::new_string>("new_string", "The replacement text. Must differ from old_string."),
      arg<&EditItem::replace_all>("replace_all",
                                  "If true, replace all occurrences of this item's old_string. Defaults to false."),
  };
  static const ArgSchema s{"EditItem", fields};
  return s;
}

// The schema cannot say that edits and old_string/new_string exclude each other, except in its
// descriptions; normalize_edits enforces it. The item limit comes from the same constant that
// normalize_edits checks.
const ArgSchema& EditArgs::schema() {
  static const ArgField fields[] = {
      arg<&EditArgs::path>("path", "Absolute path to the file to edit"),
      arg<&EditArgs::old_string>("old_string",
                                 "The exact text to find in the file. Must match including whitespace and "
                                 "indentation. Use this or the edits array, not both."),
      arg<&EditArgs::new_string>("new_string", "The text to replace old_string with. Must differ from old_string."),
      arg<&EditArgs::replace_all>(
          "replace_all", "If true, replace all occurrences. If false (default), old_string must appear exactly once."),
      arg<&EditArgs::edits>("edits",
                            {.description = "Ordered replacements applied in one atomic call. Provide this or "
                                            "old_string/new_string, not both. Each old_string is matched against the "
                                            "content produced by earlier items; if any item fails, nothing is written.",
                             .max_items = static_cast<uint32_t>(kMaxItems)}),
      arg<&EditArgs::tag>(
          "tag", "Optional content tag from the latest [path#TAG] header for this file. Detects stale anchors."),
  };
  static const ArgSchema s{"EditArgs", fields};
  return s;
}

namespace {

constexpr double kThreshold = 0.95;
// The threshold again as a whole number, for the messages. It must be changed together with
// kThreshold, or the errors would quote a limit that the match does not use.
constexpr int32_t kThresholdPercent = 95;
// Rounds of releasing the lock for a scan before one is run under it (a file rewritten faster
// than it can be scanned must still get an answer).
constexpr int kMaxUnlockedScans = 8;

// Being noreturn, it may stand as the last statement of a function that returns a value, as in
// normalize_edits and locate_file.
[[noreturn]] void fail(const std::string& message) { throw Error("Edit error: " + message); }

// One replacement after the two argument forms have been merged; an absent replace_all has become
// false by then.
struct PendingEdit {
  std::string old_string;
  std::string new_string;
  bool replace_all = false;
};

// What one edit did, in bytes of the working text at the moment it was applied. Later edits can
// move or replace that place, so start is not an offset into the final text; final_offset converts
// it. For replace_all, start is the first occurrence and both lengths are those of a single
// occurrence.
struct StagedEdit {
  // Set for a fuzzy match alone; the summaries use its presence to tell the two kinds of match
  // apart.
  std::optional<double> similarity;
  size_t start = 0;
  size_t replaced_len = 0;
  size_t inserted_len = 0;
  size_t occurrences = 1;
  size_t inserted_lines = 1;
};

// Accepts exactly two forms: old_string with new_string, or a non-empty edits array by itself. It
// looks at the arguments alone, so a malformed call is refused before the lock is taken or the
// file is touched.
std::vector<PendingEdit> normalize_edits(const EditArgs& a) {
  constexpr const char* kBoth = "Pass either edits (array) or old_string/new_string, not both";
  if (a.old_string && a.edits) fail(kBoth);
  if (a.old_string && a.new_string && !a.edits) {
    if (*a.old_string == *a.new_string) fail("old_string and new_string are identical; nothing to change");
    return {PendingEdit{*a.old_string, *a.new_string, a.replace_all.value_or(false)}};
  }
  if (!a.old_string && a.edits) {
    // A lone new_string beside the array is refused too, since it would otherwise be dropped
    // without a word.
    if (a.new_string) fail(kBoth);
    if (a.edits->empty()) fail("edits must be a non-empty array");
    if (a.edits->size() > kMaxItems)
      fail(fmt::format("edits supports at most {} items; split the work across calls", kMaxItems));
    std::vector<PendingEdit> out;
    for (size_t i = 0; i < a.edits->size(); ++i) {
      const auto& item = (*a.edits)[i];
      // One identical pair fails the whole call, even if the other items would change something.
      // The index in the message counts from 0, like the array the caller sent.
      if (item.old_string == item.new_string) {
        fail(fmt::format("edits[{}]: old_string and new_string are identical; nothing to change", i));
      }
      out.push_back({item.old_string, item.new_string, item.replace_all.value_or(false)});
    }
    return out;
  }
  // Reached with neither form complete: old_string without new_string, new_string alone, or
  // nothing at all.
  fail("Provide either old_string + new_string, or an edits array of replacements");
}

// Non-overlapping occurrences, left to right; an empty needle occurs at every character boundary.
std::vector<size_t> occurrences(std::string_view text, std::string_view needle) {
  std::vector<size_t> out;
  if (needle.empty()) {
    // For "ab" this gives 0, 1 and 2, the end included, and for an empty text just 0, so an empty
    // old_string can fill an empty file. The step is at least 1, so the loop moves on even if the
    // sequence length comes back as 0.
    for (size_t i = 0; i < text.size(); i += std::max<size_t>(1, utf8::sequence_length(text, i))) out.push_back(i);
    out.push_back(text.size());
    return out;
  }
  // The search resumes after the whole match: "aa" in "aaaa" is found at 0 and 2, and in "aaa"
  // only at 0. apply_exact relies on the hits not overlapping.
  for (size_t p = text.find(needle); p != std::string_view::npos; p = text.find(needle, p + needle.size())) {
    out.push_back(p);
  }
  return out;
}

size_t line_at(std::string_view text, size_t offset) {
  return 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<ptrdiff_t>(offset), '\n'));
}

// Gives 2 for "a\nb", 1 for "a\n" and also 1 for an empty text, so a deletion still has a line to
// show in the preview.
size_t line_count(std::string_view s) {
  size_t n = static_cast<size_t>(std::count(s.begin(), s.end(), '\n'));
  if (!s.empty() && s.back() != '\n') ++n;
  return std::max<size_t>(n, 1);
}

// Identifies a repeated attempt by its texts: all the old strings, then all the new ones. The zero
// bytes between them keep "ab" followed by "c" apart from "a" followed by "bc".
uint64_t payload_fingerprint(const std::vector<PendingEdit>& edits) {
  std::string bytes;
  for (size_t i = 0; i < edits.size(); ++i) {
    if (i > 0) bytes += '\0';
    bytes += edits[i].old_string;
  }
  bytes += '\0';
  for (size_t i = 0; i < edits.size(); ++i) {
    if (i > 0) bytes += '\0';
    bytes += edits[i].new_string;
  }
  // FNV-1a: each byte is mixed in by xor before the multiplication. The overflow of the unsigned
  // product wraps around, which the hash counts on.
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// The named parts of a path, for comparing path ends. A ".." is dropped, not resolved:
// "/a/../b.txt" gives "a" and "b.txt".
std::vector<std::string> normal_components(const fs::path& p) {
  std::vector<std::string> out;
  for (const auto& part : p) {
    if (part.empty() || part == "." || part == ".." || part == p.root_path() || part == "/") continue;
    out.push_back(utf8_or_replacement(part.native()));
  }
  return out;
}

struct Located {
  fs::path path;
  bool by_suffix = false;
};

// Takes the path as given if it exists. Otherwise it looks below the workspace root for the file
// sharing the longest run of trailing parts, which helps when the caller has the wrong leading
// folders. It returns such a file only if it is the single one of that length.
Located locate_file(const Fs& files, const std::string& given, const std::optional<fs::path>& root) {
  if (files.exists(given)) return {fs::path(given), false};
  const auto wanted = normal_components(given);
  bool root_ok = false;
  if (root) {
    // A root that cannot be examined counts as no root, so the caller is told about the missing
    // file, not about the workspace.
    try {
      root_ok = files.metadata(*root).is_dir;
    } catch (const Error&) {
    }
  }
  // wanted is empty for a path such as "..", which has no named part to search by.
  if (!root_ok || wanted.empty()) fail(fmt::format("File not found: {}", given));
  WalkFilters filters;
  filters.max_depth = 20;
  filters.limit = 10000;
  std::vector<fs::path> walked;
  // A failed walk leaves the list empty, and the search ends in the ordinary message that the file
  // was not found.
  try {
    walked = files.walk(*root, filters);
  } catch (const Error&) {
  }
  std::vector<std::pair<fs::path, std::vector<std::string>>> lists;
  for (const auto& p : walked) {
    const fs::path rel = p.lexically_relative(*root);
    const bool inside = !rel.empty() && *rel.begin() != "..";
    auto parts = normal_components(inside ? rel : p);
    if (parts.empty()) continue;
    lists.emplace_back(inside ? rel : p, std::move(parts));
    if (lists.size() >= 10000) break;
  }
  // Longest ending first. For "/old/src/a.cpp" the length 2 finds "src/a.cpp" even if "test/a.cpp"
  // exists. With just "lib/a.cpp" and "test/a.cpp", length 2 finds nothing and length 1 finds
  // both, which is an error that lists them. The search never goes on to a shorter ending once one
  // length has matched.
  for (size_t len = wanted.size(); len >= 1; --len) {
    std::vector<fs::path> candidates;
    for (const auto& [rel, parts] : lists) {
      if (parts.size() < len) continue;
      if (std::equal(wanted.end() - static_cast<ptrdiff_t>(len), wanted.end(),
                     parts.end() - static_cast<ptrdiff_t>(len))) {
        // For an entry outside the root, rel is the walked path itself; if that is absolute, the /
        // operator yields it unchanged.
        candidates.push_back(*root / rel);
      }
    }
    if (candidates.size() == 1) return {candidates[0], true};
    if (candidates.size() > 1) {
      std::string list;
      for (size_t i = 0; i < candidates.size() && i < 5; ++i) {
        if (i > 0) list += '\n';
        list += "  " + utf8_or_replacement(candidates[i].native());
      }
      fail(fmt::format("File not found: {}. Possible matches under the workspace root:\n{}", given, list));
    }
  }
  fail(fmt::format("File not found: {}", given));
}

// A fuzzy scan made with the lock released, valid while the text it searched is unchanged.
struct ScanCache {
  // Kept in full and compared as a whole, so a result can only be reused for the very text it was
  // made from.
  std::string text;
  std::string search;
  fuzzy_match::MatchOutcome outcome;
};

// Thrown inside the locked section when a scan is needed first.
struct NeedScan {
  // Copies, because the working text belongs to the attempt that this exception abandons.
  std::string text;
  std::string search;
};

// allow says whether a fuzzy match was open to this edit at all; it is false for a file that
// changed since it was last read, where the scan serves only to show the closest place.
std::string fuzzy_diagnostics(const std::string& given, const std::string& search, const std::string& working,
                              const fuzzy_match::MatchOutcome& outcome, bool allow) {
  std::string out = fuzzy_match::format_match_error(given, search, outcome, allow, kThresholdPercent);
  if (outcome.closest) {
    out += "\n\nClosest candidate:\n";
    out += edit_anchor::render_preview_windows(working, {outcome.closest->line}, 2, 80);
  }
  return out;
}

// Rounds to a whole number, so 0.954 reads 95, and 0.996 reads 100 although the match was not
// exact.
std::string percent(double similarity) { return fmt::format("{:.0f}", similarity * 100.0); }

// The file an edit applies to, read and judged under the edit lock.
struct EditTarget {
  // Must stay the first member: open_target fills it by position when it creates the struct.
  Located located;
  std::string shown;  // its path as the messages show it
  fs::path path;      // resolved: read, judged and written in one form (see the write tool)
  std::string content;
  std::string current_tag;
  bool stale = false;    // the model's tag is not the content's
  bool changed = false;  // changed since this app last read or wrote it
};

// Gathers everything an attempt needs to know about the file. It runs again in each round, because
// the file may have changed while the lock was released.
EditTarget open_target(const Fs& files, const EditArgs& args, const std::optional<fs::path>& root) {
  EditTarget target{locate_file(files, args.path, root)};
  target.shown = utf8_or_replacement(target.located.path.native());
  if (auto refusal = path_policy::check_tool_write(target.located.path)) fail(*refusal);
  target.path = path_policy::resolve_physical(target.located.path);
  // The policy is asked twice, since the path as given may be allowed while the place it resolves
  // to is not.
  if (auto refusal = path_policy::check_tool_write(target.path)) fail(*refusal);
  try {
    if (!files.metadata(target.path).is_file) fail(fmt::format("Not a file: {}", target.shown));
  } catch (const IoError&) {
    fail(fmt::format("Not a file: {}", target.shown));
  }
  try {
    target.content = files.read(target.path);
  } catch (const IoError& e) {
    fail("Failed to read file: " + e.message());
  }
  // Checked before any edit, because the later steps walk the text by characters and test
  // character boundaries.
  if (auto bad = invalid_utf8_offset(target.content)) {
    fail(fmt::format("File is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index {}", *bad));
  }
  target.current_tag = edit_anchor::content_tag(target.content);
  // A call without a tag is never stale. The check on the next line does not depend on the tag; it
  // compares with what this app last recorded for the path.
  target.stale = args.tag && *args.tag != target.current_tag;
  target.changed = anchor_store::check_anchor(target.path, target.content) == anchor_store::AnchorVerdict::Changed;
  return target;
}

// The edits applied one after another to a working copy of the content; later edits match what
// earlier ones produced.
class EditStaging {
 public:
  // Copies the content, so a failed edit spoils nothing but this object. The arguments, target and
  // scans are held by reference and must outlive it.
  EditStaging(const EditArgs& args, const EditTarget& target, std::vector<ScanCache>& scans, int round)
      : working(target.content), args_(args), target_(target), scans_(scans), round_(round) {}

  void apply_all(const std::vector<PendingEdit>& edits) {
    for (size_t i = 0; i < edits.size(); ++i) {
      const std::string label = edits.size() == 1 ? std::string() : fmt::format("edits[{}]: ", i);
      // Appended in the order of the edits, so staged[i] belongs to edits[i]; final_lines pairs
      // the two by index.
      staged.push_back(apply(edits[i], label));
    }
  }

  std::string working;
  std::vector<StagedEdit> staged;

 private:
  // An exact match always comes first. Several exact matches without replace_all are an error and
  // do not fall through to the fuzzy search.
  StagedEdit apply(const PendingEdit& e, const std::string& label) {
    const auto hits = occurrences(working, e.old_string);
    StagedEdit s;
    s.inserted_len = e.new_string.size();
    s.inserted_lines = line_count(e.new_string);
    if (hits.empty()) {
      apply_fuzzy(e, label, s);
    } else if (hits.size() > 1 && !e.replace_all) {
      // Shows the first five places at most, while the message still gives the full count.
      std::vector<size_t> lines;
      for (size_t k = 0; k < hits.size() && k < 5; ++k) lines.push_back(line_at(working, hits[k]));
      fail(
          fmt::format("{}old_string appears {} times in {}. Provide more surrounding context to make it unique, or set "
                      "replace_all to true. Occurrences:\n{}",
                      label, hits.size(), target_.shown, edit_anchor::render_preview_windows(working, lines, 2, 80)));
    } else {
      apply_exact(e, hits, s);
    }
    return s;
  }

  void apply_exact(const PendingEdit& e, const std::vector<size_t>& hits, StagedEdit& s) {
    s.start = hits[0];
    s.replaced_len = e.old_string.size();
    // Without replace_all there is exactly one hit here, as apply has already refused more.
    s.occurrences = e.replace_all ? hits.size() : 1;
    std::string next;
    next.reserve(working.size() + hits.size() * e.new_string.size());
    size_t prev = 0;
    // Copies the gap before each hit, then the new text. With "a" replaced by "bb" in "a-a" the
    // hits are 0 and 2: nothing and "bb", then "-" and "bb", which gives "bb-bb". One pass over
    // the original hits also means that inserted text is never searched again.
    for (size_t h : hits) {
      next.append(working, prev, h - prev);
      next += e.new_string;
      prev = h + e.old_string.size();
    }
    next.append(working, prev, std::string::npos);
    working = std::move(next);
  }

  // No exact match: a whitespace-tolerant match, never on stale or changed content.
  void apply_fuzzy(const PendingEdit& e, const std::string& label, StagedEdit& s) {
    // Tested before the scan, since with a stale tag no scan result could be used.
    if (target_.stale) {
      fail(fmt::format(
          "{}Content anchor is stale: the file no longer hashes to tag {} (current {}). old_string was not found "
          "either - the file changed since it was read. Re-read the file and retry with the fresh tag.",
          label, *args_.tag, target_.current_tag));
    }
    // May throw NeedScan and abandon the attempt. That costs nothing but repeated work, because no
    // edit has reached the file yet.
    const auto& outcome = scan_for(e.old_string).outcome;
    if (target_.changed) {
      fail(fmt::format(
          "{}The file changed since it was last read/written by this app and old_string has no exact match in "
          "the current content; fuzzy matching is not applied to changed content because it may target a "
          "misremembered location. Re-read the file and retry with the fresh tag.\n\n{}",
          label, fuzzy_diagnostics(args_.path, e.old_string, working, outcome, false)));
    }
    if (!outcome.matched) {
      fail(fmt::format("{}{}", label, fuzzy_diagnostics(args_.path, e.old_string, working, outcome, true)));
    }
    const auto& region = *outcome.matched;
    // Just this one region is replaced, even with replace_all, so occurrences keeps its default of
    // 1.
    s.similarity = region.similarity;
    s.start = region.start;
    s.replaced_len = region.text.size();
    // The length comes from the text that was found, not from old_string, as the two may differ in
    // whitespace.
    working.replace(region.start, region.text.size(), e.new_string);
  }

  // The scan of the working text for `search`: one made earlier, else one made with the lock
  // released (by throwing NeedScan), else, after enough rounds, one made here.
  const ScanCache& scan_for(const std::string& search) {
    const ScanCache* scan = nullptr;
    for (const auto& c : scans_) {
      // The search string alone is not enough: the same string may be looked for in a later item,
      // when earlier edits have already altered the text.
      if (c.search == search && c.text == working) scan = &c;
    }
    if (scan) return *scan;
    // Rounds 0 to 7 throw. A call with nine items that all need a fuzzy match uses up one round
    // for each of the first eight, and the ninth is scanned here in round 8 with the lock held.
    if (round_ < kMaxUnlockedScans) throw NeedScan{working, search};
    // The reference returned is good only until the next push_back, which may move the cached
    // scans. apply_fuzzy is done with it before another scan is asked for.
    scans_.push_back({working, search, fuzzy_match::find_match(working, search, true, kThreshold)});
    return scans_.back();
  }

  const EditArgs& args_;
  const EditTarget& target_;
  std::vector<ScanCache>& scans_;
  const int round_;
};

[[noreturn]] void refuse_noop(const fs::path& path, const std::vector<PendingEdit>& edits) {
  // Reached although each pair differs, for example when one item turns a into b and the next
  // turns it back. The store counts attempts with the same fingerprint on this path, so that a
  // caller stuck in a loop gets a firmer answer.
  const auto attempt = anchor_store::record_noop(path, payload_fingerprint(edits));
  if (attempt.repeated) {
    fail(fmt::format(
        "This identical no-op edit was already attempted {} times. Stop retrying: re-read the file, or state "
        "that no change is needed.",
        attempt.attempts));
  }
  fail(
      "The edit would leave the file byte-identical: the matched text already equals new_string. Re-read the "
      "file and edit the actual current content.");
}

// Where change `i` ended up in the final text: its start moved by every later change before it,
// or lost when a later change replaced it.
std::optional<size_t> final_offset(const std::vector<StagedEdit>& staged, size_t i, std::string_view working) {
  // Walks the later edits in order. A start of 100 becomes 103 if a later edit at 10 put 8 bytes
  // in place of 5. If the later edit replaced 5 bytes from 98 on, it covers 98 to 102, so the
  // place is lost.
  std::optional<size_t> pos = staged[i].start;
  for (size_t j = i + 1; j < staged.size() && pos; ++j) {
    const auto& later = staged[j];
    // A later edit at the same offset does not move the start, so it is skipped.
    if (later.start < *pos) {
      if (*pos < later.start + later.replaced_len) {
        pos.reset();
      } else {
        *pos = *pos + later.inserted_len - later.replaced_len;
      }
    }
  }
  if (pos && !utf8::is_char_boundary(working, *pos)) {
    pos.reset();
  }
  return pos;
}

// The line each change starts on in the final text (else where its new text is found).
std::vector<std::optional<size_t>> final_lines(const std::vector<StagedEdit>& staged,
                                               const std::vector<PendingEdit>& edits, std::string_view working) {
  std::vector<std::optional<size_t>> lines(staged.size());
  for (size_t i = 0; i < staged.size(); ++i) {
    // An edit whose place was lost is looked up by its new text instead; if that is gone too, the
    // entry stays empty.
    if (const auto pos = final_offset(staged, i, working)) {
      lines[i] = line_at(working, *pos);
    } else if (auto found = working.find(edits[i].new_string); found != std::string::npos) {
      lines[i] = line_at(working, found);
    }
  }
  return lines;
}

std::string edit_warnings(const EditArgs& args, const EditTarget& target) {
  std::string warnings;
  // Tells the caller that another file than the one named was edited, which could otherwise pass
  // unnoticed.
  if (target.located.by_suffix) warnings += fmt::format(" (resolved missing {} by unique workspace suffix)", args.path);
  // Gives one note at most, the stale tag coming first. In both cases the edits were exact
  // matches, because apply_fuzzy refuses stale and changed content.
  if (target.stale) {
    warnings += fmt::format(
        " NOTE: content tag {} is stale (current {}) - the file changed since that read; applied by exact content "
        "match and re-anchored below.",
        *args.tag, target.current_tag);
  } else if (target.changed) {
    warnings +=
        " NOTE: the file changed since it was last read/written by this app; anchored on the current content below.";
  }
  return warnings;
}

std::string single_edit_summary(const EditArgs& args, const std::string& shown, const StagedEdit& s,
                                std::optional<size_t> line, const std::string& warnings) {
  if (s.similarity) {
    // The log names the file that was actually edited, while the reply repeats the path as the
    // caller gave it.
    LD_LOG_INFO("🔧 [tool-result] edit: fuzzy-replaced 1 occurrence in \"{}\" ({}% similar, line {})", shown,
                percent(*s.similarity), line.value_or(1));
    return fmt::format(
        "Replaced 1 fuzzy-matched occurrence in {} (line {}, {}% similar to old_string; whitespace/indentation "
        "differences were tolerated){}",
        args.path, line.value_or(1), percent(*s.similarity), warnings);
  }
  LD_LOG_INFO("🔧 [tool-result] edit: replaced {} occurrence(s) in \"{}\"", s.occurrences, shown);
  return fmt::format("Successfully replaced {} occurrence(s) in {}{}", s.occurrences, args.path, warnings);
}

std::string edits_summary(const EditArgs& args, const std::string& shown, const std::vector<StagedEdit>& staged,
                          const std::vector<std::optional<size_t>>& lines, const std::string& warnings) {
  // Goes by the number of edits, so an edits array with one item gets the same reply as the plain
  // form.
  if (staged.size() == 1) return single_edit_summary(args, shown, staged[0], lines[0], warnings);
  std::string out = fmt::format("Applied {} edits to {}{}\n", staged.size(), args.path, warnings);
  for (size_t i = 0; i < staged.size(); ++i) {
    const auto& s = staged[i];
    const size_t line = lines[i].value_or(1);
    if (s.similarity) {
      // Numbers the edits from 1 for the reader, unlike the error labels edits[0], edits[1] and so
      // on.
      out += fmt::format("- edit {}: fuzzy-matched at line {} ({}% similar to old_string)\n", i + 1, line,
                         percent(*s.similarity));
    } else if (s.occurrences > 1) {
      out += fmt::format("- edit {}: replaced all {} occurrences (first at line {})\n", i + 1, s.occurrences, line);
    } else {
      out += fmt::format("- edit {}: replaced 1 occurrence at line {}\n", i + 1, line);
    }
  }
  LD_LOG_INFO("🔧 [tool-result] edit: applied {} edits in \"{}\"", staged.size(), shown);
  return out;
}

// The fresh tag header and the edited regions with the lines around them.
std::string edited_regions(const EditArgs& args, const std::optional<std::string>& new_tag, const std::string& working,
                           const std::vector<StagedEdit>& staged, const std::vector<std::optional<size_t>>& lines) {
  std::string section;
  // Without a recorded tag the header is left out, and the preview stands alone.
  if (new_tag) section = edit_anchor::tag_header(args.path, *new_tag) + "\n";
  for (size_t i = 0; i < staged.size(); ++i) {
    if (!lines[i]) continue;
    const size_t line = *lines[i];
    const size_t count = staged[i].inserted_lines;
    if (!section.empty() && section.back() != '\n') section += '\n';
    section += edit_anchor::render_context_window(working, line, count == 0 ? line : line + count - 1, 3, 200);
  }
  return section;
}

// One attempt of the whole edit under the edit lock; throws NeedScan when a scan is needed first.
std::string edit_locked(const Fs& files, file_history::FileHistory* history, const std::optional<fs::path>& root,
                        const EditArgs& args, const std::vector<PendingEdit>& edits, std::vector<ScanCache>& scans,
                        int round) {
  const EditTarget target = open_target(files, args, root);
  EditStaging staging(args, target, scans, round);
  staging.apply_all(edits);
  const std::string& working = staging.working;
  // Compared before the history and the file are touched, so an edit without effect leaves neither
  // a history entry nor a write.
  if (working == target.content) refuse_noop(target.path, edits);

  // Must come before the write, while the file still holds the content to go back to.
  if (history) history->capture(target.path);
  try {
    files.write(target.path, working);
  } catch (const IoError& e) {
    fail("Failed to write file: " + e.message());
  }
  // A successful write ends the run of attempts without effect, so a later one is counted from the
  // start.
  anchor_store::reset_noop(target.path);
  // Records the text just written. Without this the next edit would take this tool's own change
  // for a foreign one and refuse fuzzy matching.
  const auto new_tag = anchor_store::record_anchor(target.path, working);

  const auto lines = final_lines(staging.staged, edits, working);
  const std::string out = edits_summary(args, target.shown, staging.staged, lines, edit_warnings(args, target));
  return out + "\n" + edited_regions(args, new_tag, working, staging.staged, lines);
}

}  // namespace

// A null history is allowed; edits then run without capturing the earlier content.
EditTool::EditTool(std::optional<fs::path> project_root, std::shared_ptr<file_history::FileHistory> history)
    : project_root_(std::move(project_root)), fs_(StdFs::shared()), history_(std::move(history)) {}

// This text is what the model knows of the rules, which are enforced elsewhere: the two forms in
// normalize_edits, uniqueness and fuzzy matching in EditStaging. A change there has to be repeated
// here.
std::string EditTool::description() const {
  return "Make precise text replacements in a file. Specify the exact text to find (old_string) and its replacement "
         "(new_string), or pass an edits array of {old_string, new_string} pairs to apply several replacements in one "
         "atomic call (later pairs match the content earlier pairs produced). The old_string must match the file "
         "content exactly, including whitespace and indentation; when no exact match exists, a "
         "whitespace/indentation-tolerant fuzzy match is attempted (reported with its similarity when it succeeds) - "
         "but never when the file changed since it was last read/written: an exact match or a re-read is required "
         "instead. By default old_string must appear exactly once in the file; use replace_all to change every "
         "occurrence. Pass the tag from the latest [path#TAG] header for this file (read/write/edit output) as `tag` to "
         "detect stale content: a fresh tag validates the file is unchanged, a stale one triggers recovery or a re-read "
         "demand. The response includes a fresh [path#TAG] header plus the edited region(s) with surrounding line "
         "numbers - anchor follow-up edits on it. Always use the `read` tool first to see the current file content "
         "before editing.";
}

std::string EditTool::run(EditArgs args, const runtime::CancellationToken&) {
  const auto edits = normalize_edits(args);
  LD_LOG_INFO("🔧 [tool-call] edit: path=\"{}\" edits={} tag={}", args.path, edits.size(),
              args.tag ? "Some(" + debug_quote(*args.tag) + ")" : std::string("None"));
  // Lives outside the loop, so that each round finds the scans of the rounds before.
  std::vector<ScanCache> scans;
  // Needs no bound of its own: from round kMaxUnlockedScans on no NeedScan is thrown, so that
  // attempt either returns or fails with an error.
  for (int round = 0;; ++round) {
    // Held from reading the file to recording its new tag, so no other edit that takes this lock
    // can slip in between. It is released on return and when an error leaves the loop.
    std::unique_lock lock(anchor_store::edit_lock());
    try {
      return edit_locked(*fs_, history_.get(), project_root_, args, edits, scans, round);
    } catch (NeedScan& need) {
      // Released before the wait for the scan; otherwise a long search in one file would hold up
      // edits to all others.
      lock.unlock();
      auto outcome = runtime::spawn_blocking([text = need.text, search = need.search] {
                       return fuzzy_match::find_match(text, search, true, kThreshold);
                     }).join();
      // Stored under the exact text and search string that were scanned. If the file has changed
      // by the next round, scan_for finds no match for the entry and asks for a new scan.
      scans.push_back({std::move(need.text), std::move(need.search), std::move(outcome)});
    }
  }
}

}  // namespace lumadrift::agent::tools
