// The provider, model, catalogue, search, settings and library commands as the page reaches them:
// through the dispatcher, on a real database in a temporary folder.

#include <glib.h>
#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "agent-core/src/tools/bash_session_manager.h"

#include "app/config/app_config.h"
#include "app/src/commands/dispatcher.h"
#include "app/src/commands/testing/command_caller.h"
#include "app/src/db/conversations.h"
#include "app/src/db/testing/temp_db_dir.h"
#include "app/src/mcp/manager.h"
#include "app/src/model_catalog/capabilities.h"
#include "app/src/permission/permission.h"
#include "app/src/state/app_state.h"
#include "app/src/storage/storage.h"
#include "app/src/storage/tool_outputs.h"
#include "platform/http/testing/loopback_server.h"
#include "platform/log/logger.h"
#include "platform/shell/base/app_handle.h"
#include "platform/sqlite/pool.h"
#include "platform/sqlite/transaction.h"

namespace lumadrift::app {
namespace {

using nlohmann::json;

// A running application's handle without a window, with a real database.
class CommandTest : public ::testing::Test {
 public:
  // The comma operator runs point_folders_at before headless_app, so the XDG variables already
  // name the temporary folder when the handle is built. This also relies on dir being declared
  // ahead of app, because members are initialised in declaration order.
  CommandTest()
      : app((point_folders_at(dir),
             shell::headless_app(shell::Context{config::app_config(), config::permission_set(), nullptr}))) {
    db = std::make_shared<Database>(Database::open(dir.main_path()));
    state = std::make_shared<AppState>();
    state->db = db;
    state->active_generations = std::make_shared<GenerationRegistry>();
    state->mcp_manager = std::make_shared<McpConnectionManager>();
    state->session_grants = std::make_shared<SessionGrantsMap>();
    state->bash_manager = std::make_shared<agent::BashSessionManager>();
    state->capabilities = std::make_shared<CapabilitiesCache>();
    // The fixture keeps its own pointer to the same AppState, which is how a test can install a
    // catalogue or take a generation lease and have the commands see it.
    app.manage(state);
  }

  // The final 1 overwrites values left by an earlier fixture in the same process. The environment
  // is process-wide, so two of these fixtures must not be alive at once.
  static bool point_folders_at(const testing::TempDbDir& dir) {
    ::setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (dir.path() / "cache").c_str(), 1);
    return true;
  }

  json invoke(const std::string& command, json args = json::object()) {
    return testing::invoke_command(app, command, std::move(args));
  }
  // Tests also call this purely for a command's effect and drop the result. The default is an
  // empty object rather than null, so a command without arguments still receives an object.
  json value(const std::string& command, json args = json::object()) {
    return testing::command_value(app, command, std::move(args));
  }
  std::string rejection(const std::string& command, json args = json::object()) {
    return testing::command_rejection(app, command, std::move(args));
  }

