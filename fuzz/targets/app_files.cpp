// links: ld_app
// Files the program reads from its folders, written to disk and read back the way it reads them; the
// first byte picks the file.
//   0: a SKILL.md in a skill folder, found by the folder scanner (front matter, body, manifest).
//   1: the device's sync settings file; what reads must write out and read back the same.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "app/src/skills/frontmatter.h"
#include "app/src/skills/scanner.h"
#include "app/src/sync/sync_crypto_state/sync_settings.h"

namespace fs = std::filesystem;
namespace settings = lumadrift::app::sync_crypto_state;

namespace {

// One folder for the whole run, removed when the run ends.
struct Scratch {
  fs::path dir;
  Scratch() {
    std::string name = (fs::temp_directory_path() / "fuzz-app-files-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) std::abort();
    dir = name;
    fs::create_directories(dir / "skills" / "a-skill");
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

const fs::path& scratch() {
  static const Scratch folder;
  return folder.dir;
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void skill_file(std::string_view bytes) {
  const fs::path root = scratch() / "skills";
  write_file(root / "a-skill" / "SKILL.md", bytes);
  // The name is the front matter's, even an empty one, else the folder's.
  for (const auto& skill : lumadrift::app::skills::SkillScanner::scan_directory(root, "user")) {
    const auto named = lumadrift::app::skills::parse_frontmatter(bytes).first.name;
    if (skill.path != "a-skill" || skill.name != named.value_or("a-skill")) {
      std::fprintf(stderr, "app files: the skill in a-skill was found as %s named %s\n", skill.path.c_str(),
                   skill.name.c_str());
      std::abort();
    }
  }
}

void settings_file(std::string_view bytes) {
  write_file(scratch() / settings::kSettingsFile, bytes);
  const settings::SyncSettings loaded = settings::load_settings(scratch());
  const auto again = settings::settings_from_json(settings::settings_to_json(loaded));
  if (!again || !(*again == loaded)) {
    std::fprintf(stderr, "app files: sync settings do not survive being written and read again\n");
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] % 2 == 0) {
    skill_file(rest);
  } else {
    settings_file(rest);
  }
  return 0;
}
