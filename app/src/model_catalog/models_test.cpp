/*
 * Runs the model listers against a loopback HTTP server inside the test process and checks both
 * the entries they return and the requests they sent. Each test fills in the reply fields of
 * ListingServer, passes the server's address to a lister, then compares the result with the reply
 * and with the recorded paths and credentials. The reply must be set before the call, because the
 * handler reads it anew for every request. Expected failures go through error_of, which turns a
 * thrown Error into text that can be compared.
 */
#include "app/src/model_catalog/models.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "platform/base/error.h"
#include "platform/http/testing/loopback_server.h"

namespace lumadrift::app {
namespace {

using models::ModelInfo;

// A provider's model list endpoint: answers every GET with the configured status and body (or the
// next body of `pages`), and records what it was asked.
class ListingServer {
 public:
  ListingServer() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      std::string body;
      {
        // Recording the request and choosing its reply happen under one lock, because the choice
        // depends on how many requests have been recorded so far.
        std::lock_guard lock(mutex);
        requests.push_back(req.path + (req.params.empty() ? "" : "?" + query_of(req)));
        // Gives "Authorization|x-api-key|anthropic-version", where a header that was not sent
        // leaves its place empty; "||" therefore means that no credentials arrived.
        auth.push_back(req.get_header_value("Authorization") + "|" + req.get_header_value("x-api-key") + "|" +
                       req.get_header_value("anthropic-version"));
        // The current request is already counted, so the first one gets index 0. Once the pages
        // run out the last one repeats: with two pages, request 3 gives min(3, 2) - 1 = 1.
        body = pages.empty() ? this->body : pages[std::min(requests.size(), pages.size()) - 1];
      }
      // The lock is released by now, so a stalled request does not keep the next one from being
      // recorded.
      if (stall) {
        server_.stopping().wait_for(std::chrono::seconds(10));
        return;
      }
      res.status = status;
      res.set_content(body, "application/json");
    };
    server_.server().Get(".*", handler);
    server_.start();
  }
  std::string base(std::string_view path = "/v1") const { return server_.url(path); }

  // The parameters sit in a map sorted by key, so the text does not depend on the order in which
  // the client sent them: "after_id" comes before "limit".
  static std::string query_of(const httplib::Request& req) {
    std::string out;
    for (const auto& [k, v] : req.params) out += (out.empty() ? "" : "&") + k + "=" + v;
    return out;
  }

  std::mutex mutex;
  std::vector<std::string> requests;
  std::vector<std::string> auth;
  std::vector<std::string> pages;
  int status = 200;
  std::string body;
  bool stall = false;

 private:
  // Declared last and so destroyed first, before the mutex and the strings that its handler
  // reaches through `this`.
  http::LoopbackServer server_;
};

// Keeps order and duplicates, so comparing the result also checks that a lister neither sorts nor
// merges entries.
std::vector<std::string> ids(const std::vector<ModelInfo>& list) {
  std::vector<std::string> out;
  for (const auto& m : list) out.push_back(m.id);
  return out;
}

// Only Error and types derived from it are turned into text; another exception leaves the function
// and fails the test.
std::string error_of(const std::function<void()>& body) {
  try {
    body();
  } catch (const Error& e) {
    return e.message();
  }
  return "no error";
}

// "e5-large" is dropped but "multilingual-e5-large" stays, so a name merely containing "e5" must
// not count as an embedding model. "Text-Embedding-3-Large" shows that letter case does not
// matter.
TEST(ModelListing, OpenAiCompatibleFiltersEmbeddingsAndJoinsTheAddress) {
  ListingServer server;
  server.body = R"({"object": "list", "data": [
      {"id": "Text-Embedding-3-Large"}, {"id": "bge-m3"}, {"id": "e5-large"}, {"id": "jina-clip-v2"},
      {"id": "rerank-v3"}, {"id": "multilingual-e5-large", "owned_by": "x"}, {"id": "llama-3-8b"},
      {"id": "llama-3-8b"}]})";
  // Both spellings of the base must lead to the same path, which the recorded requests confirm
  // after the loop.
  for (const auto& base : {server.base("/v1"), server.base("/v1/")}) {
    const auto list = fetch_openai_compatible_models(base, "", "groq");
    EXPECT_EQ(ids(list), (std::vector<std::string>{"multilingual-e5-large", "llama-3-8b", "llama-3-8b"}));
    // The reply has no display name, so the name is made from the id: hyphens become blanks and
    // the first letter a capital.
    EXPECT_EQ(list[1].name, "Llama 3 8b");
    EXPECT_EQ(list[1].description, std::nullopt);
  }
  EXPECT_EQ(server.requests, (std::vector<std::string>{"/v1/models", "/v1/models"}));
  EXPECT_TRUE(server.auth.front().starts_with("Bearer"));  // an empty key still sends the header

  server.status = 401;
  server.body = R"({"error": "bad key"})";
  // The reply body is quoted as it came, without being decoded first.
  EXPECT_EQ(error_of([&] { fetch_openai_compatible_models(server.base(), "k", "groq"); }),
            R"([HTTP 401] Failed to fetch groq models: {"error": "bad key"})");
}

