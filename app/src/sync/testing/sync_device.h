#pragma once
// Simulated devices for the sync pass tests: each has its own home, data and cache folders (so its
// own database, settings and key chain) and a headless application over them; every home holds the
// cloud-drive container path as a link to one shared folder. The container is found through HOME,
// so a device is made current with `use()` before its engine is looked for.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent-core/src/sync_crypto/artifact.h"
#include "agent-core/src/sync_crypto/sync_crypto.h"
#include "app/config/app_config.h"
#include "app/src/db/database.h"
#include "app/src/secrets/keychain.h"
#include "app/src/secrets/master_key.h"
#include "app/src/state/app_state.h"
#include "app/src/storage/storage.h"
#include "app/src/sync/sync_wiring.h"
#include "app/src/sync/testing/sync_files.h"
#include "platform/keychain/secret_backend.h"
#include "platform/shell/base/app_handle.h"
#include "platform/shell/bridge/event_bus.h"

namespace lumadrift::app::testing {

namespace fs = std::filesystem;

// Cheap Argon2 costs: these tests are about passes, not key derivation.
inline constexpr agent::sync_crypto::ArgonParams kFastArgon{64, 1, 1};
inline constexpr const char* kPassphrase = "amber birch cedar delta ember fjord";

// One master key in an in-memory keychain for the whole process, so key chains can be written.
// Installed again for every device: a test before this one may have swapped the keychain or
// forgotten the key; the key itself stays the same, so devices of one test share it.
inline void use_memory_keychain() {
  static const auto backend = std::make_shared<lumadrift::keychain::MemoryBackend>();
  keychain::use_backend_for_testing(backend);
  crypto::init_encryption_key();
}

struct SyncDevice {
  fs::path root;
  fs::path cloud;
  std::unique_ptr<shell::AppHandle> app;
  std::shared_ptr<AppState> state;
  fs::path data_dir;
  SyncWiring wiring;
  std::vector<std::string> events_seen;

  SyncDevice(fs::path root_dir, fs::path shared_cloud) : root(std::move(root_dir)), cloud(std::move(shared_cloud)) {
    use_memory_keychain();
    fs::create_directories(container().parent_path());
    fs::create_directory_symlink(cloud, container());
    use();
    // The user folders are cached by the first lookup in the process, so each device gets folders
    // of its own through an identifier of its own.
    static int devices = 0;
    shell::Context context{config::app_config(), config::permission_set(), nullptr};
    context.config.identifier += ".device-" + std::to_string(++devices);
    app = std::make_unique<shell::AppHandle>(shell::headless_app(std::move(context)));
    data_dir = app->paths().app_data_dir();
    fs::create_directories(data_dir);
    fs::create_directories(data_dir / "attachments" / "files");
    state = std::make_shared<AppState>();
    state->db = std::make_shared<Database>(Database::open((data_dir / "data.db").string()));
    state->sync_engine = std::make_shared<SyncEngineSlot>();
    app->manage(state);
    wiring = SyncWiring{data_dir, data_dir / "data.db", app->paths().app_cache_dir() / "sync-stage"};
    fs::create_directories(wiring.stage_dir);
    for (const char* name : {"sync-merged", "sync-error", "sync-locked", "skills-changed"}) {
      app->events().listen(name, 1);
    }
  }

  fs::path container() const { return root / "home" / "Library" / "Mobile Documents" / "iCloud~app~lumadrift"; }
  fs::path attachments() const { return data_dir / "attachments"; }

  void use() const {
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "xdg").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
  }

  const std::shared_ptr<SyncEngineSlot>& slot() const { return state->sync_engine; }
  Database& db() const { return *state->db; }

  // A new group (this device creates it) or the group already published into the folder.
  agent::sync_crypto::SyncCrypto create_group() const {
    return agent::sync_crypto::SyncCrypto::bootstrap_with_params(kPassphrase, kFastArgon);
  }
  agent::sync_crypto::SyncCrypto join_group() const {
    const auto header = agent::sync_crypto::read_artifact_header(cloud / "snapshot.db.enc");
    return agent::sync_crypto::SyncCrypto::from_passphrase(header, kPassphrase, true);
  }
  void install(agent::sync_crypto::SyncCrypto crypto) const {
    use();
    wiring.install_engine(slot(), container(), std::move(crypto));
  }

  // The events emitted since the last call, as "name payload".
  std::vector<std::string> take_events() {
    std::vector<std::string> out;
    while (auto batch = app->events().take_batch()) {
      for (const auto& pair : nlohmann::json::parse(*batch)) {
        out.push_back(pair[1]["event"].get<std::string>() + " " + pair[1]["payload"].dump());
      }
    }
    return out;
  }

  void exec(const std::string& sql) const { db().main().exec(sql); }
  int64_t count(const std::string& sql) const { return db().main().query_value<int64_t>(sql).value_or(-1); }
  std::optional<std::string> text(const std::string& sql) const { return db().main().query_value<std::string>(sql); }

  void add_message(const std::string& conversation, const std::string& message, const std::string& content) const {
    exec("INSERT OR IGNORE INTO conversations (id, title, created_at, updated_at) VALUES ('" + conversation +
         "', 't', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')");
    exec("INSERT INTO messages (id, conversation_id, sender_type, content, created_at, updated_at) VALUES ('" +
         message + "', '" + conversation + "', 'user', '" + content +
         "', '2026-01-01T00:00:01Z', '2026-01-01T00:00:01Z')");
  }

  // Stores `bytes` as an attachment of `message`; returns its content hash.
  std::string attach(const std::string& message, const std::string& file_id, const std::string& bytes,
                     const std::string& ext = "txt", const std::string& mime = "text/plain") const {
    const std::string hash = digest(bytes);
    const std::string storage = "files/" + hash + "." + ext;
    std::ofstream(attachments() / storage, std::ios::binary) << bytes;
    exec(
        "INSERT INTO files (id, file_name, file_size, mime_type, storage_path, content_hash, created_at, "
        "updated_at) VALUES ('" +
        file_id + "', 'f." + ext + "', " + std::to_string(bytes.size()) + ", '" + mime + "', '" + storage + "', '" +
        hash + "', '2026-01-01T00:00:02Z', '2026-01-01T00:00:02Z')");
    exec(
        "INSERT INTO message_attachments (id, message_id, attachment_type, attachment_id, display_order, "
        "created_at) VALUES ('ma-" +
        file_id + "', '" + message + "', 'file', '" + file_id + "', 0, '2026-01-01T00:00:02Z')");
    return hash;
  }
};

}  // namespace lumadrift::app::testing