  // Starts a command and returns where its answer envelope lands once the main context has turned.
  std::shared_ptr<std::optional<std::string>> start(const std::string& command, json args) {
    // The slot is shared with the responder's callback, so it outlives this call and a late answer
    // still has somewhere to land. An empty optional means that no answer has come yet.
    auto envelope = std::make_shared<std::optional<std::string>>();
    shell::Responder responder([envelope](std::string text) { *envelope = std::move(text); });
    dispatch(app,
             shell::Invocation{command, std::make_shared<const json>(std::move(args)), nullptr, "main", responder});
    return envelope;
  }
  // Turns the main context for `period`, or until the answer is in when `until_answered` is set.
  static void turn_main_context(const std::shared_ptr<std::optional<std::string>>& envelope,
                                std::chrono::milliseconds period, bool until_answered) {
    // A steady clock keeps the deadline independent of changes to the system time.
    const auto end = std::chrono::steady_clock::now() + period;
    // With until_answered false the whole period is spent even if an answer arrives early, which
    // lets a caller check that none came.
    while (std::chrono::steady_clock::now() < end && !(until_answered && *envelope)) {
      // FALSE makes the iteration non-blocking, since a blocking one could sleep past the deadline
      // when no event comes. It returns false when nothing was dispatched, and the pause of 1 ms
      // then keeps the loop from spinning.
      if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // Adds a user message and returns its id. No parent is sent, and messages added one after
  // another show up together in the conversation's listing.
  std::string message(const std::string& conversation_id, const std::string& content) {
    return value("create_message",
                 {{"req",
                   {{"conversation_id", conversation_id}, {"sender_type", "user"}, {"content", content}}}})["id"];
  }

  // Declared first and therefore destroyed last: the folder must outlive the database and the
  // application state that work inside it.
  testing::TempDbDir dir;
  shell::AppHandle app;
  std::shared_ptr<Database> db;
  std::shared_ptr<AppState> state;
};

TEST_F(CommandTest, CapabilityCommandsAnswerFromTheInstalledCatalogue) {
  // Before anything is installed the info is still a full object, with a count of 0, a null date
  // and the source "none", not an error.
  EXPECT_EQ(value("get_capabilities_cache_info"),
            (json{{"entry_count", 0}, {"last_updated", nullptr}, {"source", "none"}}));
  // The catalogue files the model under "google" while the page asks for "gemini", so the lookup
  // has to translate the provider type. The date reported for the cache comes from the entry's own
  // last_updated.
  state->capabilities->install(CapabilitiesCache::parse_entries(R"({"google": {"models": {"gemini-2.5-pro": {
      "tool_call": true, "reasoning": true, "modalities": {"input": ["text", "image"], "output": ["text"]},
      "limit": {"context": 1048576, "output": 65536}, "last_updated": "2025-06-05"}}}})"),
                               "bundled");
  EXPECT_EQ(value("get_capabilities_cache_info"),
            (json{{"entry_count", 1}, {"last_updated", "2025-06-05"}, {"source", "bundled"}}));
  // The flags are derived from the entry: "image" among the inputs gives vision, while an output
  // list holding just "text" gives no image generation.
  EXPECT_EQ(value("get_model_capabilities", {{"providerType", "gemini"}, {"modelId", "gemini-2.5-pro"}}),
            (json{{"supports_tool_use", true},
                  {"supports_vision", true},
                  {"supports_image_generation", false},
                  {"supports_reasoning", true},
                  {"max_context_length", 1048576},
                  {"max_output_length", 65536}}));
  // A model that is not in the catalogue answers an object with the same six keys, each null,
  // instead of failing.
  const json unknown = value("get_model_capabilities", {{"providerType", "openai"}, {"modelId", "nope"}});
  for (const auto& [key, v] : unknown.items()) EXPECT_TRUE(v.is_null()) << key;
  // Without the size check an empty object would pass the loop above, which would then have
  // nothing to look at.
  EXPECT_EQ(unknown.size(), 6u);
  EXPECT_EQ(rejection("get_model_capabilities", {{"providerType", "openai"}}),
            "invalid args `modelId` for command `get_model_capabilities`: command get_model_capabilities missing "
            "required key modelId");
}

