/*
 * Drives commands through the real dispatcher on a headless application and compares the JSON
 * envelopes that come back. A fixture call builds an invocation whose responder fills a shared
 * envelope, then turns the main loop until the answer lands there or a deadline passes. The tests
 * of names and arguments go through the command table; the tests of lanes and written answers hand
 * their own entries straight to the step after the name lookup. Probe handlers blocked on atomic
 * flags make the scheduling tests independent of timing. The last tests cover locale and Chrome
 * detection and the figure command.
 */
#include "app/src/commands/dispatcher.h"

#include <glib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <numeric>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "app/config/app_config.h"
#include "app/src/commands/system.h"
#include "app/src/db/settings.h"
#include "app/src/db/testing/temp_db_dir.h"
#include "app/src/mcp/manager.h"
#include "app/src/models/chat_request.h"
#include "app/src/secrets/master_key.h"
#include "app/src/state/app_state.h"
#include "platform/runtime/runtime.h"
#include "platform/shell/base/app_handle.h"

namespace lumadrift::app {
namespace {

using nlohmann::json;

// A running application's handle without a window: managed state and answers posted to the main
// loop work as in the program.
class DispatchTest : public ::testing::Test {
 protected:
  // The inner parentheses make this one argument joined by the comma operator, so the XDG folders
  // are redirected before the headless application is built. `dir` is already usable here because
  // it is declared ahead of `app`.
  DispatchTest()
      : app((point_folders_at(dir),
             shell::headless_app(shell::Context{config::app_config(), config::permission_set(), nullptr}))) {}

  // Commands that resolve the per-user folders (delete_conversation) stay inside the test's folder.
  static bool point_folders_at(const testing::TempDbDir& dir) {
    ::setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (dir.path() / "cache").c_str(), 1);
    return true;
  }

  // Kept out of the constructor so that a test can also run commands with no AppState managed.
  // Only the members set here are filled in; a command under test that needs another part of the
  // state needs it added here.
  void manage_state() {
    db = std::make_shared<Database>(Database::open(dir.main_path()));
    auto state = std::make_shared<AppState>();
    state->db = db;
    state->active_generations = std::make_shared<GenerationRegistry>();
    state->mcp_manager = std::make_shared<McpConnectionManager>();
    state->session_grants = std::make_shared<SessionGrantsMap>();
    app.manage(state);
  }

  using Envelope = std::shared_ptr<std::optional<std::string>>;

  // Invokes like the page does and waits for the envelope.
  json invoke(const std::string& command, json args = json::object(), std::string label = "main") {
    // The responder's callback and the waiting test share ownership of the envelope, so an answer
    // that arrives after `wait` has given up still writes into live memory.
    auto envelope = std::make_shared<std::optional<std::string>>();
    shell::Responder responder([envelope](std::string text) { *envelope = std::move(text); });
    dispatch(app, shell::Invocation{command, std::make_shared<const json>(std::move(args)), nullptr, std::move(label),
                                    responder});
    return wait(envelope);
  }
  // Runs an entry of the test's own without waiting; the answer arrives in the envelope.
  Envelope start(const CommandEntry& entry, json args = json::object()) {
    // This path skips `find_command`, so the entry need not be in the table. `dispatch_entry`
    // keeps the entry's address in the queued work and as the lane's key, so the entry must
    // outlive its calls; the tests therefore declare theirs `static`.
    auto envelope = std::make_shared<std::optional<std::string>>();
    shell::Responder responder([envelope](std::string text) { *envelope = std::move(text); });
    dispatch_entry(entry, app,
                   shell::Invocation{std::string(entry.name), std::make_shared<const json>(std::move(args)), nullptr,
                                     "main", responder});
    return envelope;
  }
  // Answers are delivered through the default main context, so this thread has to iterate it;
  // merely sleeping would leave the envelope empty. The iteration does not block, and the short
  // sleep is taken only when nothing was ready. After 20 seconds a made-up refusal is returned, so
  // a lost answer shows up as a failed comparison instead of a hang.
  json wait(const Envelope& envelope) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!*envelope && std::chrono::steady_clock::now() < until) {
      if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!*envelope) return json{{"ok", false}, {"error", "no answer"}};
    return json::parse(**envelope);
  }
  // Returns the error as sent: a string for most refusals, an object for a StructuredCommandError.
  // The check is EXPECT because GoogleTest's ASSERT macros need a function returning void; after
  // an unexpected success the lookup below yields null.
  json rejection(const std::string& command, json args = json::object(), std::string label = "main") {
    json e = invoke(command, std::move(args), std::move(label));
    EXPECT_FALSE(e["ok"].get<bool>()) << e.dump();
    return e["error"];
  }
  // A command that answers with nothing gives null here, which is why callers compare such results
  // with `nullptr`. The command's name is added to the failure text because one test makes many
  // calls.
  json value(const std::string& command, json args = json::object()) {
    json e = invoke(command, std::move(args));
    EXPECT_TRUE(e["ok"].get<bool>()) << command << ": " << e.dump();
    return e["value"];
  }

  // The declaration order matters. The constructor uses `dir` while it initializes `app`, and
  // destruction runs backwards: this share of the database goes first, then the application, and
  // the temporary folder last.
  testing::TempDbDir dir;
  shell::AppHandle app;
  std::shared_ptr<Database> db;
};

