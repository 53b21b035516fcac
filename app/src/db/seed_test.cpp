/*
 * Runs the seeding pass on a test database against a loopback HTTP server that plays the model
 * server, then checks rows, ids, log lines and the number of requests. The fixture points the
 * options at that server, so a test steers discovery by setting the fake's status, body or stall
 * flag before it calls the pass. Calling the pass again on the same database stands for a later
 * start. Many checks compare log text literally, so rewording a message in the seeding code means
 * changing it here too. The last test covers name formatting and the embedding filter without a
 * database.
 */
#include <algorithm>
#include <atomic>
#include <chrono>

#include <gtest/gtest.h>

#include "app/src/db/config_store_test_support.h"
#include "app/src/db/default_prompts.h"
#include "app/src/db/model_rows.h"
#include "app/src/db/prompts.h"
#include "app/src/db/providers.h"
#include "app/src/db/seed.h"
#include "app/src/db/settings.h"
#include "app/src/db/system_ids.h"
#include "app/src/db/users.h"
#include "app/src/models/model_display_name.h"
#include "app/src/models/prompt.h"
#include "app/src/models/provider.h"
#include "app/src/models/user.h"
#include "platform/http/testing/loopback_server.h"

namespace lumadrift::app {
namespace {

// Each entry takes a different path through discovery: one with a size, one dropped as an
// embedding model, and one without a size, which gets no description.
constexpr std::string_view kThreeModels = R"({"models":[
  {"name":"llama3.2:3b","model":"llama3.2:3b","size":2019393189,"details":{"family":"llama"}},
  {"name":"nomic-embed-text:latest","size":274302450},
  {"name":"gpt-oss:20b"}]})";

// A stand-in for the local model server: answers GET /api/tags with the configured status and body.
class FakeModelServer {
 public:
  // The handler captures `this` and reads the fields when a request arrives, so a test can change
  // the answer between passes without restarting the server.
  FakeModelServer() {
    server_.server().Get("/api/tags", [this](const httplib::Request&, httplib::Response& res) {
      ++requests;
      if (stall) {
        // Far longer than the client's time-outs in the fixture, so the client gives up first.
        server_.stopping().wait_for(std::chrono::seconds(30));
        return;
      }
      res.status = status;
      res.set_content(body, "application/json");
    });
    server_.start();
  }
  std::string url() const { return server_.url(""); }

  // Atomic because the server counts requests while the test's own thread is blocked in the client
  // or reading the total.
  std::atomic<int> requests{0};
  int status = 200;
  std::string body{kThreeModels};
  bool stall = false;

 private:
  // Declared after the fields the handler uses, so it is destroyed before them.
  http::LoopbackServer server_;
};

