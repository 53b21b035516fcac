#pragma once
// The "read" tool: the model's one way to look at content. A local text file comes back with line
// numbers under a "[path#tag]" header, windowed by offset/limit; images come inline (or as
// metadata when the main model cannot see images, or as a vision model's answer to a question);
// http(s) URLs go through the fetcher; "attachment://" and "tool-output://" references through
// the conversation's resolver. Failures go through classify_tool_error, so an operating-system
// refusal reaches the model with advice.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent-core/src/files/tool_fs.h"
#include "agent-core/src/tools/agent_tool.h"
#include "agent-core/src/tools/read_image.h"
#include "agent-core/src/tools/reference.h"

namespace lumadrift::agent::tools {

struct ReadArgs {
  std::string path;
  std::optional<int64_t> offset;
  std::optional<uint64_t> limit;
  std::optional<std::string> pages;
  std::optional<std::string> question;
  std::optional<std::string> sheet;
  std::optional<std::string> range;
  bool formulas = false;
  std::optional<std::string> time;
  static const ArgSchema& schema();
  static constexpr PermissionFacts kPermission{
      .tier = PermissionTier::Read, .subject = {"path"}, .reads = "path", .review = {"path", "offset", "limit"}};
};

// Fetches a URL's body for the read tool; shared by concurrent calls.
class UrlByteFetcher {
 public:
  virtual ~UrlByteFetcher() = default;
  struct Bytes {
    std::string bytes;
    std::string content_type;  // as declared, parameters included; empty when none was usable
    std::string url;           // shown as the source
  };
  struct Outcome {
    std::optional<Bytes> bytes;
    std::string failure;
  };
  virtual Outcome fetch(const std::string& url) const = 0;
};
using UrlByteFetcherHandle = std::shared_ptr<const UrlByteFetcher>;

struct ReadToolOptions {
  std::optional<std::filesystem::path> project_root;
  ImageQuestionHandle image_question;
  UrlByteFetcherHandle url_fetcher;
  ReferenceResolverHandle reference_resolver;
  std::optional<bool> supports_vision;  // unset counts as true
};

class ReadTool final : public AgentTool<ReadArgs> {
 public:
  explicit ReadTool(ReadToolOptions options = {});

  std::string name() const override { return "read"; }
  std::string description() const override;

 protected:
  std::string run(ReadArgs args, const runtime::CancellationToken& cancel) override;
  ToolFailure map_error(const Error& error) const override { return classify_tool_error(error.message()); }

 private:
  std::string read_url(const ReadArgs& args) const;
  ReadToolOptions options_;
  FsHandle fs_;
};

// Line-numbered text of a file: the text reader of the tool (`shown` is the path as given).
std::string read_text(const Fs& fs, const std::filesystem::path& path, const std::string& shown, const ReadArgs& args);

// "3, 1-2" -> {3, 1, 2}; a failure text otherwise.
struct PageSelection {
  std::vector<uint64_t> pages;
  std::string failure;
};
PageSelection parse_page_selection(std::string_view selection);

}  // namespace lumadrift::agent::tools