TEST_F(CommandTest, HistorySearchFindsMessagesAndTitles) {
  const std::string trip = value("create_conversation", {{"req", {{"title", "Trip to Lisbon 50% off"}}}})["id"];
  const std::string other = value("create_conversation", {{"req", {{"title", "Groceries"}}}})["id"];
  message(trip, "book the train to Lisbon");
  message(other, "buy apples and a train ticket");

  // The word stands in one message of each conversation and in neither title, hence two message
  // hits and no conversation hits.
  const json hits = value("search_chat_history", {{"query", "train"}});
  EXPECT_EQ(hits["messages"].size(), 2u);
  EXPECT_EQ(hits["total_message_count"], 2);
  EXPECT_TRUE(hits["search_time_ms"].is_number_float());
  // Looking at the first hit is enough whatever the ranking, because both messages contain the
  // word.
  EXPECT_NE(hits["messages"][0]["content_snippet"].get<std::string>().find("<mark>train</mark>"), std::string::npos);
  EXPECT_EQ(hits["conversations"].size(), 0u);

  // A limit of 0 empties the message hits but leaves the title matches in place. The lower-case
  // query also shows that titles match without regard to case.
  const json titles = value("search_chat_history", {{"query", "lisbon"}, {"limit", 0}});
  EXPECT_EQ(titles["messages"].size(), 0u);
  ASSERT_EQ(titles["conversations"].size(), 1u);
  EXPECT_EQ(titles["conversations"][0]["id"], trip);
  EXPECT_EQ(titles["conversations"][0]["last_message"], "book the train to Lisbon");

  // A query of spaces answers empty results rather than an error, and a null offset is accepted
  // like an absent one.
  const json blank = value("search_chat_history", {{"query", "   "}, {"offset", nullptr}});
  EXPECT_EQ(blank["messages"].size(), 0u);
  EXPECT_EQ(blank["conversations"].size(), 0u);
  EXPECT_EQ(blank["total_message_count"], 0);

  // Punctuation is searched as text, not read as query syntax.
  EXPECT_EQ(value("search_chat_history", {{"query", "\"train"}})["messages"].size(), 2u);

  // Deleting a conversation must take its messages out of the search too, so the hits for the same
  // word drop from two to one.
  value("delete_conversation", {{"id", other}});
  EXPECT_EQ(value("search_chat_history", {{"query", "train"}})["messages"].size(), 1u);
}

TEST_F(CommandTest, SettingsLogTheirCallsAndAModeChangeForgetsTheSessionGrantsAndNetwork) {
  // The capture has to exist before the first command whose log lines are checked.
  log::LogCapture captured;
  const std::string id = value("create_conversation", {{"req", {{"title", "c"}}}})["id"];
  // The lock is held by a temporary and released at the end of the expression. Keeping it longer
  // would block the settings command, which needs the same map to drop the grants.
  auto grants_of = [&] { return state->session_grants->lock()->count(id); };
  auto grant = [&] { (*state->session_grants->lock())[id] = std::make_shared<SessionGrants>(); };
  // The pointer is kept across the commands, so the later checks pass only if a mode change resets
  // this very flag and does not merely replace it.
  const auto network = state->bash_manager->network_flag(id);
  network->store(true);  // an escalation opened the shell's network

  EXPECT_EQ(value("get_conversation_settings", {{"conversationId", id}})["permission_mode"], "ask");
  EXPECT_TRUE(captured.contains("[conversation_settings] get_conversation_settings called: " + id));
  EXPECT_TRUE(captured.contains("[conversation_settings] get_conversation_settings result: Ok("));

  grant();
  value("update_conversation_settings", {{"conversationId", id}, {"req", {{"permission_mode", "ask"}}}});
  EXPECT_EQ(grants_of(), 1u) << "the same mode keeps the grants";
  EXPECT_TRUE(network->load());
  EXPECT_TRUE(captured.contains("[conversation_settings] update_conversation_settings called: " + id + ", req: {"));
  // A request that leaves out permission_mode is not a mode change, so the grants stay.
  value("update_conversation_settings", {{"conversationId", id}, {"req", {{"context_message_count", 4}}}});
  EXPECT_EQ(grants_of(), 1u);
  const json changed =
      value("update_conversation_settings", {{"conversationId", id}, {"req", {{"permission_mode", "yolo"}}}});
  EXPECT_EQ(changed["permission_mode"], "yolo");
  // The count of 4 came from the previous request and this one named just the mode: fields left
  // out of an update keep their stored values.
  EXPECT_EQ(changed["context_message_count"], 4);
  EXPECT_EQ(grants_of(), 0u);
  EXPECT_FALSE(network->load()) << "a mode change closes the shell's network again";

  // The unknown mode is refused while the arguments are being read. Only the start of the message
  // is compared, so the parser's own wording may vary.
  EXPECT_TRUE(rejection("update_conversation_settings", {{"conversationId", id}, {"req", {{"permission_mode", "all"}}}})
                  .starts_with("invalid args `req`"));
  // Resetting the tools leaves the permission mode alone, so it is still the "yolo" set above.
  EXPECT_EQ(value("reset_conversation_tools_to_global", {{"conversationId", id}})["permission_mode"], "yolo");
  EXPECT_TRUE(captured.contains("[conversation_settings] reset_conversation_tools_to_global called: " + id));
  EXPECT_EQ(value("delete_conversation_settings", {{"conversationId", id}}), nullptr);
  // The second delete finds no settings left and still answers null, so the page may repeat it.
  EXPECT_EQ(value("delete_conversation_settings", {{"conversationId", id}}), nullptr);
  // With the settings deleted, reading falls back to the default mode "ask" and does not fail.
  EXPECT_EQ(value("get_conversation_settings", {{"conversationId", id}})["permission_mode"], "ask");
}

