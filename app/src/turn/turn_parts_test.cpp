// Whole turns that exercise what a turn hands its agent: the read tool's conversation references,
// the backups behind edit and write, the system prompt, image fitting, the stored tool calls and
// the end of a stopped turn. Each runs the command against a loopback model speaking the
// chat-completions wire protocol, a real store in a temporary folder and the disk.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent-core/src/documents/images/image_fit.h"
#include "app/src/db/attachments.h"
#include "app/src/db/conversation_settings.h"
#include "app/src/db/messages.h"
#include "app/src/db/steps.h"
#include "app/src/db/stopped_replies.h"
#include "app/src/db/tools.h"
#include "app/src/model_catalog/capabilities.h"
#include "app/src/state/app_state.h"
#include "app/src/storage/storage.h"
#include "app/src/storage/tool_outputs.h"
#include "app/src/turn/message_builder.h"
#include "app/src/turn/testing/turn_app.h"
#include "app/src/turn/turn_assembly.h"
#include "platform/base/encoding.h"
#include "platform/llm/testing/fake_provider.h"
#include "platform/log/logger.h"
#include "platform/sqlite/error.h"
#include "platform/sqlite/pool.h"

namespace lumadrift::app {
namespace {

namespace fs = std::filesystem;
using llm::testing::FakeReply;
using llm::testing::sse;
using nlohmann::json;

const std::vector<std::string> kEvents = {"chat-stream", "tool-call-started", "tool-call-completed", "chat-complete",
                                          "chat-error",  "chat-warning",      "generation-stopped"};

std::string chunk(json delta, json finish = nullptr) {
  return sse({{"id", "c"}, {"choices", {{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}}}});
}

FakeReply text_reply(const std::string& text) {
  return {200,
          "text/event-stream",
          {chunk({{"content", text}}), chunk(json::object(), "stop"), "data: [DONE]\n\n"},
          false,
          false,
          {}};
}

// One round of tool calls, each (call id, tool name, arguments).
struct Call {
  std::string id;
  std::string tool;
  json arguments;
};
FakeReply calls_reply(const std::vector<Call>& calls) {
  json list = json::array();
  for (size_t i = 0; i < calls.size(); ++i) {
    list.push_back({{"index", i},
                    {"id", calls[i].id},
                    {"type", "function"},
                    {"function", {{"name", calls[i].tool}, {"arguments", calls[i].arguments.dump()}}}});
  }
  return {200,
          "text/event-stream",
          {chunk({{"tool_calls", list}}), chunk(json::object(), "tool_calls"), "data: [DONE]\n\n"},
          false,
          false,
          {}};
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class TurnPartsTest : public testing::TurnAppTest {
 protected:
  TurnPartsTest() : TurnAppTest(kEvents) {
    conversation = new_conversation();
    dirs = AppDirs::from(app.paths());
    fs::create_directories(workspace);
  }

  // Tools run unasked, in the conversation's own working folder.
  void trust_tools_in_workspace() {
    models::UpdateConversationSettingsRequest settings;
    settings.permission_mode = models::PermissionMode::Yolo;
    settings.working_directory = std::optional<std::string>(workspace.string());
    db::update_conversation_settings(*state->db, conversation, settings);
  }

  // Sends, waits for the ending and returns the chat-complete payload (null after an error).
  json run_turn(const std::string& text, size_t nth = 1) {
    const json user = command("send_message", turn_args(text));
    last_user_id = user["id"];
    json complete = wait_for("chat-complete", nth);
    wait_until_idle();
    return complete;
  }

  // The tool results the model received in request `n`, in order.
  std::vector<std::string> tool_results_in(size_t n) {
    std::vector<std::string> out;
    const auto requests = fake.requests();
    if (requests.size() <= n) return out;
    const json body = requests[n].json();
    for (const auto& m : body["messages"])
      if (m["role"] == "tool") out.push_back(m["content"].is_string() ? m["content"].get<std::string>() : m.dump());
    return out;
  }

  AppDirs dirs;
  fs::path workspace = dir.path() / "workspace";
  std::string last_user_id;
};

// An attachment listed for the conversation and a shell output spilled to the tool-output folder
// are read through their references, as the attachment list and the spill notice tell the model.
TEST_F(TurnPartsTest, TheReadToolOpensAttachmentAndToolOutputReferences) {
  const fs::path attachments = get_attachments_dir(dirs);
  fs::create_directories(attachments / "files");
  std::ofstream(attachments / "files" / "report.csv") << "city,people\nOslo,700000\n";
  const auto earlier = db::create_message(*state->db, {conversation, {}, "user", {}, "here is my data", {}});
  const auto row = db::create_file_attachment(
      *state->db,
      models::CreateFileAttachmentRequest{"report.csv", 25, "text/csv", "files/report.csv", std::string(64, 'c')});
  db::link_message_attachment(*state->db, earlier.id, row.id, std::nullopt);
  const auto outputs = tool_outputs::conversation_dir(*tool_outputs::root(dirs), conversation);
  ASSERT_TRUE(outputs);
  fs::create_directories(*outputs);
  std::ofstream(*outputs / "bash-1.txt") << "line 1 of a long build log\n";

  fake.reply(calls_reply({{"call_a", "read", {{"path", "attachment://report.csv"}}},
                          {"call_b", "read", {{"path", "tool-output://bash-1.txt"}}},
                          {"call_c", "read", {{"path", "attachment://elsewhere.csv"}}}}));
  fake.reply(text_reply("Oslo has 700000 people."));
  ASSERT_FALSE(run_turn("How many live in Oslo?").is_null());

  const auto results = tool_results_in(1);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_NE(results[0].find("Oslo,700000"), std::string::npos) << results[0];
  EXPECT_NE(results[1].find("line 1 of a long build log"), std::string::npos) << results[1];
  // A name the conversation does not hold is answered for the model, not read from anywhere.
  EXPECT_NE(results[2].find("attachment://elsewhere.csv is not an attachment of this conversation"), std::string::npos)
      << results[2];
}

// A read tool the user switched off is not offered, so the message list names no reference for it:
// earlier attachments are not listed as attachment:// paths to read.
TEST_F(TurnPartsTest, ASwitchedOffReadToolIsNotPromisedToTheModel) {
  trust_tools_in_workspace();  // the conversation's tool list is stored while the read tool is on
  const fs::path attachments = get_attachments_dir(dirs);
  fs::create_directories(attachments / "files");
  std::ofstream(attachments / "files" / "report.csv") << "city,people\nOslo,700000\n";
  const auto earlier = db::create_message(*state->db, {conversation, {}, "user", {}, "here is my data", {}});
  const auto row = db::create_file_attachment(
      *state->db,
      models::CreateFileAttachmentRequest{"report.csv", 25, "text/csv", "files/report.csv", std::string(64, 'c')});
  db::link_message_attachment(*state->db, earlier.id, row.id, std::nullopt);

  fake.reply(text_reply("ok"));
  ASSERT_FALSE(run_turn("Anything?").is_null());
  EXPECT_NE(fake.last().body.find("attachment://report.csv"), std::string::npos);

  ASSERT_FALSE(db::toggle_tool_enabled(*state->db, "builtin-read").is_enabled);
  ASSERT_FALSE(run_turn("And now?", 2).is_null());
  EXPECT_EQ(fake.last().body.find("attachment://"), std::string::npos) << fake.last().body.substr(0, 2000);
}

// Without an attachments folder the turn goes on and says why the references cannot be read.
TEST_F(TurnPartsTest, NoAttachmentsFolderLeavesTheReadToolWithoutReferences) {
  log::LogCapture capture;
  chat::AssemblyInput input;
  input.conversation_id = conversation;
  input.dirs = AppDirs{};  // no data folder can be named
  EXPECT_EQ(chat::conversation_references(*state->db, input, std::nullopt), nullptr);
  bool logged = false;
  for (const auto& line : capture.lines())
    logged = logged || line.message.starts_with("⚠️ [agent_streaming] Attachment references unavailable: ");
  EXPECT_TRUE(logged);
}

// The agent edits one file and creates another; restoring the turn brings back both exactly as
// they were: the edited file byte for byte, the new file gone.
TEST_F(TurnPartsTest, RestoreUndoesWhatTheAgentEditedAndWrote) {
  trust_tools_in_workspace();
  const fs::path edited = workspace / "notes.txt";
  const fs::path created = workspace / "new.txt";
  const std::string original = "first line\r\nsecond line\r\nend \u00fc";  // no line feed at the end
  std::ofstream(edited, std::ios::binary) << original;

  fake.reply(calls_reply({{"call_1", "read", {{"path", edited.string()}}}}));
  fake.reply(calls_reply(
      {{"call_2", "edit", {{"path", edited.string()}, {"old_string", "second line"}, {"new_string", "changed"}}},
       {"call_3", "write", {{"path", created.string()}, {"content", "brand new\n"}}}}));
  fake.reply(text_reply("Done."));
  ASSERT_FALSE(run_turn("Tidy my notes").is_null());
  ASSERT_NE(read_file(edited), original) << ::testing::PrintToString(tool_results_in(2));
  ASSERT_EQ(read_file(created), "brand new\n") << ::testing::PrintToString(tool_results_in(2));

  const json history =
      command("get_turn_file_history", {{"conversationId", conversation}, {"userMessageId", last_user_id}});
  ASSERT_EQ(history.size(), 2u) << history.dump();
  const json report =
      command("restore_turn_files", {{"conversationId", conversation}, {"userMessageId", last_user_id}});
  EXPECT_TRUE(report["failed"].empty()) << report.dump();
  EXPECT_EQ(read_file(edited), original);
  EXPECT_FALSE(fs::exists(created));
}

// With no prompt from the page the default prompt is the agent's instructions: the first message of
// the request, as a system message, and never a user message quoting it.
TEST_F(TurnPartsTest, TheSystemPromptArrivesAsInstructions) {
  fake.reply(text_reply("Hi."));
  ASSERT_FALSE(run_turn("Hello").is_null());
  json page_prompt = turn_args("Again");
  page_prompt["systemPrompt"] = "You answer in French.";
  fake.reply(text_reply("Salut."));
  command("send_message", page_prompt);
  wait_for("chat-complete", 2);
  wait_until_idle();

  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string wanted[] = {std::string(chat::kDefaultSystemPrompt), "You answer in French."};
  for (size_t i = 0; i < 2; ++i) {
    const json messages = requests[i].json()["messages"];
    size_t system_messages = 0;
    for (const auto& m : messages) {
      if (m["role"] == "system") ++system_messages;
      EXPECT_EQ(m.dump().find("[System]:"), std::string::npos) << m.dump().substr(0, 300);
    }
    EXPECT_EQ(system_messages, 1u);
    ASSERT_EQ(messages[0]["role"], "system");
    EXPECT_TRUE(messages[0]["content"].get<std::string>().starts_with(wanted[i])) << messages[0].dump().substr(0, 300);
  }
}

// A 24-megapixel photo read by the tool reaches the model at the size providers accept.
TEST_F(TurnPartsTest, AnImageReadByTheToolReachesTheModelFitted) {
  trust_tools_in_workspace();
  const uint32_t width = 6000, height = 4000;
  std::string samples(size_t{width} * height * 3, '\0');
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<char>((i / 3) % 251);
  const fs::path photo = workspace / "photo.png";
  std::ofstream(photo, std::ios::binary) << agent::image_fit::encode_png_samples(samples, width, height, 3);
  samples.clear();
  ASSERT_LE(fs::file_size(photo), 20u * 1024 * 1024);

  fake.reply(calls_reply({{"call_1", "read", {{"path", photo.string()}}}}));
  fake.reply(text_reply("A gradient."));
  ASSERT_FALSE(run_turn("What is on my photo?").is_null());

  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string body = requests[1].body;
  EXPECT_NE(body.find("resized to 2000x"), std::string::npos) << body.substr(0, 400);
  const size_t data = body.find(";base64,");
  ASSERT_NE(data, std::string::npos);
  const auto base64_char = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=';
  };
  size_t end = data + 8;
  while (end < body.size() && base64_char(body[end])) ++end;
  const auto bytes = base64_decode(std::string_view(body).substr(data + 8, end - data - 8));
  ASSERT_TRUE(bytes);
  const std::string image(bytes->begin(), bytes->end());
  EXPECT_LE(image.size(), agent::image_fit::kMaxImageBytes);
  const auto decoded = agent::image_fit::decode_rgba(image);
  EXPECT_EQ(decoded.width, 2000u);
  EXPECT_NEAR(decoded.height, 1333u, 1u);
}

// A provider that numbers its calls afresh in every round ("call_0" each time) loses none of them:
// not within a turn, not across turns; the page hears of each call under its own id.
TEST_F(TurnPartsTest, ReusedCallIdsKeepEveryToolCall) {
  trust_tools_in_workspace();
  std::ofstream(workspace / "a.txt") << "alpha";
  std::ofstream(workspace / "b.txt") << "beta";
  const auto read = [&](const char* name) { return json{{"path", (workspace / name).string()}}; };
  fake.reply(calls_reply({{"call_0", "read", read("a.txt")}}));
  fake.reply(calls_reply({{"call_0", "read", read("b.txt")}}));
  fake.reply(text_reply("Both read."));
  fake.reply(calls_reply({{"call_0", "read", read("a.txt")}}));
  fake.reply(text_reply("Read again."));

  const json first = run_turn("Read both");
  const json second = run_turn("Read a again", 2);
  ASSERT_FALSE(first.is_null());
  ASSERT_FALSE(second.is_null());

  const auto first_calls = db::get_tool_calls_by_message(*state->db, first["message"]["id"].get<std::string>());
  ASSERT_EQ(first_calls.size(), 2u);
  EXPECT_NE(first_calls[0].tool_output.value_or("").find("alpha"), std::string::npos);
  EXPECT_NE(first_calls[1].tool_output.value_or("").find("beta"), std::string::npos);
  const auto second_calls = db::get_tool_calls_by_message(*state->db, second["message"]["id"].get<std::string>());
  ASSERT_EQ(second_calls.size(), 1u);
  EXPECT_NE(second_calls[0].tool_output.value_or("").find("alpha"), std::string::npos);
  for (const auto& call : {first_calls[0], first_calls[1], second_calls[0]}) {
    EXPECT_EQ(call.status, "success");
    EXPECT_EQ(call.tool_name, "read");
  }

  // Within a turn each call keeps its own id from start to result.
  std::vector<std::set<std::string>> started(1), completed(1);
  for (const auto& [event, payload] : events) {
    if (event == "tool-call-started") started.back().insert(payload["tool_call_id"].get<std::string>());
    if (event == "tool-call-completed") completed.back().insert(payload["tool_call_id"].get<std::string>());
    if (event == "chat-complete") started.emplace_back(), completed.emplace_back();
  }
  ASSERT_EQ(started.size(), 3u);
  EXPECT_EQ(started[0].size(), 2u);
  EXPECT_EQ(started[1].size(), 1u);
  EXPECT_EQ(started, completed);
}

// A stop announces itself before the turn's ending and only once the conversation is free: the
// message the user sends on seeing it is taken, not refused as a second generation.
TEST_F(TurnPartsTest, AfterStopTheNextMessageIsTaken) {
  fake.reply({200, "text/event-stream", {chunk({{"content", "partial"}})}, false, true, {}});
  fake.reply(text_reply("fresh"));
  command("send_message", turn_args("long please"));
  wait_for("chat-stream");
  EXPECT_EQ(command("stop_generation", {{"conversationId", conversation}}), true);
  wait_for("generation-stopped");
  EXPECT_NO_THROW(command("send_message", turn_args("something else")));
  wait_for("chat-complete", 2);
  wait_until_idle();

  std::vector<std::string> endings;
  for (const auto& [event, payload] : events)
    if (event == "generation-stopped" || event == "chat-complete" || event == "chat-error") endings.push_back(event);
  EXPECT_EQ(endings, (std::vector<std::string>{"generation-stopped", "chat-complete", "chat-complete"}));
}

// When the reply's steps cannot be committed together they are written one by one; what still
// fails is reported to the page and never logged as saved.
TEST_F(TurnPartsTest, StepsThatCannotBeStoredAreReportedNotLoggedAsSaved) {
  trust_tools_in_workspace();
  std::ofstream(workspace / "a.txt") << "alpha";
  {
    // Every tool-call row breaks a deferred rule, so its commit fails, in a batch or alone.
    auto conn = state->db->main().acquire();
    conn->exec("CREATE TABLE guard_parent (id INTEGER PRIMARY KEY)");
    conn->exec("CREATE TABLE guard_child (parent INTEGER REFERENCES guard_parent(id) DEFERRABLE INITIALLY DEFERRED)");
    conn->exec(
        "CREATE TRIGGER guard_tool_calls AFTER INSERT ON tool_calls BEGIN INSERT INTO guard_child VALUES (1); END");
  }
  log::LogCapture capture;
  fake.reply({200,
              "text/event-stream",
              {chunk({{"reasoning_content", "I should look"}}), chunk({{"content", "Looking."}}),
               chunk({{"tool_calls",
                       json::array({{{"index", 0},
                                     {"id", "call_1"},
                                     {"type", "function"},
                                     {"function",
                                      {{"name", "read"},
                                       {"arguments", json{{"path", (workspace / "a.txt").string()}}.dump()}}}}})}}),
               chunk(json::object(), "tool_calls"), "data: [DONE]\n\n"},
              false,
              false,
              {}});
  fake.reply(text_reply("It says alpha."));
  const json complete = run_turn("What does a.txt say?");
  ASSERT_FALSE(complete.is_null());
  const std::string id = complete["message"]["id"];

  const json warning = wait_for("chat-warning");
  EXPECT_EQ(warning["warning"], "reply_steps_not_saved");
  EXPECT_EQ(warning["message_id"], id);
  EXPECT_EQ(warning["count"], 1);
  EXPECT_TRUE(db::get_tool_calls_by_message(*state->db, id).empty());
  // The steps that could be stored are there.
  EXPECT_EQ(db::get_thinking_steps_by_message(*state->db, id).size(), 1u);
  EXPECT_EQ(db::get_content_blocks_by_message(*state->db, id).size(), 2u);
  for (const auto& line : capture.lines())
    EXPECT_FALSE(line.message.starts_with("✅ [agent_streaming] Tool call saved")) << line.message;
}

// The reply's row is written, and then no connection can be had for its steps: every connection
// opened from then on fails as a pool that ran out of time does. The reply stands, so the page
// hears that its steps are missing, never "Failed to save message" for a message that is stored.
TEST_F(TurnPartsTest, APoolTimeOutAfterTheReplyRowLosesOnlyItsSteps) {
  sqlite::PoolOptions options = database_pool_options();
  options.idle_timeout = std::chrono::milliseconds(0);  // every borrow opens a connection, so each meets the hook
  options.setup = [plain = options.setup](sqlite::Connection& c) {
    plain(c);
    if (c.query_value<int64_t>("SELECT COUNT(*) FROM messages WHERE sender_type <> 'user'").value_or(0) > 0)
      throw sqlite::SqliteError("pool timed out while waiting for an open connection", 0);
  };
  *state->db = Database(sqlite::Pool::open(dir.main_path(), options), state->db->local_pool());

  fake.reply(text_reply("Stored anyway."));
  const json complete = run_turn("Hello");
  ASSERT_FALSE(complete.is_null());
  const std::string id = complete["message"]["id"];
  const json warning = wait_for("chat-warning");
  EXPECT_EQ(warning["warning"], "reply_steps_not_saved");
  EXPECT_EQ(warning["message_id"], id);
  for (const auto& [event, payload] : events) EXPECT_NE(event, "chat-error") << payload.dump();

  const auto plain = sqlite::Pool::open(dir.main_path());
  EXPECT_EQ(plain->query_value<std::string>("SELECT content FROM messages WHERE id = ?", id), "Stored anyway.");
}

// Images reach a model unless the catalogue says it cannot see them; a model the catalogue does not
// know may well see them, so it gets them too.
TEST_F(TurnPartsTest, ImagesAreDroppedOnlyForAModelKnownNotToSeeThem) {
  struct Case {
    std::optional<bool> vision;
    bool sent;
  };
  const Case cases[] = {{true, true}, {std::nullopt, true}, {false, false}};
  const std::string png = agent::image_fit::encode_png_samples(std::string(2 * 2 * 3, '\x40'), 2, 2, 3);
  state->capabilities = std::make_shared<CapabilitiesCache>();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.vision ? (*c.vision ? "sees images" : "blind") : "unknown");
    CapabilityCatalogue catalogue;
    catalogue.entries[{"custom_openai", "m"}] = models::ModelCapabilities{.supports_vision = c.vision};
    catalogue.first_provider_of_model["m"] = "custom_openai";
    state->capabilities->install(std::move(catalogue), "test");
    conversation = new_conversation();