// The prefix is matched at the start and by case, which excludes "chatgpt-4o-latest" and "GPT-4".
// "gpt-embedding-x" stays, as the word "embedding" does not exclude a model here.
TEST(ModelListing, OpenAiKeepsOnlyGptModels) {
  ListingServer server;
  server.body =
      R"({"data": [{"id": "gpt-4o"}, {"id": "o3-mini"}, {"id": "chatgpt-4o-latest"}, {"id": "dall-e-3"},
                   {"id": "GPT-4"}, {"id": "gpt-embedding-x"}]})";
  EXPECT_EQ(ids(fetch_openai_models("k", server.base())), (std::vector<std::string>{"gpt-4o", "gpt-embedding-x"}));
  EXPECT_EQ(server.auth.front(), "Bearer k||");
  EXPECT_NE(error_of([] { fetch_openai_models("k", std::string()); }), "no error");  // "/models" is no URL
}

TEST(ModelListing, OllamaDescribesSizes) {
  ListingServer server;
  server.body = R"({"models": [
      {"name": "llama3.2:3b", "size": 3221225472}, {"name": "qwen:7b", "size": 2684354560},
      {"name": "phi", "size": null}, {"name": "nomic-embed-text:latest", "size": 1}]})";
  const auto list = fetch_ollama_models(server.base(""));
  ASSERT_EQ(ids(list), (std::vector<std::string>{"llama3.2:3b", "qwen:7b", "phi"}));
  // A GB here is 1024^3 = 1073741824 bytes, shown with two decimals: 3221225472 is exactly 3 of
  // them, and 2684354560 is 2.5. A null size gives no description instead of an error.
  EXPECT_EQ(list[0].description, "Size: 3.00 GB");
  EXPECT_EQ(list[0].name, "Llama3.2 3B");
  EXPECT_EQ(list[1].description, "Size: 2.50 GB");
  EXPECT_EQ(list[2].description, std::nullopt);
  EXPECT_EQ(server.requests.front(), "/api/tags");
  EXPECT_EQ(server.auth.front(), "||");
}

TEST(ModelListing, GarbageRepliesFailTheWholeListing) {
  ListingServer server;
  // Pairs a reply with the lister that has to reject it, since a body that is wrong for one
  // provider can be right for another.
  struct Case {
    std::string body;
    std::function<void(const std::string&)> list;
  };
  auto compatible = [](const std::string& base) { fetch_openai_compatible_models(base, "k", "x"); };
  auto ollama = [](const std::string& base) { fetch_ollama_models(base); };
  auto anthropic = [](const std::string& base) { fetch_anthropic_models("k", base); };
  auto openrouter = [](const std::string& base) { fetch_openrouter_models("k", base); };
  // Besides broken JSON and trailing text, the cases cover one bad entry after a good one, a
  // repeated key, the list under another provider's key, and a price sent as a number where text
  // is expected.
  const std::vector<Case> cases = {
      {"<html>oops</html>", compatible},
      {R"({"models": []})", compatible},
      {R"({"data": [{"id": "a"}, {"name": "no id"}]})", compatible},
      {R"({"data": [{"id": "a", "id": "b"}]})", compatible},
      {R"({"data": [{"id": 5}]})", compatible},
      {R"({"data": []})", ollama},
      {R"({"models": [{"name": "a", "size": "big"}]})", ollama},
      {R"({"data": [], "has_more": null})", anthropic},
      {R"({"data": [{"id": "a", "name": "A", "pricing": {"prompt": 0.1}}]})", openrouter},
      {R"({"data": [{"id": "a"}]})", openrouter},
      {R"({"data": [{"id": "a", "name": "A"}]} trailing)", openrouter},
  };
  for (const auto& c : cases) {
    server.body = c.body;
    // All cases share this expectation, so the body is printed to tell which one failed.
    EXPECT_TRUE(error_of([&] { c.list(server.base()); }).starts_with("error decoding response body")) << c.body;
  }
}