TEST_F(CommandTest, MessageTreeEditsWaitForTheRunningTurn) {
  const std::string id = value("create_conversation", {{"req", {{"title", "c"}}}})["id"];
  const std::string first = message(id, "one");
  message(id, "two");
  {
    // The lease marks the conversation as running for as long as this block lasts. Leaving the
    // block ends it, which is why the same clear succeeds further down.
    auto lease = GenerationRegistry::try_start(state->active_generations, id);
    for (const auto& [command, args] : std::vector<std::pair<std::string, json>>{
             {"clear_messages_by_conversation", {{"conversationId", id}}},
             {"delete_messages_from", {{"conversationId", id}, {"messageId", first}}},
             {"set_active_message", {{"conversationId", id}, {"messageId", first}}}}) {
      EXPECT_EQ(rejection(command, args), "A generation is already running for this conversation") << command;
    }
    // Reading is allowed during a turn, and both messages being present shows that none of the
    // refused edits took partial effect.
    EXPECT_EQ(value("list_messages_by_conversation", {{"conversationId", id}}).size(), 2u);
  }
  EXPECT_EQ(value("clear_messages_by_conversation", {{"conversationId", id}}), nullptr);
  EXPECT_EQ(value("list_messages_by_conversation", {{"conversationId", id}}).size(), 0u);
  // Clearing must reach the search as well as the message rows, otherwise a cleared text would
  // still be found.
  EXPECT_EQ(value("search_chat_history", {{"query", "one"}})["messages"].size(), 0u);
}

TEST_F(CommandTest, MessageListingTakesItsCursorWhole) {
  const std::string id = value("create_conversation", {{"req", {{"title", "c"}}}})["id"];
  message(id, "one");
  const std::string second = message(id, "two");
  // The listing runs from oldest to newest, so index 1 is "two". It is fetched because the helper
  // returns just the id and the cursor also needs the creation time.
  const json newest = value("list_messages_by_conversation", {{"conversationId", id}})[1];
  for (const json& half : {json{{"beforeCreatedAt", newest["created_at"]}}, json{{"beforeId", second}}}) {
    json args = half;
    args["conversationId"] = id;
    // The limit is set so that the half cursor is the sole reason left for a rejection; without it
    // the missing limit could be reported instead.
    args["limit"] = 10;
    EXPECT_EQ(rejection("list_messages_by_conversation", args),
              "before_created_at and before_id must be passed together")
        << half.dump();
  }
  EXPECT_EQ(rejection("list_messages_by_conversation",
                      {{"conversationId", id}, {"beforeCreatedAt", newest["created_at"]}, {"beforeId", second}}),
            "list_messages_by_conversation: `before` requires `limit`");
  // The cursor is exclusive: pointing at "two" answers what lies before it, which is "one" alone.
  const json page =
      value("list_messages_by_conversation",
            {{"conversationId", id}, {"beforeCreatedAt", newest["created_at"]}, {"beforeId", second}, {"limit", 10}});
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(page[0]["content"], "one");
}

