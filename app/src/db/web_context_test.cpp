/*
 * Runs the web content store against a real test database, from a single page or search up to the
 * merged contexts and resources of a message. The fixture gives each test one conversation with
 * one message, and its helpers add pages and searches with fixed values, so that a test states
 * just what it varies. Where the store calls do not produce a needed state, such as a damaged JSON
 * text or equal creation times, raw SQL sets it between two calls, and the next read shows how the
 * store copes.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/src/db/attachments.h"
#include "app/src/db/contexts.h"
#include "app/src/db/message_resources.h"
#include "app/src/db/messages.h"
#include "app/src/db/steps.h"
#include "app/src/db/testing/store_fixture.h"
#include "app/src/db/web_context.h"
#include "platform/base/error.h"

namespace lumadrift::app {
namespace {

using ::testing::ElementsAre;
using testing::StoreTest;

class WebContextTest : public StoreTest {
 protected:
  void SetUp() override {
    conversation_id = conversation();
    message_id = message(conversation_id, "question").id;
  }
  // Leaves status and source type unset so that the store's defaults apply. Pages may share the
  // storage path here, since these tests compare rows and do not read the page file.
  models::FetchResult page(const std::string& url, std::optional<std::string> hash = std::nullopt) {
    NewFetchResult p;
    p.url = url;
    p.storage_path = "fetch/x.md";
    p.content_type = "text/markdown";
    p.content_hash = std::move(hash);
    return db::create_fetch_result(db, p);
  }
  // Without a message argument the search belongs to the fixture's message. The query is the same
  // each time, so a search shows up as "weather" in context_kinds.
  models::SearchResult search(int32_t display_order, const std::string& message = "") {
    return db::create_search_result(db, {message.empty() ? message_id : message, "weather", "engine", std::nullopt,
                                         display_order, "2026-01-01T00:00:00+00:00"});
  }
  // Reduces each context to one text, the address of a page or the query of a search, so that a
  // single ElementsAre checks both kind and order.
  std::vector<std::string> context_kinds(const std::string& id) {
    std::vector<std::string> out;
    for (const auto& c : db::get_message_contexts(db, id)) {
      out.push_back(std::holds_alternative<models::FetchResult>(c) ? std::get<models::FetchResult>(c).url
                                                                   : std::get<models::SearchResult>(c).query);
    }
    return out;
  }
  std::string conversation_id;
  std::string message_id;
};

TEST_F(WebContextTest, FetchResultsFillDefaultsAndAreFoundByHashMessageAndSource) {
  const auto p = page("https://example.org", "h1");
  EXPECT_EQ(p.status, "pending");
  EXPECT_EQ(p.source_type, "search");
  EXPECT_EQ(p.created_at, p.updated_at);
  EXPECT_EQ(db::find_fetch_by_hash(db, "h1")->id, p.id);
  EXPECT_FALSE(db::find_fetch_by_hash(db, "h2"));
  // A row with a NULL status must still read as "pending", so the default holds on reading as well
  // as on creation. The source id set here serves the two lookups below, which need type and id to
  // match together.
  exec("UPDATE fetch_results SET status = NULL, source_id = 'sr-1'");
  EXPECT_EQ(db::get_fetch_result(db, p.id).status, "pending");
  EXPECT_EQ(db::get_fetch_results_by_source(db, "search", "sr-1").size(), 1u);
  EXPECT_TRUE(db::get_fetch_results_by_source(db, "user_link", "sr-1").empty());

  // A page linked to two messages stays listed for one when the other is deleted.
  const auto second = message(conversation_id, "other");
  db::link_message_context(db, message_id, ContextKind::FetchResult, p.id, std::nullopt);
  db::link_message_context(db, second.id, ContextKind::FetchResult, p.id, std::nullopt);
  // Deletes from the second message onwards. The first is older and keeps its link, and the page
  // row itself outlives the message that linked it.
  db::delete_messages_from(db, conversation_id, second.id);
  EXPECT_EQ(db::get_fetch_results_by_message(db, message_id).size(), 1u);
  EXPECT_TRUE(db::get_fetch_results_by_message(db, second.id).empty());
  EXPECT_EQ(db::get_fetch_result(db, p.id).url, "https://example.org");
  try {
    db::get_fetch_result(db, "nope");
    // Reached when nothing was thrown, so a missing page that came back quietly would fail the
    // test.
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "Fetch result not found: nope");
  }
}

TEST_F(WebContextTest, SearchResultsAreCompletedWithTheirHits) {
  const auto s = search(0);
  // An absent total marks a search that has no hits stored yet, which differs from the total of 0
  // checked below.
  EXPECT_FALSE(s.total_results);
  EXPECT_TRUE(db::get_search_result_items(db, s.id).empty());  // not completed yet

  // The total follows from the number of hits, here 2. The quotation marks in the first snippet
  // must survive the way into JSON and back.
  db::update_search_result_items(db, s.id, {{"T", "https://a", "snip \"q\""}, {"U", "https://b", ""}});
  EXPECT_EQ(db::get_search_result(db, s.id).total_results, 2);
  const auto items = db::get_search_result_items(db, s.id);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].snippet, "snip \"q\"");

  // An empty list still completes the search. In SQL, joining with NULL gives NULL, so the text
  // "[] 0" also proves that neither column was left NULL.
  db::update_search_result_items(db, s.id, {});
  EXPECT_EQ(value("SELECT items_json || ' ' || total_results FROM search_results WHERE id = ?", s.id), "[] 0");
  db::update_search_result_total(db, s.id, 0);
  db::update_search_result_total(db, "missing", 3);  // no row: no error

  // This parses as JSON, but the title is a number and the other keys are missing. Reading it must
  // give no hits rather than throw.
  exec("UPDATE search_results SET items_json = '[{\"title\": 1}]'");
  EXPECT_TRUE(db::get_search_result_items(db, s.id).empty());

  // A search goes with its message, unlike a page, which other messages may link.
  db::delete_messages_from(db, conversation_id, message_id);
  EXPECT_THROW(db::get_search_result(db, s.id), Error);
  EXPECT_TRUE(db::get_search_results_by_message(db, message_id).empty());
}

TEST_F(WebContextTest, ContextsMergeSearchesAndLinkedPagesInDisplayOrder) {
  EXPECT_TRUE(db::get_message_contexts(db, message_id).empty());
  // Created before the page but with display order 1. The page's link gets 0 and is listed first,
  // so display order outranks creation order.
  search(1);
  const auto p = page("https://page");
  db::link_message_context(db, message_id, ContextKind::FetchResult, p.id, std::nullopt);  // 0
  db::link_message_context(db, message_id, ContextKind::FetchResult, p.id, 9);             // again: first link kept
  EXPECT_THAT(context_kinds(message_id), ElementsAre("https://page", "weather"));
  // A count of 1 at order 0 shows that the repeated link neither added a row nor moved the first
  // one to 9.
  EXPECT_EQ(count("SELECT COUNT(*) FROM message_contexts WHERE updated_at = '' AND display_order = 0"), 1);

  // Equal display order and equal times: the search result comes first.
  const auto m2 = message(conversation_id, "m2").id;
  const auto s2 = search(3, m2);
  const auto p2 = page("https://p2");
  // Gives the page the creation time of the search. With both at order 3, neither order nor time
  // can separate them and the kind has to decide.
  exec("UPDATE fetch_results SET created_at = ? WHERE id = ?", s2.created_at, p2.id);
  db::link_message_context(db, m2, ContextKind::FetchResult, p2.id, 3);
  EXPECT_THAT(context_kinds(m2), ElementsAre("weather", "https://p2"));

  // A link whose page is gone is left out; the search-result kind is refused by the table.
  exec("UPDATE fetch_results SET deleted_at = 'now' WHERE id = ?", p2.id);
  EXPECT_THAT(context_kinds(m2), ElementsAre("weather"));
  EXPECT_THROW(db::link_message_context(db, m2, ContextKind::SearchResult, s2.id, std::nullopt), Error);
}

TEST_F(WebContextTest, ResourcesGatherAttachmentsContextsAndSteps) {
  const auto f1 = db::create_file_attachment(db, {"a.txt", 1, "text/plain", "files/a.txt", "a"});
  const auto f2 = db::create_file_attachment(db, {"b.txt", 1, "text/plain", "files/b.txt", "b"});
  db::link_message_attachment(db, message_id, f1.id, 0);
  db::link_message_attachment(db, message_id, f2.id, 1);
  // Marks the file itself as deleted and leaves its link in place, so the resources must skip a
  // link whose file is gone.
  exec("UPDATE files SET deleted_at = 'now' WHERE id = ?", f1.id);
  // The steps are created in the reverse of their display order (2, 1, 0). The tool call, made
  // last, must come out first, which rules out sorting by creation.
  db::create_content_block(db, {message_id, "c", 2});
  db::create_thinking_step(db, message_id, "t", std::nullopt, 1);
  db::create_tool_call(db, {.message_id = message_id, .tool_name = "x", .display_order = 0});

  const auto r = db::get_message_resources(db, message_id);
  ASSERT_EQ(r.attachments.size(), 1u);
  EXPECT_EQ(std::get<models::FileAttachment>(r.attachments[0]).id, f2.id);
  EXPECT_TRUE(r.contexts.empty());
  ASSERT_EQ(r.steps.size(), 3u);
  EXPECT_EQ(models::process_step_type(r.steps[0]), "tool_call");
  EXPECT_EQ(models::to_json(db::get_message_resources(db, "no-such-message")),
            "{\"attachments\":[],\"contexts\":[],\"steps\":[]}");

  // The batch keys each id once and leaves out messages with nothing beside their text, whether
  // they exist or not.
  const std::string plain = message(conversation(), "plain").id;
  EXPECT_EQ(models::to_json(db::get_message_resources(db, plain)), "{\"attachments\":[],\"contexts\":[],\"steps\":[]}");
  // Four ids go in: one twice, one unknown and one with plain text only. One entry comes out.
  const auto batch = db::get_message_resources_batch(db, {message_id, "other", plain, message_id});
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(models::to_json(batch.at(message_id)), models::to_json(r));
  EXPECT_TRUE(db::get_message_resources_batch(db, {}).empty());
}

}  // namespace
}  // namespace lumadrift::app
