// A turn with web search on: the decision model, the search on a loopback result page, the result
// pages fetched and stored, linked to the user message, in the model's input, and back on
// regenerate.

#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/src/db/conversations.h"
#include "app/src/db/settings.h"
#include "app/src/db/steps.h"
#include "app/src/db/web_context.h"
#include "app/src/state/app_state.h"
#include "app/src/storage/storage.h"
#include "app/src/turn/testing/turn_app.h"
#include "app/src/web_fetch/fetch_settings.h"
#include "app/src/web_fetch/url_processing.h"
#include "platform/http/testing/loopback_server.h"
#include "platform/llm/testing/fake_provider.h"

namespace lumadrift::app {
namespace {

using llm::testing::sse;
using nlohmann::json;

// Event names handed to the base fixture; the events these tests wait for with wait_for are all
// listed here.
const std::vector<std::string> kEvents = {"chat-complete",
                                          "chat-error",
                                          "search-decision-started",
                                          "search-decision-complete",
                                          "search-completed",
                                          "attachment-processing-started",
                                          "attachment-processing-complete",
                                          "attachment-update"};

// One stream chunk that holds the full text and the stop reason together, then the end marker, so
// a scripted reply arrives in a single delta.
std::string reply_stream(const std::string& text) {
  return sse({{"id", "c"}, {"choices", {{{"index", 0}, {"delta", {{"content", text}}}, {"finish_reason", "stop"}}}}}) +
         "data: [DONE]\n\n";
}

// Runs against a local server that plays both the search engine and the two result pages. The
// constructor redirects the DuckDuckGo base address to it, selects that provider and replaces the
// process-wide fetch environment.
class WebTurnTest : public testing::TurnAppTest {
 protected:
  WebTurnTest() : TurnAppTest(kEvents) {
    conversation = new_conversation();

    auto& s = web.server();
    // Answers a search with two hits of different shape: page A sits behind a redirect link whose
    // uddg parameter holds the real address, page B is linked directly. The links are built when
    // the request arrives, after the server has started.
    s.Get("/html/", [this](const httplib::Request& req, httplib::Response& res) {
      searched_for = req.get_param_value("q");
      res.set_content("<html><body><div class='result'><a class='result__a' href='//duckduckgo.com/l/?uddg=" +
                          percent(web.url("/a")) + "&rut=x'>Page A</a><a class='result__snippet'>First</a></div>" +
                          "<div class='result'><a class='result__a' href='" + web.url("/b") +
                          "'>Page B</a><div class='result__snippet'>Second</div></div></body></html>",
                      "text/html");
    });
    // The menu text is there to be dropped; the test expects the stored text to begin with the
    // article.
    s.Get("/a", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          "<html><head><title>A</title></head><body><nav>menu</nav><article><p>Alpha facts that the "
          "model needs to answer, written out at length so the page has real content in it.</p>"
          "</article></body></html>",
          "text/html");
    });
    s.Get("/b", [](const httplib::Request&, httplib::Response& res) { res.set_content("Beta facts", "text/plain"); });
    web.start();
    ::setenv("LUMADRIFT_SEARCH_BASE_DUCKDUCKGO", web.url("").c_str(), 1);
    agent::web::FetchEnvironment env = agent::web::default_fetch_environment();
    // Removes the headless browser, so the results do not depend on one being installed.
    env.browser.reset();
    env.allow_private_network = true;  // the result pages live on the loopback
    set_fetch_environment(env);
    db::set_setting(*state->db, "search_provider", "duckduckgo");
  }
  ~WebTurnTest() override {
    ::unsetenv("LUMADRIFT_SEARCH_BASE_DUCKDUCKGO");
    // The environment belongs to the process, so the loopback permission would otherwise carry
    // over into later tests.
    set_fetch_environment(agent::web::default_fetch_environment());
  }

  // Escapes everything but letters and digits: "a:/" becomes "a%3A%2F". The unsigned char keeps
  // bytes above 127 valid for isalnum.
  static std::string percent(const std::string& url) {
    std::string out;
    for (unsigned char c : url)
      out += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : fmt::format("%{:02X}", c);
    return out;
  }

  std::string searched_for;
  http::testing::LoopbackServer web;  // after what its handler writes, so it stops first
};