// The conversation's shell is stopped before its rows go, and its folders are gone when the answer
// comes: the page may reuse nothing of it afterwards.
TEST_F(CommandTest, DeletingAConversationStopsItsShellFirstAndAnswersWhenEverythingIsGone) {
  const std::string id = value("create_conversation", {{"req", {{"title", "c"}}}})["id"];
  const std::string kept = value("create_conversation", {{"req", {{"title", "kept"}}}})["id"];
  message(id, "hello");
  const AppDirs dirs = AppDirs::from(app.paths());
  const auto outputs_root = tool_outputs::root(dirs);
  ASSERT_TRUE(outputs_root);
  std::vector<std::filesystem::path> folders, kept_folders;
  // The kept conversation gets the same three folders, so a removal that reached beyond the
  // deleted id would show.
  for (const auto& conversation : {id, kept}) {
    auto& list = conversation == id ? folders : kept_folders;
    list = {*outputs_root / conversation, dirs.data_dir() / "file-history" / conversation,
            dirs.cache_dir() / "sandbox-scratch" / conversation};
    for (const auto& folder : list) {
      // The nested folder with a file in it forces a recursive removal, because a plain remove
      // fails on a folder that is not empty.
      std::filesystem::create_directories(folder / "inner");
      std::ofstream(folder / "inner" / "f.txt") << "x";
    }
  }
  // A running turn makes the message tree edits refuse, but a delete goes ahead and cancels the
  // turn, as the token check below shows.
  auto lease = GenerationRegistry::try_start(state->active_generations, id);

  // A command that holds the shell gives it up a little after it is told to stop, as a real one does.
  const auto handles = state->bash_manager->get_or_create(id);
  // The delete may start only once the holder has the shell. Otherwise the command could take the
  // shell first and nothing would be tested about waiting.
  std::promise<void> locked;
  std::promise<bool> stopped;  // whether the conversation was still live when the shell was told to stop
  // Shared because two threads read the result: the holder waits on it and the test gets it at the
  // end. A plain future gives its value once.
  const std::shared_future<bool> stopped_result = stopped.get_future().share();
  // Setting a promise twice throws, so the guard lets the abort signal fire more than once.
  std::once_flag once;
  // The callback looks the conversation up at the moment of the signal and so records the order:
  // true means the rows were still there when the shell was told to stop.
  const auto registration = handles.abort->subscribe(
      [&] { std::call_once(once, [&] { stopped.set_value(db::get_conversation(*db, id).has_value()); }); });
  std::atomic<bool> released{false};
  // The slot is captured by value, so the thread holds its own reference to the session. The other
  // captures are references to locals, which is why the thread is joined before the test ends.
  std::thread holder([&, slot = handles.session] {
    auto guard = slot->lock();
    locked.set_value();
    stopped_result.wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Set while the lock is still held. Whoever takes the shell afterwards therefore finds it
    // true, and a false value means the answer did not wait for the shell.
    released = true;
  });
  locked.get_future().wait();

  EXPECT_EQ(value("delete_conversation", {{"id", id}}), nullptr);
  EXPECT_TRUE(released) << "the answer came before the shell was taken";
  holder.join();
  EXPECT_TRUE(stopped_result.get()) << "the rows went before the shell was stopped";
  EXPECT_TRUE(lease.token().is_cancelled());
  // The lease object is still in scope here, so the delete itself must have ended the registry
  // entry.
  EXPECT_FALSE(state->active_generations->is_running(id));
  for (const auto& folder : folders) EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
  for (const auto& folder : kept_folders) EXPECT_TRUE(std::filesystem::exists(folder / "inner" / "f.txt")) << folder;
  // Asking for a conversation that no longer exists answers null, not an error.
  EXPECT_EQ(value("get_conversation", {{"id", id}}), nullptr);
  EXPECT_EQ(value("list_conversations").size(), 1u);
}