class SeedTest : public testing::ConfigStoreTest {
 protected:
  SeedTest() {
    options.local_server_url = fake.url();
    options.connect_timeout = std::chrono::milliseconds(500);
    options.read_timeout = std::chrono::milliseconds(300);
    options.total_timeout = std::chrono::milliseconds(1'000);
  }
  // Every row the pass may write, with its stamp, so a second pass can be shown to write nothing.
  std::string snapshot() {
    std::string out;
    // In SQL, joining NULL to text gives NULL, so without IFNULL a live row would lose its id and
    // stamp from the snapshot. The ordering makes two snapshots comparable as plain text.
    for (const char* sql : {"SELECT id || updated_at || IFNULL(deleted_at, '') FROM users ORDER BY id",
                            "SELECT id || updated_at || IFNULL(deleted_at, '') FROM providers ORDER BY id",
                            "SELECT id || updated_at || IFNULL(deleted_at, '') FROM models ORDER BY id",
                            "SELECT id || updated_at || IFNULL(deleted_at, '') FROM prompts ORDER BY id",
                            "SELECT key || value || updated_at FROM settings ORDER BY key"}) {
      auto c = db.main().acquire();
      auto st = c->query(sql);
      while (st.step()) out += st.get<std::string>(0) + "\n";
    }
    return out;
  }
  // Has to match the name seed_local_provider builds from its prefix and the provider type.
  const std::string local_provider_id = system_uuid("lumadrift.provider.ollama");

  FakeModelServer fake;
  SeedOptions options;
  testing::LogLines log;
};

TEST_F(SeedTest, AFreshDatabaseGetsEverythingOnceAndASecondStartWritesNothing) {
  db::seed_default_data(db, options);

  const auto self = db::get_self_user(db);
  ASSERT_TRUE(self);
  EXPECT_EQ(self->id, system_uuid("lumadrift.user.self"));
  EXPECT_EQ(self->display_name, "You");
  EXPECT_EQ(self->avatar_text, "\U0001F464");

  const auto providers = db::list_providers(db);
  ASSERT_EQ(providers.size(), 1u);
  EXPECT_EQ(providers[0].id, local_provider_id);
  EXPECT_EQ(providers[0].provider_type, "ollama");
  EXPECT_EQ(providers[0].base_url, fake.url());

  const auto found = db::list_models(db);
  ASSERT_EQ(found.size(), 2u);  // the embedding model is left out
  EXPECT_EQ(found[0].model_id, "llama3.2:3b");
  EXPECT_EQ(found[0].name, "Llama3.2 3B");
  EXPECT_EQ(found[0].description, "Size: 1.88 GB");
  // The seeding pass does not re-key models, so this id comes from db::create_model, which derives
  // it from the provider id and the server's model name.
  EXPECT_EQ(found[0].id, system_uuid("lumadrift.model." + local_provider_id + ".llama3.2:3b"));
  EXPECT_EQ(found[1].name, "GPT OSS 20B");
  EXPECT_EQ(found[1].description, std::nullopt);

  const auto prompts = db::list_prompts(db);
  ASSERT_EQ(prompts.size(), kDefaultPrompts.size());
  for (const auto& entry : kDefaultPrompts) {
    const auto p = db::get_prompt(db, default_prompt_id(entry.name));
    ASSERT_TRUE(p) << entry.name;
    EXPECT_EQ(p->content, entry.content);
    EXPECT_EQ(p->category, entry.category);
    EXPECT_TRUE(p->is_system);
    EXPECT_FALSE(p->is_starred);
    // Allows printable ASCII only, 0x20 to 0x7e, so a line break, a tab or a typographic quote in
    // a default prompt fails here.
    EXPECT_TRUE(std::all_of(entry.content.begin(), entry.content.end(), [](char ch) {
      return ch >= 0x20 && ch < 0x7f;
    })) << entry.name;
  }
  EXPECT_EQ(default_prompt_id("UX/UI Developer"), system_uuid("lumadrift.prompt.UX/UI Developer"));
  EXPECT_EQ(db::get_setting(db, "default_permission_mode"), "auto");

  const auto lines = log.all();
  // The library's size is pinned as a number here and in later tests, so adding or removing a
  // default prompt means updating each of them.
  EXPECT_EQ(log.count("✅ [db] Created prompt: "), 17u);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "✅ [db] Created prompt: Philosopher (Well-being)"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "✅ [db] Found 2 local Ollama models"), lines.end());
  EXPECT_EQ(lines.back(), "🎉 [db] Seeding complete!");

  const std::string before = snapshot();
  log.clear();
  db::seed_default_data(db, options);
  // The stamps are part of the snapshot, so even rewriting a row with the same values shows up
  // once its updated_at changes.
  EXPECT_EQ(snapshot(), before);
  // The complete log of a second start. There is no closing "Seeding complete!" because the
  // existing models end the pass early, and an existing provider is accepted without a message.
  EXPECT_EQ(log.all(),
            (std::vector<std::string>{
                "✅ [db] Self user already exists: You",
                "✅ [db] Models already exist for provider, skipping model seed",
                "⚠️  [db] No assistants found, but models exist. You may need to manually create assistants.",
            }));
  EXPECT_EQ(fake.requests.load(), 1);
}

TEST_F(SeedTest, DiscoveryFailuresAreWarningsNotErrors) {
  struct Case {
    int status;
    std::string body;
    std::string warning;
  };
  // The cases share one database and act as three successive starts. None of them stores a model,
  // so each one asks the server again. The last entry lacks "name", and its warning is compared
  // only up to the part that comes from the JSON library.
  for (const Case& c :
       {Case{404, "nope",
             "⚠️  [db] Could not connect to local Ollama: [HTTP 404] Failed to fetch Ollama models: nope"},
        Case{200, R"({"models":[]})", "⚠️  [db] No models found in local Ollama"},
        Case{200, R"({"models":[{"size":1}]})", "⚠️  [db] Could not connect to local Ollama: "}}) {
    fake.status = c.status;
    fake.body = c.body;
    log.clear();
    db::seed_default_data(db, options);
    const auto lines = log.all();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const auto& l) { return l.starts_with(c.warning); }))
        << c.warning;
    EXPECT_EQ(log.count("⚠️  [db] Ollama not available, no models seeded. User will configure via onboarding."),
              1u);
    EXPECT_EQ(lines.back(), "🎉 [db] Seeding complete!");
    EXPECT_TRUE(db::list_models(db).empty());
  }
  // Every start retries discovery, the library is not made twice, and the permission mode is written
  // on the first start only, even when it was removed since.
  EXPECT_EQ(fake.requests.load(), 3);
  EXPECT_EQ(db::list_prompts(db).size(), 17u);
  // The second and third starts both skip the prompts, but the log is cleared before each case, so
  // only the last skip is counted.
  EXPECT_EQ(log.count("✅ [db] Prompts already exist, skipping prompt seed"), 1u);
  db.main().execute("DELETE FROM settings WHERE key = 'default_permission_mode'");
  db::seed_default_data(db, options);
  EXPECT_EQ(db::get_setting(db, "default_permission_mode"), std::nullopt);
}