TEST_F(WebTurnTest, SearchResultAndFetchedPagesAreStoredLinkedAndComeBackOnRegenerate) {
  // Scripted replies are used in order: this one answers the search decision, the next one the
  // user's question.
  fake.reply({200,
              "text/event-stream",
              {reply_stream(R"({"need_search": true, "search_query": "alpha beta", "reasoning": "facts"})")},
              false,
              false,
              {}});
  fake.reply({200, "text/event-stream", {reply_stream("Answer")}, false, false, {}});
  json args = turn_args("Tell me about alpha and beta");
  args["searchEnabled"] = true;
  // Without tools the model cannot fetch pages itself: the small model decides and the turn fetches.
  args["disableTools"] = true;
  const json user = command("send_message", args);
  const std::string message_id = user["id"];
  const json complete = wait_for("chat-complete");
  wait_until_idle();
  EXPECT_EQ(complete["message"]["content"], "Answer");
  EXPECT_EQ(searched_for, "alpha beta");

  // Compared as a whole below: the started event carries these two ids and nothing else.
  const json ids{{"conversation_id", conversation}, {"message_id", message_id}};
  EXPECT_EQ(wait_for("search-decision-started"), ids);
  EXPECT_EQ(wait_for("attachment-processing-started")["urls"], json({web.url("/a"), web.url("/b")}));
  EXPECT_EQ(wait_for("attachment-processing-complete")["status"], "success");

  const auto decisions = db::get_search_decisions_by_message(*state->db, message_id);
  ASSERT_EQ(decisions.size(), 1u);
  EXPECT_TRUE(decisions[0].search_needed);
  EXPECT_EQ(decisions[0].search_query, "alpha beta");
  const auto searches = db::get_search_results_by_message(*state->db, message_id);
  ASSERT_EQ(searches.size(), 1u);
  EXPECT_EQ(searches[0].engine, "duckduckgo");
  const auto items = db::get_search_result_items(*state->db, searches[0].id);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].url, web.url("/a"));
  EXPECT_EQ(items[1].snippet, "Second");

  const auto pages = db::get_fetch_results_by_message(*state->db, message_id);
  ASSERT_EQ(pages.size(), 2u);
  const AppDirs dirs = AppDirs::from(app.paths());
  for (const auto& page : pages) {
    EXPECT_EQ(page.source_type, "search");
    // Ties each page to the search that found it, by way of search_result_id in the fetch request.
    EXPECT_EQ(page.source_id, searches[0].id);
    EXPECT_TRUE(page.storage_path.starts_with("fetch/")) << page.storage_path;
  }
  EXPECT_EQ(pages[0].title, "A");
  // rfind at position 0 tests for a prefix, so "menu", which comes first in the page, must be gone
  // from the start of the text.
  EXPECT_EQ(read_content(dirs, pages[0].storage_path).rfind("Alpha facts", 0), 0u);

  // The model read the user's text followed by both pages.
  const std::string sent = fake.last().json()["messages"].back().dump();
  // The lookup runs on dumped JSON, where a line break is a backslash and an n, hence the doubled
  // backslashes.
  EXPECT_NE(sent.find("Tell me about alpha and beta\\n\\n---\\n**Content from " + web.url("/a") +
                      ":**\\n\\nAlpha facts"),
            std::string::npos)
      << sent;
  EXPECT_NE(sent.find("**Content from " + web.url("/b") + ":**\\n\\nBeta facts"), std::string::npos) << sent;

  // Regenerate reads the stored pages back without fetching or searching again.
  const size_t before = fake.requests().size();
  json regen = turn_args("");
  regen.erase("content");
  regen["messageId"] = complete["message"]["id"];
  regen["disableTools"] = true;
  // Cleared so that a new search would show up as a non-empty value.
  searched_for.clear();
  command("regenerate_message", regen);
  wait_for("chat-complete", 2);
  wait_until_idle();
  EXPECT_EQ(searched_for, "");
  size_t with_page = 0;
  const auto all = fake.requests();
  // Scans all new requests instead of the last one, since the page may be in any of them; exactly
  // one must carry it.
  for (size_t i = before; i < all.size(); ++i) {
    if (all[i].body.find("**Content from " + web.url("/a") + ":**\\n\\nAlpha facts") != std::string::npos) ++with_page;
  }
  EXPECT_EQ(with_page, 1u);
}

// Calls the fetch step directly with three addresses: a typed page, one with an unsupported
// scheme, and the first page again as a search hit. No chat turn or model takes part.
TEST_F(WebTurnTest, UnreachablePagesBecomeNotesAndRepeatedContentIsStoredOnce) {
  const AppDirs dirs = AppDirs::from(app.paths());
  UrlFetchRequest request{.conversation_id = conversation,
                          .message_id = "m1",
                          .user_urls = {web.url("/b"), "file:///etc/passwd"},
                          .search_urls = {web.url("/b")}};
  std::vector<std::pair<std::string, json>> emitted;
  const EventEmitter emit = [&](std::string_view name, const json& payload) { emitted.emplace_back(name, payload); };
  const UrlFetchOutcome outcome = fetch_and_store_urls(*state->db, dirs, emit, request);
  ASSERT_EQ(outcome.resources.size(), 3u);
  // The order of the request is kept, so index 1 is the file address.
  EXPECT_EQ(outcome.resources[1].error.value_or("").rfind("only http and https", 0), 0u);
  ASSERT_EQ(outcome.stored.size(), 2u);
  EXPECT_EQ(outcome.stored[0].storage_path, outcome.stored[1].storage_path);  // same text, one file
  // The last event is the completion, and one failure out of three is enough for this status.
  EXPECT_EQ(emitted.back().second["status"], "failed");
  // Both copies of page B appear: storage is deduplicated, the model's text is not.
  EXPECT_EQ(build_llm_content_with_attachments("q", outcome.resources),
            "q\n\n---\n**Content from " + web.url("/b") +
                ":**\n\nBeta facts\n\n---\n**Note:** Could not fetch "
                "content from file:///etc/passwd: " +
                *outcome.resources[1].error + "\n\n---\n**Content from " + web.url("/b") + ":**\n\nBeta facts");
}

}  // namespace
}  // namespace lumadrift::app
