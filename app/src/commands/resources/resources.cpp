/*
 * Reads stored and local files, documents and folders, and answers with text, base64 or path
 * lists. Stored paths go through the storage layer and local paths through read_local, which
 * bounds the size; PDF and Office bytes from either side then meet in the same few helpers, which
 * call the decode worker. The two folder functions consult the path policy before they touch the
 * disk. Nothing is kept between calls, and failures are raised as Error with the path or the
 * reason in the message.
 */
#include "app/src/commands/resources/resources.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "agent-core/src/documents/decode_worker/decoders.h"
#include "agent-core/src/documents/office/office.h"
#include "agent-core/src/documents/pdf_text.h"
#include "agent-core/src/files/tool_fs.h"
#include "agent-core/src/policy/path_policy.h"
#include "agent-core/src/text/unicode_case.h"
#include "platform/base/ascii.h"
#include "platform/base/encoding.h"
#include "platform/base/error.h"
#include "platform/base/utf8.h"

namespace lumadrift::app::resources {
namespace fs = std::filesystem;
namespace {

// The text after the last "." of the name's last component, lower-cased; empty when there is none.
std::string lower_extension(std::string_view name) {
  // The folder part is cut off first, so a dot in a folder name can't pass for an extension:
  // "dir.x/Report.tar.DOCX" gives "docx" and "dir.x/noext" gives nothing. A leading dot marks a
  // hidden name, so ".docx" has no extension either.
  const size_t slash = name.find_last_of('/');
  const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const size_t dot = last.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  const std::string_view ext = last.substr(dot + 1);
  // The extension ends up in error messages, so one that isn't valid UTF-8 counts as absent.
  if (utf8::first_invalid(ext) != std::string_view::npos) return {};
  return agent::unicode_lower(ext);
}

std::string os_error(int err) { return std::strerror(err); }

// The whole local file, read in pieces up to kMaxLocalFileBytes: a longer file (or an endless one
// such as a device, whose size says nothing) is refused once the limit is passed. Throws "Failed to
// read {what} {path}: {reason}".
std::string read_local(const fs::path& path, std::string_view failure_format_path, std::string_view what = "file") {
  // `failure_format_path` is used for messages only; the file opened is `path`. The stream need
  // not set errno, hence the fallback codes, without which a message could end in the text for "no
  // error".
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw Error(fmt::format("Failed to read {} {}: {}", what, failure_format_path, os_error(errno ? errno : ENOENT)));
  std::string data;
  char chunk[1 << 16];
  // The last read is usually short and sets the fail bit although it delivered bytes. Testing
  // gcount instead of the stream keeps that tail; the next read then delivers 0 and ends the loop.
  while (in.read(chunk, sizeof chunk).gcount() > 0) {
    data.append(chunk, static_cast<size_t>(in.gcount()));
    // The check follows the append, so a file of exactly 64 MiB passes, and memory use exceeds the
    // limit by at most one 64 KiB chunk.
    if (data.size() > kMaxLocalFileBytes) {
      throw Error(fmt::format("Failed to read {} {}: larger than {} MiB", what, failure_format_path,
                              kMaxLocalFileBytes / (size_t{1024} * 1024)));
    }
  }
  // Reaching the end sets eof and fail but not bad, so only a real read error gets here. Without
  // this test a partly read file would be returned as if whole.
  if (in.bad())
    throw Error(fmt::format("Failed to read {} {}: {}", what, failure_format_path, os_error(errno ? errno : EIO)));
  return data;
}

std::string as_text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The page gets the window it shows, never the whole text of a long document.
std::string pdf_text_or_error(std::string_view bytes) {
  try {
    return agent::decode_worker::pdf_text_window(agent::decode_worker::Input::memory(bytes));
  } catch (const Error& e) {
    throw Error(fmt::format("Failed to extract PDF text: {}", e.what()));
  }
}

// The unit is chosen before rounding, so 1,048,575 bytes shows as "1024.0 KB" and one byte more as
// "1.0 MB".
std::string size_text(uint64_t size) {
  if (size < 1024) return fmt::format("{} B", size);
  if (size < uint64_t{1024} * 1024) return fmt::format("{:.1f} KB", static_cast<double>(size) / 1024);
  return fmt::format("{:.1f} MB", static_cast<double>(size) / (1024 * 1024));
}

// Only a strong block stops the caller; a weak one is let through, as in the filter of
// mention_candidates.
void refuse_blocked(const std::optional<agent::path_policy::ReadBlock>& block) {
  if (block && !block->weak) throw Error(block->message());
}

}  // namespace

std::string extract_office_text_bytes(std::string_view bytes, std::string_view file_name) {
  const std::string ext = lower_extension(file_name);
  // Legacy extensions are sorted out first to get their own message, which tells the user what to
  // do; further down they would only be called unsupported.
  if (agent::office::is_legacy_office_extension(ext)) throw Error(agent::office::legacy_message(ext));
  using agent::decode_worker::OfficeFormat;
  const auto read = [&](OfficeFormat format) {
    return agent::decode_worker::office_text(agent::decode_worker::Input::memory(bytes), format);
  };
  try {
    if (ext == "docx" || ext == "docm") return read(OfficeFormat::Word);
    if (ext == "pptx" || ext == "pptm") return read(OfficeFormat::PowerPoint);
    if (ext == "xlsx" || ext == "xlsm") return read(OfficeFormat::Excel);
  } catch (const agent::office::OfficeError& e) {
    throw Error(e.what());
  }
  // Also reached with an empty extension, where the message shows a lone dot in quotes.
  throw Error(fmt::format("Unsupported office extension \".{}\" for text extraction.", ext));
}

std::string extract_office_text_from_base64(std::string_view base64, std::string_view file_name) {
  const auto bytes = base64_decode(base64);
  if (!bytes) throw Error(fmt::format("Failed to decode document data: {}", base64_decode_error(base64)));
  return extract_office_text_bytes(as_text(*bytes), file_name);
}

// The storage path doubles as the file name, so a document must be stored under its real extension
// to be readable here.
std::string extract_office_text_from_storage(const AppDirs& dirs, std::string_view storage_path) {
  return extract_office_text_bytes(as_text(read_binary(dirs, storage_path)), storage_path);
}

std::string extract_pdf_text_from_base64(std::string_view base64) {
  const auto bytes = base64_decode(base64);
  if (!bytes) throw Error(fmt::format("Failed to decode PDF data: {}", base64_decode_error(base64)));
  return pdf_text_or_error(as_text(*bytes));
}

std::string extract_pdf_text_from_path(const fs::path& path) {
  return pdf_text_or_error(read_local(path, path.string(), "PDF"));
}

std::string read_image_base64(const AppDirs& dirs, std::string_view storage_path) {
  return base64_encode(read_binary(dirs, storage_path));
}

std::string read_file_content(const AppDirs& dirs, std::string_view storage_path) {
  // Both the name and the content must say PDF. A file named .pdf that holds plain text falls
  // through to read_content, and so does a PDF stored under another name.
  if (ascii_lower(storage_path).ends_with(".pdf")) {
    const std::string bytes = as_text(read_binary(dirs, storage_path));
    if (agent::pdf::looks_like_pdf(bytes)) return pdf_text_or_error(bytes);
  }
  return read_content(dirs, storage_path);
}

std::string read_fetch_content(const AppDirs& dirs, std::string_view storage_path) {
  return read_content(dirs, storage_path);
}

std::string read_file_as_base64(const fs::path& path) { return base64_encode(read_local(path, path.string())); }

std::string read_text_file_from_path(const fs::path& path) {
  std::string data = read_local(path, path.string());
  // The page receives this as a string, so the whole content is checked and a single bad byte
  // refuses the file instead of being replaced.
  if (utf8::first_invalid(data) != std::string_view::npos) {
    throw Error(fmt::format("Failed to read file {}: stream did not contain valid UTF-8", path.string()));
  }
  return data;
}

uint64_t get_path_file_size(const fs::path& path) {
  struct stat st {};
  // stat follows links, so the size is that of the target, and a dangling link fails here.
  if (::stat(path.c_str(), &st) != 0)
    throw Error(fmt::format("Failed to read file {}: {}", path.string(), os_error(errno)));
  return static_cast<uint64_t>(st.st_size);
}

std::string render_folder_listing(std::string_view path, const std::vector<ListingEntry>& entries) {
  std::vector<std::pair<std::string, const ListingEntry*>> keyed;
  keyed.reserve(entries.size());
  // Keys are lower-cased once per entry, not at every comparison. The pointers refer into
  // `entries`, which isn't changed while they are in use.
  for (const ListingEntry& e : entries) keyed.emplace_back(agent::unicode_lower(e.name), &e);
  // Folders come first, then names regardless of case. Names that differ only in case have equal
  // keys and keep the order they arrived in.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.second->is_dir != b.second->is_dir) return a.second->is_dir;
    return a.first < b.first;
  });
  std::string body;
  size_t lines = 0;
  for (const auto& [key, entry] : keyed) {
    const std::string line =
        entry->is_dir ? entry->name + "/\n" : fmt::format("{}  ({})\n", entry->name, size_text(entry->size));
    // Stops at the first line that doesn't fit instead of trying shorter ones after it, so the
    // lines shown are a true prefix and the note "showing the first N" holds. The byte limit
    // counts the entry lines, not the header around them.
    if (lines + 1 > kMaxListingLines || body.size() + line.size() > kMaxListingBytes) break;
    body += line;
    ++lines;
  }
  const std::string note =
      lines == entries.size()
          ? std::string()
          : fmt::format(" (showing the first {}; use glob or bash `ls` on the folder for the rest)", lines);
  return fmt::format(
      "Folder: {}\nAttached by the user as a one-level listing. It is not the working directory and grants no extra "
      "access. Folders end with \"/\". Use glob or bash (ls, find) on this absolute path for deeper levels, and read "
      "for file contents.\n{} entries{}:\n\n{}",
      path, entries.size(), note, body);
}

