/*
 * Builds models through the provider functions, sends one request to a fake provider and checks
 * what arrived there: path, query and key header. The fake's replies only let the call come to an
 * end, so the checks mostly read the recorded request rather than the answer. The refusal test
 * needs no fake, because those addresses and keys are turned down while the model is being built.
 */
#include "platform/llm/wire/providers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/llm/errors.h"
#include "platform/llm/testing/fake_provider.h"

namespace lumadrift::llm {
namespace {

using testing::FakeProvider;
using testing::FakeReply;

// Each vendor's model posts where its API lives and sends its key the way the API expects.
TEST(Providers, VendorModelsPostToTheirEndpoints) {
  // `path` includes the "/base" given as the address, so a row shows what the vendor's model adds:
  // "/v2/chat" for cohere, "/chat/completions" for groq.
  struct Case {
    const char* id;
    const char* path;
  };
  const Case cases[] = {
      {"cohere", "/base/v2/chat"},
      {"deepseek", "/base/chat/completions"},
      {"groq", "/base/chat/completions"},
      {"hyperbolic", "/base/v1/chat/completions"},
      {"mira", "/base/v1/chat/completions"},
      {"mistral", "/base/v1/chat/completions"},
      {"moonshot", "/base/chat/completions"},
      {"perplexity", "/base/chat/completions"},
      {"together", "/base/v1/chat/completions"},
      {"xai", "/base/v1/responses"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    FakeProvider fake;
    // A 500 makes the call fail in the same way for each protocol, so one reply serves all rows
    // and none needs a valid body of its own.
    fake.reply(FakeReply::json(500, {{"error", "x"}}));
    auto vendor = vendor_from_id(c.id);
    ASSERT_TRUE(vendor);
    auto model = vendor_model(*vendor, {http::Client{}, fake.url("/base"), "key-1", "m"});
    CompletionRequest request;
    request.history.push_back(user_text("hi"));
    EXPECT_THROW(model->completion(request, {}), CompletionError);
    EXPECT_EQ(fake.last().path, c.path);
    EXPECT_EQ(fake.last().header("Authorization"), "Bearer key-1");
  }
  // Ids match by exact case.
  EXPECT_FALSE(vendor_from_id("Groq"));
}

TEST(Providers, AzureAddressesTheDeploymentWithItsKeyHeader) {
  FakeProvider fake;
  fake.reply(FakeReply::json(200, {{"choices", {{{"message", {{"content", "ok"}}}}}}}));
  auto model = azure_model({http::Client{}, fake.url("/"), "az-key", "dep-1"}, "2024-10-21");
  CompletionRequest request;
  request.history.push_back(user_text("hi"));
  model->completion(request, {});
  EXPECT_EQ(fake.last().path, "/openai/deployments/dep-1/chat/completions");
  EXPECT_EQ(fake.last().query, "api-version=2024-10-21");
  EXPECT_EQ(fake.last().header("api-key"), "az-key");
  // The key must travel in "api-key" alone, not a second time as a bearer token.
  EXPECT_EQ(fake.last().header("Authorization"), "");
}

TEST(Providers, RefuseAddressesAndKeysThatCannotBeUsed) {
  // In order: empty, no scheme, a scheme other than http(s), no host, a space in the host.
  for (const char* url : {"", "api.example.com/v1", "ftp://x", "https://", "http://a b"}) {
    try {
      openai_chat_model({http::Client{}, url, "k", "m"});
      ADD_FAILURE() << url;
    } catch (const CompletionError& e) {
      EXPECT_THAT(e.message(), ::testing::StartsWith("UrlError: ")) << url;
    }
  }
  // A line break in the key would end its header and begin another one.
  EXPECT_THROW(gemini_model({http::Client{}, "https://h", "k\r\nX-Evil: 1", "m"}), CompletionError);
}

}  // namespace
}  // namespace lumadrift::llm