// With a limit the listing answers its leading rows only; without one, or with null, all of them.
TEST_F(CommandTest, AListingWithALimitAnswersItsLeadingRows) {
  for (const char* title : {"a", "b", "c"}) value("create_conversation", {{"req", {{"title", title}}}});
  // The full listing serves as the reference, so the test does not depend on how three
  // conversations created almost together are ordered.
  const json all = value("list_conversations");
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(value("list_conversations", {{"limit", nullptr}}), all);
  EXPECT_EQ(value("list_conversations", {{"limit", 2}}), json(json::array({all[0], all[1]})));
  EXPECT_EQ(value("list_conversations", {{"limit", 10}}), all);
  EXPECT_EQ(value("list_conversations", {{"limit", 0}}), json::array());
  // SQLite reads a negative LIMIT as no limit at all, so passing -1 straight through would answer
  // three rows instead of none.
  EXPECT_EQ(value("list_conversations", {{"limit", -1}}), json::array());
  EXPECT_THAT(rejection("list_conversations", {{"limit", "two"}}), ::testing::HasSubstr("limit"));
}

TEST_F(CommandTest, SwitchingBranchesStaysInsideTheConversation) {
  const std::string a = value("create_conversation", {{"req", {{"title", "a"}}}})["id"];
  const std::string b = value("create_conversation", {{"req", {{"title", "b"}}}})["id"];
  const std::string root = message(a, "root");
  // A damaged or foreign row: a message of another conversation that names this one's message as
  // its parent, newer than everything else.
  db->main().execute(
      "INSERT INTO messages (id, conversation_id, parent_id, sender_type, content, created_at, updated_at) "
      "VALUES ('foreign', ?, ?, 'user', 'x', '2999-01-01T00:00:00Z', '2999-01-01T00:00:00Z')",
      b, root);
  EXPECT_EQ(value("set_active_message", {{"conversationId", a}, {"messageId", root}})["id"], root);
  EXPECT_EQ(value("list_messages_by_conversation", {{"conversationId", a}}).size(), 1u);
}

TEST_F(CommandTest, AssistantsRefuseADeletedPresetAndKeepLinksWhole) {
  const json provider = value("create_provider", {{"req", {{"name", "P"}, {"provider_type", "custom"}}}});
  const json model =
      value("create_model", {{"req", {{"name", "M"}, {"provider_id", provider["id"]}, {"model_id", "m"}}}});
  // Created and then deleted, so the id has the right form but no longer names a usable preset.
  const json gone = value("create_model_parameter_preset", {{"req", {{"name", "Gone"}}}});
  value("delete_model_parameter_preset", {{"id", gone["id"]}});
  json req = {
      {"name", "A"}, {"system_prompt", "s"}, {"model_id", model["id"]}, {"model_parameter_preset_id", gone["id"]}};
  EXPECT_EQ(rejection("create_assistant", {{"req", req}}), "Preset not found");
  // The refusal must come before anything is stored, so no assistant is left behind.
  EXPECT_EQ(value("list_assistants").size(), 0u);

  const json preset = value("create_model_parameter_preset", {{"req", {{"name", "Warm"}, {"temperature", 0.9}}}});
  req["model_parameter_preset_id"] = preset["id"];
  const json created = value("create_assistant", {{"req", req}});
  // The answer carries the preset itself and not just its id.
  EXPECT_EQ(created["preset"]["name"], "Warm");

  // An unknown tool id fails the whole write: the assistant keeps its earlier row and links.
  req["name"] = "Renamed";
  req["tool_ids"] = {"no-such-tool"};
  EXPECT_FALSE(rejection("update_assistant", {{"id", created["id"]}, {"req", req}}).empty());
  // The new name was valid by itself, yet it is not kept: the row and its tool links are written
  // together or not at all.
  EXPECT_EQ(value("get_assistant", {{"id", created["id"]}})["name"], "A");
  EXPECT_EQ(value("list_assistants").size(), 1u);
}