std::string list_folder_for_attachment(const std::string& path) {
  // The policy is asked before the folder is opened, so a blocked folder is refused whether or not
  // it exists.
  refuse_blocked(agent::path_policy::ReadClassifier().classify(path));
  std::error_code ec;
  fs::directory_iterator it(path, ec);
  if (ec) throw Error(fmt::format("Failed to list folder {}: {}", path, ec.message()));
  std::vector<ListingEntry> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    ListingEntry entry;
    entry.name = utf8_or_replacement(it->path().filename().string());
    struct stat st {};
    // lstat describes the link itself, so a link to a folder is listed as a file and a dangling
    // link still appears. If the call fails, the entry stays in the list as a file of size 0.
    if (::lstat(it->path().c_str(), &st) == 0) {
      entry.is_dir = S_ISDIR(st.st_mode);
      entry.size = static_cast<uint64_t>(st.st_size);
    }
    entries.push_back(std::move(entry));
  }
  return render_folder_listing(path, entries);
}

std::vector<std::string> mention_candidates(const std::string& root) {
  const agent::path_policy::ReadClassifier classifier;
  refuse_blocked(classifier.classify(root));
  agent::tools::WalkFilters filters;
  filters.limit = kMaxMentionFiles;
  std::vector<fs::path> paths;
  // The file tools' walk takes the folder in its resolved form (it follows no link on the way).
  const fs::path base = agent::path_policy::resolve_physical(root);
  try {
    paths = agent::tools::StdFs().walk(base, filters);
  } catch (const Error& e) {
    throw Error(fmt::format("Failed to list {}: {}", root, e.what()));
  }
  std::vector<std::string> out;
  for (const fs::path& path : paths) {
    // An allowed root may still contain blocked files. They are dropped one by one, without an
    // error, so that one of them doesn't cost the user the whole list.
    const auto block = classifier.classify_lexical(path);
    if (block && !block->weak) continue;
    // Compares whole path components, so "/p/ab" doesn't count as lying below "/p/a". A base
    // written with a trailing slash ends in an empty component that no file path matches; that one
    // mismatch is tolerated.
    auto [root_end, path_at] = std::mismatch(base.begin(), base.end(), path.begin(), path.end());
    if (root_end != base.end() && !(std::next(root_end) == base.end() && root_end->empty())) continue;
    fs::path remainder;
    // What is left after the base becomes the relative name: base "/p" and path "/p/sub/c.txt"
    // give "sub/c.txt". A path equal to the base leaves nothing and is skipped below.
    for (; path_at != path.end(); ++path_at) remainder /= *path_at;
    std::string rest = utf8_or_replacement(remainder.string());
    std::replace(rest.begin(), rest.end(), '\\', '/');
    if (!rest.empty()) out.push_back(std::move(rest));
  }
  // The order is by byte value, so upper-case names come before lower-case ones, unlike in the
  // folder listing.
  std::stable_sort(out.begin(), out.end());
  return out;
}

}  // namespace lumadrift::app::resources
