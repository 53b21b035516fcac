/*
 * Lists a skill folder's files and reduces the list to one hash, and holds the checks that names,
 * paths and digests must pass. build_manifest walks the tree, with one list and one byte total
 * shared by the whole recursion, then sorts by path. manifest_hash depends on the order of its
 * input, so it needs a list sorted that way to give equal folders equal hashes.
 */
#include "app/src/skills/manifest.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>

#include "platform/base/blake3.h"
#include "platform/base/error.h"
#include "platform/base/utf8.h"

namespace lumadrift::app::skills {
namespace fs = std::filesystem;

namespace {

// Compared by exact name and for directories only: a regular file called "target" is listed, and
// so is a folder "Target".
constexpr std::array<std::string_view, 4> kSkippedDirNames = {"node_modules", "target", "__pycache__", "venv"};

// `out` and `total` carry on through the recursion, so both limits apply to the whole skill and
// not to each folder.
void walk(const fs::path& root, const fs::path& folder, const SkillFileReader& read,
          std::vector<models::SkillFile>& out, uint64_t& total) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) throw Error(ec.message()).context(fmt::format("read {}", folder.string()));
  std::vector<fs::path> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  // Directory order varies between systems; sorting makes the walk, and so the first error it
  // meets, the same everywhere.
  std::sort(entries.begin(), entries.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
  for (const auto& entry : entries) {
    const std::string name = entry.filename().native();
    if (!is_utf8(name) || name.starts_with('.')) continue;
    struct stat st {};
    // An entry that vanished after the listing is skipped, not reported.
    if (::lstat(entry.c_str(), &st) != 0) continue;
    // A link is never followed, so a link to the folder itself or its parent cannot make the walk loop.
    if (S_ISLNK(st.st_mode)) continue;
    if (S_ISREG(st.st_mode)) {
      // Tested before the entry is added: with 500 files in the list, the 501st throws.
      if (out.size() >= MAX_SKILL_FILES)
        throw Error::format("skill {} has more than {} files", root.string(), MAX_SKILL_FILES);
      total += static_cast<uint64_t>(st.st_size);
      if (total > MAX_SKILL_BYTES)
        throw Error::format("skill {} is larger than {} bytes", root.string(), MAX_SKILL_BYTES);
      std::string content;
      try {
        content = read(entry);
      } catch (Error& e) {
        throw std::move(e.context(fmt::format("read {}", name)));
      }
      out.push_back(models::SkillFile{.path = fs::relative(entry, root).generic_string(),
                                      .hash = blake3_hex(std::string_view(content)),
                                      .size = content.size(),
                                      .executable = (st.st_mode & S_IXUSR) != 0});
    } else if (S_ISDIR(st.st_mode)) {
      if (std::find(kSkippedDirNames.begin(), kSkippedDirNames.end(), name) != kSkippedDirNames.end()) continue;
      walk(root, entry, read, out, total);
    }
  }
}

}  // namespace

bool is_utf8(std::string_view s) { return utf8::is_valid(s); }

std::string read_manifest_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw Error::format("{}", std::generic_category().message(errno));
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw Error::format("{}", std::generic_category().message(errno));
  return data;
}

// The walk's order is not path order. It visits folder "a" before "a-b" and "a.md", but by path
// "a-b/x" < "a.md" < "a/x", because "-", "." and "/" are consecutive bytes. Hence the final sort.
std::vector<models::SkillFile> build_manifest(const fs::path& skill_dir, const SkillFileReader& read) {
  std::vector<models::SkillFile> out;
  uint64_t total = 0;
  walk(skill_dir, skill_dir, read, out, total);
  std::stable_sort(out.begin(), out.end(),
                   [](const models::SkillFile& a, const models::SkillFile& b) { return a.path < b.path; });
  return out;
}

// A path cannot contain a zero byte, so the zero after it marks its end without doubt. Size is
// left out; the file digest already covers the content.
std::string manifest_hash(const std::vector<models::SkillFile>& manifest) {
  Blake3Hasher h;
  static constexpr char kZero[1] = {0};
  static constexpr char kOne[1] = {1};
  for (const auto& f : manifest) {
    h.update(std::string_view(f.path));
    h.update(std::string_view(kZero, 1));
    h.update(std::string_view(f.hash));
    h.update(std::string_view(f.executable ? kOne : kZero, 1));
    h.update(std::string_view(kZero, 1));
  }
  return h.finalize_hex();
}

// Refusing a leading "." also rules out "." and "..", while "x.." passes.
bool is_safe_dir_name(std::string_view name) {
  return !name.empty() && name.front() != '.' && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos;
}

bool is_safe_relative_path(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  bool any = false;
  size_t start = 0;
  // The last segment ends at path.size(), which puts `start` one past it and ends the loop. "a/.."
  // yields "a", then "..", and is refused.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view seg = path.substr(start, end - start);
    if (seg == ".." || seg == ".") return false;
    if (!seg.empty()) any = true;
    start = end + 1;
  }
  return any;
}

// A digest is used as a file name under the blob folder; this alphabet has no "/" or ".", so it
// cannot lead elsewhere.
bool is_content_digest(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace lumadrift::app::skills