TEST_F(SeedTest, AServerThatNeverAnswersDoesNotHoldUpStartUp) {
  fake.stall = true;
  db::seed_default_data(db, options);
  EXPECT_EQ(log.count("⚠️  [db] Could not connect to local Ollama: "), 1u);
  EXPECT_EQ(log.all().back(), "🎉 [db] Seeding complete!");
  EXPECT_EQ(db::list_prompts(db).size(), 17u);

  // Nothing listening at all.
  options.local_server_url = "http://127.0.0.1:1";
  // The first pass stored the fake's address in the provider, and a stored address wins over the
  // options. Only with NULL there does the pass turn to the address set above; otherwise it would
  // reach the stalled server again and give the same warning.
  db.main().execute("UPDATE providers SET base_url = NULL");
  log.clear();
  db::seed_default_data(db, options);
  EXPECT_EQ(log.count("⚠️  [db] Could not connect to local Ollama: "), 1u);
}

TEST_F(SeedTest, DeletedSeededRowsComeBackInPlace) {
  // A failing server keeps models out of the database, so neither pass stops at the model check
  // and both get as far as the prompts.
  fake.status = 503;
  db::seed_default_data(db, options);
  const auto provider_created = column("providers", "created_at", local_provider_id);
  db::delete_provider(db, local_provider_id);
  for (const auto& p : db::list_prompts(db)) db::delete_prompt(db, p.id);
  db.main().execute("UPDATE users SET deleted_at = updated_at");

  db::seed_default_data(db, options);
  const auto provider = db::get_provider(db, local_provider_id);
  ASSERT_TRUE(provider);
  EXPECT_EQ(provider->provider_type, "ollama");
  // An unchanged creation time shows that the old row was revived, not replaced by a new one under
  // the same id.
  EXPECT_EQ(provider->created_at, provider_created);
  EXPECT_EQ(count("SELECT COUNT(*) FROM providers"), 1);
  // Counts deleted rows too, so 17 here together with 17 live prompts below means that no second
  // copy was inserted.
  EXPECT_EQ(count("SELECT COUNT(*) FROM prompts"), 17);
  EXPECT_EQ(db::list_prompts(db).size(), 17u);
  EXPECT_EQ(db::get_prompt(db, default_prompt_id("SQL Terminal"))->category, "Terminal Emulator");
  EXPECT_EQ(count("SELECT COUNT(*) FROM users WHERE deleted_at IS NULL"), 1);
  EXPECT_EQ(log.all().back(), "🎉 [db] Seeding complete!");
}

TEST_F(SeedTest, UsesTheExistingLocalProviderAndOnlyItsModels) {
  // A self user exists already: not a first run, so the permission mode is left alone.
  models::CreateUserRequest me;
  me.username = "me";
  me.display_name = "Me";
  me.is_self = true;
  db::create_user(db, me);

  models::CreateProviderRequest other;
  other.name = "Differently cased";
  other.provider_type = "Ollama";
  const auto other_id = db::create_provider(db, other).id;
  models::CreateModelRequest m;
  // A model of another provider, which must not make the pass believe that the local provider is
  // already filled.
  m.name = "Elsewhere";
  m.provider_id = other_id;
  m.model_id = "x";
  db::create_model(db, m);

  models::CreateProviderRequest remote;
  remote.name = "Remote";
  remote.provider_type = "ollama";
  // The trailing slash checks the address joining: a doubled slash would ask for "//api/tags",
  // which the fake does not serve.
  remote.base_url = fake.url() + "/";
  const auto remote_id = db::create_provider(db, remote).id;

  db::seed_default_data(db, options);
  EXPECT_EQ(db::list_providers(db).size(), 2u);  // the "ollama" provider is used, "Ollama" is not it
  EXPECT_EQ(fake.requests.load(), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM models WHERE provider_id = '" + remote_id + "'"), 2);
  EXPECT_EQ(db::get_setting(db, "default_permission_mode"), std::nullopt);
  EXPECT_EQ(db::get_self_user(db)->display_name, "Me");
}

TEST(ModelDisplayName, FollowsTheServersNamingHabits) {
  struct Case {
    std::string_view id, name;
  };
  // The cases show that the part after the colon is upper-cased with its hyphens kept, while
  // hyphens before it become spaces: "qwen2.5-coder:7b-instruct-q4" gives "Qwen2.5 Coder
  // 7B-INSTRUCT-Q4". "gpt" and "oss" become capitals throughout, unlike "phi".
  for (const Case& c :
       {Case{"llama3.2:3b", "Llama3.2 3B"}, Case{"gpt-oss:20b", "GPT OSS 20B"},
        Case{"qwen2.5-coder:7b-instruct-q4", "Qwen2.5 Coder 7B-INSTRUCT-Q4"}, Case{"mixtral-8x7b", "Mixtral 8x 7b"},
        Case{"phi-3.5", "Phi 3.5"}, Case{"deepseek-r1", "Deepseek R1"}}) {
    EXPECT_EQ(format_model_display_name(c.id), c.name) << c.id;
  }
  // "BGE-m3" matches only because the id is lower-cased first, and "text-anything" only through
  // its prefix; the others match on a part inside the name.
  for (std::string_view id : {"nomic-embed-text", "BGE-m3", "text-anything", "jina-reranker-v2", "mxbai-embed-large"}) {
    EXPECT_TRUE(seed::is_embedding_model(id)) << id;
  }
  EXPECT_FALSE(seed::is_embedding_model("llama3.2"));
}

}  // namespace
}  // namespace lumadrift::app