    json args = turn_args("What is this?");
    args["images"] = json::array(
        {{{"name", "dot.png"}, {"mimeType", "image/png"}, {"base64", "data:image/png;base64," + base64_encode(png)}}});
    fake.reply(text_reply("A dot."));
    command("send_message", args);
    ASSERT_FALSE(wait_for("chat-complete", i + 1).is_null());
    wait_until_idle();

    const auto requests = fake.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().body.find("data:image/png;base64,") != std::string::npos, c.sent);
    bool warned = false;
    for (const auto& [event, payload] : events)
      warned = warned || (event == "chat-warning" && payload["conversation_id"] == conversation &&
                          payload["warning"] == "model_no_vision");
    EXPECT_EQ(warned, !c.sent);
  }
}

// A stopped turn keeps what streamed but does not start a compaction of the conversation.
TEST_F(TurnPartsTest, AStoppedTurnStartsNoCompaction) {
  log::LogCapture capture;
  fake.reply({200, "text/event-stream", {chunk({{"content", "partial"}})}, false, true, {}});
  fake.reply(text_reply("fine"));
  command("send_message", turn_args("long please"));
  wait_for("chat-stream");
  command("stop_generation", {{"conversationId", conversation}});
  ASSERT_FALSE(wait_for("chat-complete")["message"].is_null());
  wait_until_idle();
  // A normal turn afterwards starts one; it is the only one.
  command("send_message", turn_args("short"));
  wait_for("chat-complete", 2);
  wait_until_idle();
  const auto started = [&] {
    size_t n = 0;
    for (const auto& line : capture.lines())
      if (line.message.starts_with("📦 [compaction]") && line.message.find(conversation) != std::string::npos) ++n;
    return n;
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (started() == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(started(), 1u);
}

// A reply the user stopped is still marked as stopped when the program opens its store again; a
// reply that ended by itself is not.
TEST_F(TurnPartsTest, AStoppedReplyKeepsItsMarkAfterARestart) {
  // A titled conversation asks for no title, so each reply below goes to its own turn.
  state->db->main().execute("UPDATE conversations SET title = 'Named' WHERE id = ?", conversation);
  fake.reply(text_reply("Whole answer."));
  fake.reply({200, "text/event-stream", {chunk({{"content", "partial"}})}, false, true, {}});
  ASSERT_FALSE(run_turn("short").is_null());
  const auto streamed =
      std::count_if(events.begin(), events.end(), [](const auto& e) { return e.first == "chat-stream"; });
  command("send_message", turn_args("long please"));
  wait_for("chat-stream", static_cast<size_t>(streamed) + 1);
  command("stop_generation", {{"conversationId", conversation}});
  const json stopped = wait_for("chat-complete", 2);
  wait_until_idle();
  ASSERT_FALSE(stopped["message"].is_null());
  const std::string id = stopped["message"]["id"];

  const Database reopened = Database::open(dir.main_path());
  EXPECT_EQ(db::stopped_replies(reopened, conversation), std::vector<std::string>{id});
  EXPECT_EQ(command("list_stopped_replies", {{"conversationId", conversation}}), json::array({id}));
  // Another conversation's list holds none of them.
  conversation = new_conversation();
  EXPECT_EQ(command("list_stopped_replies", {{"conversationId", conversation}}), json::array());
}

// A key written into the provider's address stays out of the log.
TEST_F(TurnPartsTest, TheAddressIsLoggedWithoutItsSecrets) {
  log::LogCapture capture;
  json args = turn_args("hi");
  std::string url = fake.url("");
  url.insert(url.find("://") + 3, "user:hunter2@");
  args["baseUrl"] = url + "?api-key=s3cr3t";
  fake.reply(text_reply("hello"));
  command("send_message", args);
  const auto ended = [&] {
    for (const auto& [event, payload] : events)
      if (event == "chat-complete" || event == "chat-error") return true;
    return false;
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!ended() && std::chrono::steady_clock::now() < until) {
    collect();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(ended());
  wait_until_idle();
  bool named = false;
  for (const auto& line : capture.lines()) {
    EXPECT_EQ(line.message.find("hunter2"), std::string::npos) << line.message;
    EXPECT_EQ(line.message.find("s3cr3t"), std::string::npos) << line.message;
    named = named || line.message.starts_with("   base_url: ");
  }
  EXPECT_TRUE(named);
}

}  // namespace
}  // namespace lumadrift::app