// The names, keys and answers of the table are pinned by the page's generated contract (the
// contract_types_current check); here: their spelling, that each is found, and which run in sync.
TEST(CommandTable, NamesAreUniqueSpeltForThePageAndFound) {
  const auto table = command_table();
  std::set<std::string_view> names;
  std::set<std::string_view> sync;
  for (const auto& e : table) {
    EXPECT_TRUE(names.insert(e.name).second) << e.name;
    // These bounds repeat the limits in `find_command`, which returns nullptr for names outside 8
    // to 36 bytes without looking them up. A 7-letter command could be listed in the table and
    // still be unreachable, so a change to either limit has to be made in both places.
    EXPECT_GE(e.name.size(), 8u);
    EXPECT_LE(e.name.size(), 36u);
    EXPECT_EQ(e.name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_"), std::string_view::npos) << e.name;
    // Compares addresses, not contents: the lookup must lead to the table's own element, since
    // lanes are keyed by that address.
    EXPECT_EQ(find_command(e.name), &e);
    if (e.mode == CommandMode::Sync) sync.insert(e.name);
    for (const auto& p : command_params(e)) {
      // Relies on the order of ParamKind: the four injected kinds stand before `Text`, and the
      // kinds read from the page's arguments start at it. A new injected kind has to be placed
      // before `Text`, or its field name would be checked as an argument key here.
      if (p.kind >= ParamKind::Text) {
        EXPECT_EQ(p.key.find('_'), std::string_view::npos) << e.name << " " << p.key;
      }
    }
  }
  EXPECT_EQ(sync, (std::set<std::string_view>{"is_keychain_available", "detect_language", "get_system_locales",
                                              "is_chrome_available", "is_obscura_available", "prepare_svg_figure",
                                              "copy_image_to_clipboard", "get_attachment_url"}));
  // This command comes from `extra_commands`, so the loop over the table above does not reach it.
  ASSERT_NE(find_command("get_all_settings"), nullptr);
}

// The chat commands read their arguments as one record: its field table must list the keys the
// table declares (and so the page's contract), in the same order and with the same optionality.
TEST(CommandTable, ChatRequestRecordsListTheDeclaredArguments) {
  // ASSERT leaves only this lambda, so a command that is not found does not keep the second
  // comparison from running. The vectors hold name and optionality in sequence, so two swapped
  // fields fail just as a renamed one does.
  const auto expect_same = [](std::string_view command, const models::RecordSchema& record) {
    const CommandEntry* entry = find_command(command);
    ASSERT_NE(entry, nullptr);
    std::vector<std::pair<std::string_view, bool>> declared;
    for (const auto& p : command_params(*entry)) {
      if (p.kind >= ParamKind::Text) declared.emplace_back(p.key, p.optional);
    }
    std::vector<std::pair<std::string_view, bool>> fields;
    for (const auto& f : record.fields) fields.emplace_back(f.name, f.optional);
    EXPECT_EQ(fields, declared) << command;
  };
  expect_same("send_message", models::schema_of<models::SendMessageRequest>());
  expect_same("regenerate_message", models::schema_of<models::RegenerateMessageRequest>());
}

// The first two names have a valid length (12 and 13 bytes) and fail on the exact match, one by
// its capital and one by its trailing space. The other three are turned away by length alone: 4, 1
// and 42 bytes against the range 8 to 36.
TEST_F(DispatchTest, UnknownNamesAreRefusedWithTheNameAsSent) {
  for (const std::string name :
       {"Send_message", "send_message ", "nope", "x", "plugin_like_but_far_too_long_to_ever_match"})
    EXPECT_EQ(rejection(name), json("Command " + name + " not found"));
}

TEST_F(DispatchTest, ArgumentsAreCheckedInDeclarationOrderBeforeTheCommandRuns) {
  // Without AppState the injected parameter fails first.
  EXPECT_EQ(rejection("get_setting", {{"key", "k"}}),
            "state not managed for field `state` on command `get_setting`. You must call `.manage()` before "
            "using this command");
  manage_state();

  // Everything in this object is well formed except for the absent `conversationId`, so the
  // refusal has to name that key and no other.
  const json send = {{"content", "hi"}, {"provider", "p"}, {"model", "m"}};
  EXPECT_EQ(rejection("send_message", send),
            "invalid args `conversationId` for command `send_message`: command send_message missing required key "
            "conversationId");

  // Null stands for an absent key only where the parameter is optional; for this required text it
  // is a type error, as the number is.
  for (const json& bad : {json(nullptr), json(5)}) {
    const json e = rejection("set_setting", {{"key", bad}, {"value", "v"}});
    EXPECT_TRUE(e.get<std::string>().starts_with("invalid args `key` for command `set_setting`: invalid type: ")) << e;
  }
  // Had the number been turned into text and the handler run, a setting named "5" would now exist.
  EXPECT_EQ(db::get_setting(*db, "5"), std::nullopt);

  // An optional key given as null is the key left out; extra keys are ignored. Both reach the
  // command.
  EXPECT_EQ(rejection("perform_web_search", {{"query", "q"}, {"maxResults", nullptr}, {"provider", "nope"}}),
            "Unknown search provider: nope");
  EXPECT_EQ(value("extract_search_keywords", {{"userInput", "what is rust"}, {"extra", {1, 2}}}), "rust");
  EXPECT_TRUE(rejection("perform_web_search", {{"query", "q"}, {"maxResults", "ten"}})
                  .get<std::string>()
                  .starts_with("invalid args `maxResults` for command `perform_web_search`: invalid type: "));
  // A record argument must at least be an object.
  EXPECT_TRUE(rejection("create_prompt", {{"req", "text"}})
                  .get<std::string>()
                  .starts_with("invalid args `req` for command `create_prompt`: invalid type: "));
}

TEST_F(DispatchTest, StoreCommandsAnswerWithRecordsAndNull) {
  manage_state();
  EXPECT_EQ(value("get_setting", {{"key", "theme"}}), nullptr);
  EXPECT_EQ(value("set_setting", {{"key", "theme"}, {"value", "dark"}}), nullptr);
  EXPECT_EQ(value("get_setting", {{"key", "theme"}}), "dark");
  EXPECT_EQ(value("set_setting", {{"key", "a_first"}, {"value", "1"}}), nullptr);
  // `a_first` was stored after `theme` yet must head the list, so a listing in order of insertion
  // would fail. `theme` is searched for anywhere, which leaves room for other settings between the
  // two.
  const json all = value("get_all_settings");
  ASSERT_TRUE(all.is_array());
  EXPECT_EQ(all.front(), (json{{"key", "a_first"}, {"value", "1"}}));
  EXPECT_NE(std::find(all.begin(), all.end(), json{{"key", "theme"}, {"value", "dark"}}), all.end());

  const json prompt = value("create_prompt", {{"req", {{"name", "N"}, {"content", "C"}, {"is_system", false}}}});
  EXPECT_EQ(prompt["name"], "N");
  EXPECT_EQ(value("get_prompt", {{"id", prompt["id"]}}), prompt);
  EXPECT_EQ(value("get_prompt", {{"id", "missing"}}), nullptr);
  // The dispatcher's own check passes here, because `req` is an object and its fields are not
  // looked at before the handler. The refusal comes from the command reading the record, and it
  // must still carry the same invalid-args prefix.
  const json wrong = rejection("create_prompt", {{"req", {{"name", "N"}}}});
  EXPECT_TRUE(wrong.get<std::string>().starts_with("invalid args `req` for command `create_prompt`: missing field"))
      << wrong;
}

TEST_F(DispatchTest, ConversationCommandsRespectTheGenerationGuard) {
  manage_state();
  const json conversation = value("create_conversation", {{"req", {{"title", "Trip"}}}});
  const std::string id = conversation["id"];
  const json first =
      value("create_message", {{"req", {{"conversation_id", id}, {"sender_type", "user"}, {"content", "hi"}}}});
  const json second =
      value("create_message", {{"req", {{"conversation_id", id}, {"sender_type", "user"}, {"content", "again"}}}});
  EXPECT_EQ(value("list_conversations").front()["id"], id);
  EXPECT_EQ(value("list_messages_by_conversation", {{"conversationId", id}, {"limit", nullptr}}).size(), 2u);

  // The temporary shared pointer ends with this statement; the reference stays valid because the
  // application keeps its own share of the managed state.
  auto& state = *app.try_state<AppState>();
  {
    // The turn counts as running while this object lives. The block ends it, and the same
    // `delete_messages_from` that is refused inside has to succeed right after.
    auto running = GenerationRegistry::try_start(state.active_generations, id);
    for (const char* command : {"set_active_message", "delete_messages_from"})
      EXPECT_EQ(rejection(command, {{"conversationId", id}, {"messageId", first["id"]}}),
                "A generation is already running for this conversation");
    // Reading is still allowed during a turn, and the count of two shows that the refused deletion
    // removed nothing.
    EXPECT_EQ(value("list_messages_by_conversation", {{"conversationId", id}}).size(), 2u);
  }
  EXPECT_EQ(value("delete_messages_from", {{"conversationId", id}, {"messageId", second["id"]}}), nullptr);
  EXPECT_EQ(value("list_messages_by_conversation", {{"conversationId", id}}).size(), 1u);

  // Deleting a conversation stops its running turn.
  auto running = GenerationRegistry::try_start(state.active_generations, id);
  // `running` is still in scope, so the cancelled token and the freed registry slot checked below
  // must come from the deletion and not from the guard's destructor.
  EXPECT_EQ(value("delete_conversation", {{"id", id}}), nullptr);
  EXPECT_TRUE(running.token().is_cancelled());
  EXPECT_FALSE(state.active_generations->is_running(id));
  EXPECT_EQ(value("get_conversation", {{"id", id}}), nullptr);
}

TEST_F(DispatchTest, CommandsThatAnswerTheCoreComeOnlyFromTheMainWindow) {
  manage_state();
  // The window check comes before the work is queued, so the empty request is not examined;
  // otherwise the error would concern the arguments.
  EXPECT_EQ(rejection("resolve_permission", {{"request", json::object()}}, "fetch-1"),
            "Command resolve_permission is only accepted from the main window");
  EXPECT_EQ(rejection("set_bash_environment", {{"passthrough", json::array()}}, "fetch-1"),
            "Command set_bash_environment is only accepted from the main window");
  // The default label is "main", so the call gets past the window check and the refusal now comes
  // from the command itself.
  EXPECT_EQ(rejection("resolve_permission", {{"request", {{"requestId", "r"}, {"decision", "Deny"}}}}),
            "Unknown permission decision: Deny");
}

TEST_F(DispatchTest, SynchronousCommandsAnswerBeforeStartUpHasFinished) {
  crypto::reset_for_testing();  // as before start-up, whatever an earlier test set up
  // `manage_state` is deliberately not called in this test: a command here that came to declare an
  // injected AppState would be refused with the state-not-managed text.
  EXPECT_EQ(value("is_keychain_available"), false);
  EXPECT_TRUE(value("get_system_locales").is_array());
  EXPECT_EQ(value("detect_language", {{"text", "Bonjour tout le monde, comment allez-vous aujourd'hui ?"}})["language"],
            "fr");
  EXPECT_EQ(rejection("detect_language"),
            "invalid args `text` for command `detect_language`: command detect_language missing required key text");
}

// A synchronous command that waits until the test lets it go, recording the order it ran in.
std::atomic<bool> g_slow_release{false};
// Guards the order list, which is appended to on a pool thread and read on the test's thread.
std::mutex g_slow_mutex;
std::vector<int64_t> g_slow_order;
json slow_probe(CommandCall& call) {
  while (!g_slow_release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::lock_guard lock(g_slow_mutex);
  g_slow_order.push_back(call.args().at("n").get<int64_t>());
  return call.args().at("n");
}
json quick_probe(CommandCall&) { return "quick"; }

TEST_F(DispatchTest, ASlowSynchronousCommandHoldsUpOnlyItsOwnLaterCalls) {
  // The parameter list is empty, so nothing is checked before the handler, which reads `n` itself.
  static const CommandEntry slow{"slow_probe", CommandMode::Sync, {}, slow_probe, &models::ValueType<void>::describe};
  static const CommandEntry quick{
      "quick_probe", CommandMode::Sync, {}, quick_probe, &models::ValueType<void>::describe};
  // Opens the gate however the test body is left. Without it, a test that ended early would leave
  // a pool thread polling the flag for good.
  struct Release {
    ~Release() { g_slow_release = true; }
  } release_at_end;
  Envelope first = start(slow, {{"n", 1}});
  Envelope second = start(slow, {{"n", 2}});
  // `quick` is another entry and so another lane. Its answer arrives while the first slow call
  // occupies its lane's task and the second waits in that lane's queue.
  EXPECT_EQ(wait(start(quick))["value"], "quick");
  EXPECT_FALSE(*first);
  EXPECT_FALSE(*second);

  g_slow_release = true;
  EXPECT_EQ(wait(first)["value"], 1);
  EXPECT_EQ(wait(second)["value"], 2);
  std::lock_guard lock(g_slow_mutex);
  EXPECT_EQ(g_slow_order, (std::vector<int64_t>{1, 2}));
}

// Synchronous commands, each held at a gate of its own until the test opens it; the calls record
// the order they ran in.
constexpr int kGatedLanes = 8;
std::atomic<bool> g_gate_open[kGatedLanes];
std::mutex g_gated_mutex;
std::vector<int64_t> g_gated_order;
// A CommandHandler is a plain function pointer and cannot capture a gate number, so the template
// makes one function per gate.
template <int N>
json gated_probe(CommandCall& call) {
  while (!g_gate_open[N].load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::lock_guard lock(g_gated_mutex);
  // Only lane 0 records, which keeps the list free of entries from lanes that run at the same
  // time.
  if (N == 0) g_gated_order.push_back(call.args().at("n").get<int64_t>());
  return call.args().at("n");
}

TEST_F(DispatchTest, HoweverManyLanesAreBusyAnotherLaneStillAnswersAndEachKeepsItsOrder) {
  auto gated = [](std::string_view name, CommandHandler handler) {
    return CommandEntry{name, CommandMode::Sync, {}, handler, &models::ValueType<void>::describe};
  };
  // More lanes at work at once than a fixed pool of threads had (four).
  static const CommandEntry lanes[kGatedLanes] = {
      gated("gated_probe_0", gated_probe<0>), gated("gated_probe_1", gated_probe<1>),
      gated("gated_probe_2", gated_probe<2>), gated("gated_probe_3", gated_probe<3>),
      gated("gated_probe_4", gated_probe<4>), gated("gated_probe_5", gated_probe<5>),
      gated("gated_probe_6", gated_probe<6>), gated("gated_probe_7", gated_probe<7>)};
  static const CommandEntry quick{
      "quick_probe", CommandMode::Sync, {}, quick_probe, &models::ValueType<void>::describe};
  struct Open {
    ~Open() {
      for (auto& gate : g_gate_open) gate = true;
    }
  } open_at_end;
  std::vector<Envelope> first_lane;
  // All fifty calls share one lane and so one task: call 0 waits at the gate and the other 49 stay
  // queued behind it.
  for (int n = 0; n < 50; ++n) first_lane.push_back(start(lanes[0], {{"n", n}}));
  std::vector<Envelope> others;
  for (int i = 1; i < kGatedLanes; ++i) others.push_back(start(lanes[i], {{"n", i}}));

  EXPECT_EQ(wait(start(quick))["value"], "quick");
  for (const auto& e : first_lane) EXPECT_FALSE(*e);
  for (const auto& e : others) EXPECT_FALSE(*e);

  // Lane 0 is opened last, so the other lanes can finish while its fifty calls are still held.
  for (int i = kGatedLanes - 1; i >= 0; --i) g_gate_open[i] = true;
  // Lane i was pushed at index i - 1: lane 3 is `others[2]` and answers 3.
  for (int i = 1; i < kGatedLanes; ++i) EXPECT_EQ(wait(others[i - 1])["value"], i);
  for (int n = 0; n < 50; ++n) EXPECT_EQ(wait(first_lane[n])["value"], n);
  std::lock_guard lock(g_gated_mutex);
  std::vector<int64_t> in_order(50);
  std::iota(in_order.begin(), in_order.end(), 0);
  EXPECT_EQ(g_gated_order, in_order);
}

// An asynchronous command held at a gate until the test opens it.
std::atomic<bool> g_burst_open{false};
// Records no order, because several calls of one asynchronous command may run at once.
json burst_probe(CommandCall& call) {
  while (!g_burst_open.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return call.args().at("n");
}

TEST_F(DispatchTest, ABurstOfOneAsynchronousCommandLeavesTheTaskPoolToTheOthers) {
  static const CommandEntry burst{
      "burst_probe", CommandMode::Async, {}, burst_probe, &models::ValueType<void>::describe};
  static const CommandEntry quick{
      "quick_probe", CommandMode::Async, {}, quick_probe, &models::ValueType<void>::describe};
  struct Open {
    ~Open() { g_burst_open = true; }
  } open_at_end;
  // More calls at once than the task pool has threads.
  const int calls = static_cast<int>(runtime::default_max_workers()) + 50;
  std::vector<Envelope> burst_calls;
  // With 16 workers, for example, this sends 66 calls; the lane's share is 16 / 4 = 4, so 4 calls
  // block at the gate, 62 wait in the lane's queue and 12 threads stay free for `quick`.
  for (int n = 0; n < calls; ++n) burst_calls.push_back(start(burst, {{"n", n}}));

  EXPECT_EQ(wait(start(quick))["value"], "quick");
  for (const auto& e : burst_calls) EXPECT_FALSE(*e);

  g_burst_open = true;
  // Calls may finish in any order, so each answer is matched through its own envelope.
  for (int n = 0; n < calls; ++n) EXPECT_EQ(wait(burst_calls[n])["value"], n);
}

// A handler may write its answer as JSON text; the page gets that text, a caller of run_command
// its value.
json written_probe(CommandCall& call) {
  // In two parts, the second written before the first.
  TextParts& text = call.answer_text();
  text.buffer() = R"({"c":null}][1,"a\"b",)";
  // The arguments are offset and length. Bytes 11 to 20 hold `[1,"a\"b",` and bytes 0 to 10 hold
  // `{"c":null}]`; joined in the order they are added, they form one valid array. Reading the
  // buffer straight through would not parse.
  text.add(11, 10);
  text.add(0, 11);
  return nullptr;
}

TEST_F(DispatchTest, AnAnswerWrittenAsTextReachesThePageAsItsValue) {
  static const CommandEntry written{
      "written_probe", CommandMode::Async, {}, written_probe, &models::ValueType<void>::describe};
  const json expected = json::parse(R"([1,"a\"b",{"c":null}])");
  EXPECT_EQ(wait(start(written)), (json{{"ok", true}, {"value", expected}}));
  // The null argument pointer is allowed: the constructor replaces it with an empty object. This
  // call goes around the responder, so it covers the branch of `run_command` that joins the parts
  // and parses them.
  CommandCall call(written, app, nullptr, "main");
  EXPECT_EQ(run_command(written, call), expected);
}

TEST(SystemCommands, LocalesComeFromTheEnvironmentInOrderWithoutDuplicates) {
  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> tags;
  };
  // In the fifth case `zh_CN:en::zh_CN` gives zh-CN and en, with the empty piece and the repeat
  // dropped, and `sr_RS@latin` loses its modifier to become sr-RS. The last case drops the value
  // with an invalid byte but keeps "C". The second and third cases tell unset variables from empty
  // ones.
  const Case cases[] = {
      {{{"LANGUAGE", "fr:de"}, {"LANG", "de_DE.UTF-8"}}, {"fr", "de", "de-DE"}},
      {{}, {}},
      {{{"LANGUAGE", ""}, {"LC_ALL", ""}, {"LANG", ""}}, {}},
      {{{"LANG", "en_US.UTF-8"}, {"LC_ALL", "en_US"}}, {"en-US"}},
      {{{"LANGUAGE", "zh_CN:en::zh_CN"}, {"LC_MESSAGES", "sr_RS@latin"}}, {"zh-CN", "en", "sr-RS"}},
      {{{"LANG", "bad\xff"}, {"LC_ALL", "C"}}, {"C"}},
  };
  for (const auto& c : cases) {
    auto env = [&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(system_locales(env), c.tags);
  }
}

TEST(SystemCommands, ChromeIsFoundByTheVariableOrOnTheSearchPath) {
  testing::TempDbDir dir;
  const auto bin = dir.path() / "bin";
  std::filesystem::create_directories(bin);
  const std::string missing = (dir.path() / "nowhere").string();
  const std::string path = bin.string();
  // `chrome` is captured by value because it is a parameter that ends when this outer lambda
  // returns; `path` can be held by reference since it lives as long as the test.
  auto env_with = [&](const char* chrome) {
    return [&, chrome](const char* name) -> const char* {
      if (std::string_view(name) == "CHROME") return chrome;
      if (std::string_view(name) == "PATH") return path.c_str();
      return nullptr;
    };
  };
  EXPECT_FALSE(chrome_available(env_with(missing.c_str())));
  EXPECT_FALSE(chrome_available(env_with(nullptr)));

  std::ofstream(bin / "chromium") << "#!/bin/sh\n";
  EXPECT_FALSE(chrome_available(env_with(nullptr)));  // not executable yet
  std::filesystem::permissions(bin / "chromium", std::filesystem::perms::owner_all);
  // A CHROME value that points nowhere does not end the search; the executable on PATH is still
  // found.
  EXPECT_TRUE(chrome_available(env_with(missing.c_str())));

  std::filesystem::remove(bin / "chromium");
  const std::string chrome = (dir.path() / "my-chrome").string();
  // The search path has no browser any more, so only the variable can succeed. The file is empty
  // and not executable: for CHROME it is enough that it exists, while a PATH entry needs the
  // execute bit.
  std::ofstream(chrome) << "";
  EXPECT_TRUE(chrome_available(env_with(chrome.c_str())));
}

TEST_F(DispatchTest, FiguresResolveWithTheFigureAndRejectWithTheirKind) {
  const json palette = {{"fg", "#111"},      {"muted", "#666"},  {"border", "#ccc"},
                        {"surface", "#fff"}, {"accent", "#36f"}, {"success", "#0a0"},
                        {"warning", "#fa0"}, {"error", "#d00"},  {"isDark", false}};
  // The raw string needs the `~` delimiter because `x()"` in the drawing contains the two
  // characters that would end a plain raw string.
  const std::string drawing = R"~(<svg viewBox="0 0 10 10"><rect width="4" height="4" onclick="x()"/></svg>)~";

  const json figure =
      value("prepare_svg_figure", {{"source", drawing}, {"palette", palette}, {"options", json::object()}});
  EXPECT_EQ(figure["width"], 10.0);
  EXPECT_EQ(figure["removed"], 1);
  EXPECT_EQ(figure["svg"].get<std::string>().find("onclick"), std::string::npos);

  // A figure error is an object the page can tell apart from the shell's plain-text rejections.
  EXPECT_EQ(rejection("prepare_svg_figure", {{"source", "<svg"}, {"palette", palette}, {"options", {true}}}),
            (json{{"kind", "incomplete"}, {"message", "SVG root tag is incomplete"}}));
  json no_dark = palette;
  no_dark.erase("isDark");
  EXPECT_EQ(
      rejection("prepare_svg_figure", {{"source", drawing}, {"palette", no_dark}, {"options", json::object()}}),
      json("invalid args `palette` for command `prepare_svg_figure`: struct SvgPaletteInput: missing field `isDark`"));
  // Null is stopped by the argument checks, so the error is a string and not the object with
  // `kind` that a figure error gives.
  EXPECT_TRUE(
      rejection("prepare_svg_figure", {{"source", drawing}, {"palette", palette}, {"options", nullptr}}).is_string());
}

// The figure command reads its palette and options with readers of its own; the field tables the
// page's contract is written from must name what those readers take. The object built from each
// table is a figure, and leaving a field out is refused exactly when the table makes it required.
TEST_F(DispatchTest, FigureArgumentTablesNameWhatTheFigureReadersTake) {
  const CommandEntry* entry = nullptr;
  for (const auto& e : command_table())
    if (e.name == "prepare_svg_figure") entry = &e;
  ASSERT_NE(entry, nullptr);
  // Samples are chosen by the type text the field describes for the page's contract. A field of a
  // new type fails here by name until a sample is added for it.
  auto sample = [](const models::FieldDef& field) -> json {
    models::ValueTypeText type;
    field.value_type(type);
    if (type.text == "string") return "#123456";
    if (type.text == "boolean") return false;
    if (type.text == "Array<string>") return json::array({"#abcdef"});
    ADD_FAILURE() << field.name << ": no sample of " << type.text;
    return nullptr;
  };
  std::map<std::string, json> whole;
  std::map<std::string, const models::RecordSchema*> tables;
  for (const ParamSpec& p : command_params(*entry)) {
    if (p.kind != ParamKind::Record) continue;
    ASSERT_NE(p.schema, nullptr) << p.key;
    tables[std::string(p.key)] = &p.schema();
    json object = json::object();
    for (const auto& field : p.schema().fields) object[std::string(field.name)] = sample(field);
    whole[std::string(p.key)] = object;
  }
  // Has to hold before `args` is used: `whole["palette"]` on a map without that key would quietly
  // insert a null.
  ASSERT_EQ(tables.size(), 2u);
  const std::string drawing = R"(<svg viewBox="0 0 10 10"><rect width="4" height="4"/></svg>)";
  auto args = [&](const std::string& key, const json& object) {
    json out = {{"source", drawing}, {"palette", whole["palette"]}, {"options", whole["options"]}};
    out[key] = object;
    return out;
  };
  // The baseline: with all fields present the command succeeds, so a refusal in the loop below can
  // be put down to the one field removed.
  EXPECT_EQ(value("prepare_svg_figure", args("palette", whole["palette"]))["width"], 10.0);
  for (const auto& [key, table] : tables) {
    for (const auto& field : table->fields) {
      json without = whole[key];
      without.erase(std::string(field.name));
      const json answer = invoke("prepare_svg_figure", args(key, without));
      // A field may be left out in two ways: it is optional, or it carries the default flag.
      // Testing `optional` alone would expect a refusal for fields with a default.
      const bool may_miss = field.optional || (field.flags & models::kDefault) != 0;
      EXPECT_EQ(answer["ok"].get<bool>(), may_miss) << key << "." << field.name << ": " << answer.dump();
      if (!may_miss) {
        // The error is searched in its dumped form, which works whether it is a plain string or an
        // object.
        EXPECT_NE(answer["error"].dump().find("missing field `" + std::string(field.name) + "`"), std::string::npos);
      }
    }
  }
}

}  // namespace
}  // namespace lumadrift::app
