/*
 * Keeps two process-wide folder lists behind one readers-writer lock. Registration normalises the
 * path before it takes the exclusive lock; readers get a copy made under the shared lock, so later
 * registrations do not change what a caller already holds.
 */
#include "agent-core/src/path_policy.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

namespace lumadrift::agent::path_policy {
namespace {

struct Lists {
  std::shared_mutex mutex;
  std::vector<std::filesystem::path> dirs;
  std::vector<std::filesystem::path> exceptions;
};

Lists& lists() {
  // Never deleted, so code that still runs during process exit can use the lists and their mutex.
  static Lists* const instance = new Lists();
  return *instance;
}

std::filesystem::path normalise(const std::filesystem::path& dir) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(dir, ec);
  auto normal = (ec ? dir : absolute).lexically_normal();
  // "/a/b/" and "/a/b" are one folder.
  if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path()) normal = normal.parent_path();
  return normal;
}

void add(std::vector<std::filesystem::path>& list, const std::filesystem::path& dir) {
  auto path = normalise(dir);
  // The search and the append share one exclusive lock; otherwise two threads could both miss the
  // same path and add it twice.
  std::unique_lock lock(lists().mutex);
  if (std::find(list.begin(), list.end(), path) == list.end()) list.push_back(std::move(path));
}

}  // namespace

void register_private_dir(const std::filesystem::path& dir) { add(lists().dirs, dir); }
void register_private_exception(const std::filesystem::path& dir) { add(lists().exceptions, dir); }

std::vector<std::filesystem::path> private_dirs() {
  std::shared_lock lock(lists().mutex);
  return lists().dirs;
}

std::vector<std::filesystem::path> private_exceptions() {
  std::shared_lock lock(lists().mutex);
  return lists().exceptions;
}

}  // namespace lumadrift::agent::path_policy
