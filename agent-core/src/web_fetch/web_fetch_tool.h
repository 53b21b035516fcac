#pragma once
// The "web_fetch" tool: fetches one web page through the fetch chain and gives the model its
// readable text. The model's addresses never reach local or private hosts. Also the read tool's
// URL source (HttpUrlByteFetcher): the bytes behind a web address under the same rules.

#include <string>

#include "agent-core/src/tools/agent_tool.h"
#include "agent-core/src/tools/read.h"
#include "agent-core/src/web_fetch/page_fetch.h"

namespace lumadrift::agent::web {

struct WebFetchArgs {
  std::string url;
  static const tools::ArgSchema& schema();
  static constexpr tools::PermissionFacts kPermission{
      .tier = tools::PermissionTier::Read, .subject = {"url"}, .fetches = "url", .review = {"url"}};
};

// Longest page text handed to the model; the rest is cut with a note.
inline constexpr size_t kWebFetchMaxChars = 100'000;

class WebFetchTool final : public tools::AgentTool<WebFetchArgs> {
 public:
  WebFetchTool(FetchConfig config, FetchEnvironment env, FetchPolicy policy = {});

  std::string name() const override { return "web_fetch"; }
  std::string description() const override;

 protected:
  std::string run(WebFetchArgs args, const runtime::CancellationToken& cancel) override;

 private:
  FetchConfig config_;
  FetchEnvironment env_;
  FetchPolicy policy_;
};

class HttpUrlByteFetcher final : public tools::UrlByteFetcher {
 public:
  explicit HttpUrlByteFetcher(FetchPolicy policy = {});
  Outcome fetch(const std::string& url) const override;

 private:
  FetchPolicy policy_;
  http::Client client_;
};

}  // namespace lumadrift::agent::web