TEST(ModelListing, AServerThatNeverAnswersTimesOut) {
  ListingServer server;
  server.stall = true;
  ListingLimits limits;
  // Replaces the defaults of 30 and 60 seconds, so that four stalled calls in a row end within a
  // few seconds.
  limits.read_timeout = std::chrono::milliseconds(200);
  limits.total_timeout = std::chrono::milliseconds(1'000);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_NE(error_of([&] { fetch_openai_compatible_models(server.base(), "k", "x", limits); }), "no error");
  EXPECT_NE(error_of([&] { fetch_ollama_models(server.base(""), limits); }), "no error");
  EXPECT_NE(error_of([&] { fetch_anthropic_models("k", server.base(""), limits); }), "no error");
  EXPECT_NE(error_of([&] { fetch_openrouter_models("k", server.base(), limits); }), "no error");
  // Bounded by the limits, not by a server that never answers (a safety net, far above the limits).
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
}

TEST(ModelListing, AnthropicPagesWithACursorAndStops) {
  ListingServer server;
  // The second page claims there is more but repeats the cursor "claude-b". The lister has to stop
  // there; following the cursor would fetch the same page again. The blank display name makes the
  // name fall back to one built from the id.
  server.pages = {
      R"({"data": [{"id": "claude-a", "display_name": "Claude A"}, {"id": "claude-b", "display_name": "  "}],
                      "has_more": true, "last_id": "claude-b"})",
      R"({"data": [{"id": "claude-c"}], "has_more": true, "last_id": "claude-b"})"};
  const auto list = fetch_anthropic_models("secret", server.base("/v1/"));
  EXPECT_EQ(ids(list), (std::vector<std::string>{"claude-a", "claude-b", "claude-c"}));
  EXPECT_EQ(list[0].name, "Claude A");
  EXPECT_EQ(list[1].name, "Claude B");
  EXPECT_EQ(server.requests,
            (std::vector<std::string>{"/v1/models?limit=1000", "/v1/models?after_id=claude-b&limit=1000"}));
  EXPECT_EQ(server.auth.front(), "|secret|2023-06-01");

  // A server that always has more is asked exactly 20 times.
  ListingServer endless;
  std::vector<std::string> pages;
  // Offers 25 pages, more than the cap, each with a new cursor, so neither a repeated cursor nor a
  // lack of pages can be what ends the loop.
  for (int i = 0; i < 25; ++i) {
    pages.push_back(R"({"data": [{"id": "m)" + std::to_string(i) + R"("}], "has_more": true, "last_id": "m)" +
                    std::to_string(i) + R"("})");
  }
  endless.pages = pages;
  // One model per page makes 20 models: reaching the cap returns what was collected and does not
  // throw.
  EXPECT_EQ(fetch_anthropic_models("k", endless.base("")).size(), 20u);
  EXPECT_EQ(endless.requests.size(), 20u);

  // Blanks go first, then the slash, then "/v1"; leaving the old "/v1" in place would double it in
  // the result.
  EXPECT_EQ(anthropic_models_url(std::string("  https://x.test/v1/  ")), "https://x.test/v1/models");
  EXPECT_EQ(anthropic_models_url(std::string("https://x.test")), "https://x.test/v1/models");
  EXPECT_EQ(anthropic_models_url(std::string("   ")), "https://api.anthropic.com/v1/models");
  EXPECT_EQ(anthropic_models_url(std::nullopt), "https://api.anthropic.com/v1/models");
}

// Embedding models are kept in this listing. Prices arrive as text, and text that is not a number
// leaves only that price empty while the entry and its other price survive.
TEST(ModelListing, OpenRouterCarriesDescriptionsContextAndPrices) {
  ListingServer server;
  server.body = R"({"data": [
      {"id": "a/embed-x", "name": "Embed", "description": "d", "context_length": 8192,
       "pricing": {"prompt": "0.000001", "completion": "abc"}},
      {"id": "b/m", "name": "B", "pricing": {"prompt": " 1"}},
      {"id": "c/m", "name": "C", "context_length": null}]})";
  const auto list = fetch_openrouter_models("k", server.base("/api/v1"));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].name, "Embed");
  EXPECT_EQ(list[0].description, "d");
  EXPECT_EQ(list[0].context_length, 8192);
  // Stops the test here if there is no pricing, since the next lines dereference it.
  ASSERT_TRUE(list[0].pricing);
  EXPECT_DOUBLE_EQ(*list[0].pricing->prompt, 0.000001);
  EXPECT_EQ(list[0].pricing->completion, std::nullopt);
  ASSERT_TRUE(list[1].pricing);
  EXPECT_EQ(list[1].pricing->prompt, std::nullopt);  // blanks are not part of a number
  EXPECT_EQ(list[2].pricing, std::nullopt);
  EXPECT_EQ(list[2].context_length, std::nullopt);
  EXPECT_EQ(server.requests.front(), "/api/v1/models");
}

}  // namespace
}  // namespace lumadrift::app