// A provider's model list endpoint on loopback.
class ModelsEndpoint {
 public:
  // The handler reads status and body at request time, so a test can change them between calls. It
  // runs on a server thread, so they must not be changed while a request is under way. The pattern
  // matches whatever path is asked for.
  ModelsEndpoint() {
    server_.server().Get(".*", [this](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "application/json");
    });
    server_.start();
  }
  std::string url(std::string_view path) const { return server_.url(path); }
  int status = 200;
  std::string body;

 private:
  // Declared last so that it is destroyed first, before the status and body that its handler reads
  // through this.
  http::LoopbackServer server_;
};

// Runs `command` while another connection holds the write lock with `write` done but not committed,
// commits once the command has had time to reach the database, and answers the command's envelope.
// A command whose checks ran before the other writer committed decides on a state that is gone.
json run_behind_writer(CommandTest& t, const std::function<void(sqlite::Connection&)>& write,
                       const std::string& command, json args) {
  std::shared_ptr<std::optional<std::string>> pending;
  {
    auto writer = t.db->main().acquire();
    // Immediate takes SQLite's write lock at the start of the transaction rather than at the first
    // write, so the lock is certain to be held before the command starts.
    sqlite::Transaction tx(*writer, sqlite::Transaction::Mode::Immediate);
    write(*writer);
    pending = t.start(command, std::move(args));
    // Spends the full 300 ms on purpose: the command gets time to reach the lock, and an answer
    // that came too early would be noticed.
    CommandTest::turn_main_context(pending, std::chrono::milliseconds(300), false);
    // The text after the expectation is evaluated just when it fails, which is when there is an
    // answer to read.
    EXPECT_FALSE(*pending) << "answered while the other writer held the database: " << **pending;
    tx.commit();
  }
  // Waiting starts after the block has ended, so the writer's connection has been given back and
  // the lock is free.
  CommandTest::turn_main_context(pending, std::chrono::seconds(30), true);
  // A command that never answers yields a failed envelope, so the caller's comparison reports it
  // instead of reading an empty optional.
  if (!*pending) return json{{"ok", false}, {"error", "no answer"}};
  return json::parse(**pending);
}

TEST_F(CommandTest, ChecksOfAWriteSeeTheWriterItWaitedFor) {
  const json provider = value("create_provider", {{"req", {{"name", "P"}, {"provider_type", "custom"}}}});
  const std::string provider_id = provider["id"];
  const std::string model =
      value("create_model", {{"req", {{"name", "M"}, {"provider_id", provider_id}, {"model_id", "m"}}}})["id"];
  const std::string preset = value("create_model_parameter_preset", {{"req", {{"name", "Warm"}}}})["id"];

  // An assistant takes up the preset while the delete waits: the delete must refuse.
  const json deleted = run_behind_writer(
      *this,
      [&](sqlite::Connection& c) {
        // Uncommitted when the delete starts. A count taken too early would find 0 assistants and
        // let the preset go; taken after the commit it finds 1, the number in the message.
        c.execute(
            "INSERT INTO assistants (id, name, system_prompt, model_id, model_parameter_preset_id, created_at, "
            "updated_at) VALUES ('a1', 'A', 's', ?, ?, 't', 't')",
            model, preset);
      },
      "delete_model_parameter_preset", {{"id", preset}});
  EXPECT_EQ(deleted["error"], "Cannot delete preset: 1 assistant(s) are using it");
  EXPECT_EQ(value("get_model_parameter_preset", {{"id", preset}})["id"], preset);

  // The same model is added by another writer meanwhile: the add updates that row instead of making
  // a second one.
  const json added = run_behind_writer(
      *this,
      [&](sqlite::Connection& c) {
        c.execute(
            "INSERT INTO models (id, name, provider_id, model_id, created_at, updated_at) VALUES ('other', 'First', "
            "?, 'twice', 't', 't')",
            provider_id);
      },
      "create_model", {{"req", {{"name", "Second"}, {"provider_id", provider_id}, {"model_id", "twice"}}}});
  // The id belongs to the other writer's row and the name to the command's request, so the
  // existing row was updated. The whole envelope is printed on failure to show an error answer.
  EXPECT_EQ(added["value"]["id"], "other") << added.dump();
  EXPECT_EQ(added["value"]["name"], "Second");
  int rows = 0;
  // Counts the rows by model_id, because a duplicate would carry a different id of its own.
  for (const json& m : value("list_models")) rows += m["model_id"] == "twice" ? 1 : 0;
  EXPECT_EQ(rows, 1);
}

TEST_F(CommandTest, ListingCommandsAnswerModelInfoOrTheProvidersError) {
  ModelsEndpoint endpoint;
  // The endpoint offers two models but the expected answer holds one: the embedding model is left
  // out. The readable name is made from the id, "llama-3-70b" becoming "Llama 3 70b", since the
  // endpoint sends none.
  endpoint.body = R"({"data": [{"id": "llama-3-70b"}, {"id": "nomic-embed-text"}]})";
  EXPECT_EQ(value("fetch_provider_models",
                  {{"providerType", "groq"}, {"apiKey", "k"}, {"baseUrl", endpoint.url("/v1")}}),
            json::parse(R"([{"id": "llama-3-70b", "name": "Llama 3 70b", "description": null,
                             "context_length": null, "pricing": null}])"));
  // From here on the endpoint refuses, and each listing command must pass on the status, its
  // provider's label and the body the endpoint sent.
  endpoint.status = 401;
  endpoint.body = "denied";
  EXPECT_EQ(rejection("fetch_provider_models",
                      {{"providerType", "groq"}, {"apiKey", "k"}, {"baseUrl", endpoint.url("/v1")}}),
            "[HTTP 401] Failed to fetch groq models: denied");
  EXPECT_EQ(rejection("fetch_openai_models", {{"apiKey", "k"}, {"baseUrl", endpoint.url("/v1")}}),
            "[HTTP 401] Failed to fetch OpenAI models: denied");
  EXPECT_EQ(rejection("fetch_ollama_models", {{"baseUrl", endpoint.url("")}}),
            "[HTTP 401] Failed to fetch Ollama models: denied");
  EXPECT_EQ(rejection("fetch_anthropic_models", {{"apiKey", "k"}, {"baseUrl", endpoint.url("")}}),
            "[HTTP 401] Failed to fetch Anthropic models: denied");
  EXPECT_EQ(rejection("fetch_openrouter_models", {{"apiKey", "k"}, {"baseUrl", endpoint.url("/api/v1")}}),
            "[HTTP 401] Failed to fetch OpenRouter models: denied");
  // For this provider type the base URL is required, and leaving it out is reported as an invalid
  // argument before any listing is tried.
  EXPECT_TRUE(rejection("fetch_provider_models", {{"providerType", "groq"}, {"apiKey", "k"}})
                  .starts_with("invalid args `baseUrl`"));
  EXPECT_EQ(rejection("check_provider_api", {{"providerType", "nope"}, {"modelId", "m"}}), "Unknown provider: nope");
}

TEST_F(CommandTest, ProviderKeysNeverReachTheLog) {
  log::LogCapture captured;
  // Distinctive enough that finding it in the log can only mean that the key itself was written
  // there.
  const std::string key = "sk-test-do-not-log-0123456789";
  const json created =
      value("create_provider", {{"req", {{"name", "P"}, {"provider_type", "openai"}, {"api_key", key}}}});
  value("update_provider",
        {{"id", created["id"]}, {"req", {{"name", "Q"}, {"provider_type", "openai"}, {"api_key", key}}}});
  value("list_providers");
  ModelsEndpoint endpoint;
  // A failing fetch is used because its error text is another way for request details to end up in
  // the log.
  endpoint.status = 500;
  endpoint.body = "boom";
  rejection("fetch_openai_models", {{"apiKey", key}, {"baseUrl", endpoint.url("/v1")}});
  // Covers the log since the capture began, so creating, updating, listing and the failed fetch
  // are checked together.
  EXPECT_FALSE(captured.contains(key));
}

}  // namespace
}  // namespace lumadrift::app
