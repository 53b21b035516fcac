/*
 * Covers the path of tool images in both directions, then the move into user content, and last the
 * model wrapper that applies the move to requests. Most cases compare exact text, so line breaks,
 * captions and item order are all part of what is pinned. The wrapper is tested against a fake
 * inner model that stores each request and then fails, which shows both what it was sent and how
 * its errors come back.
 */
#include "agent-core/src/providers/tool_images.h"

#include <gtest/gtest.h>

#include "platform/base/error.h"

namespace lumadrift::agent {
namespace {

using llm::Image;
using llm::ImageMediaType;
using llm::SourceKind;
using llm::Text;
using llm::ToolResult;
using llm::UserMessage;

Image png(std::string data) { return Image{SourceKind::Base64, std::move(data), ImageMediaType::Png}; }

TEST(SplitImageLines, RecognisesOnlyWholeBase64ImageLines) {
  // The result loses the carriage returns, the final line break and the blanks around the image
  // line, and the image type comes back in lower case.
  auto split = split_image_lines("Here:\r\n  data:image/PNG;base64,iVBORw0K\r\nend\r\n");
  ASSERT_TRUE(split.has_value());
  EXPECT_EQ(split->first, "Here:\n[image attached below]\nend");
  EXPECT_EQ(split->second, (std::vector<ToolImage>{{"image/png", "iVBORw0K"}}));

  // The upper-case line counts only when "data:image/" occurs somewhere else in the text.
  EXPECT_FALSE(split_image_lines("data:IMAGE/PNG;base64,AAAA").has_value());
  auto both = split_image_lines("data:IMAGE/PNG;base64,AAAA\nsee data:image/ here");
  ASSERT_TRUE(both.has_value());
  EXPECT_EQ(both->first, "[image attached below]\nsee data:image/ here");

  // Each text misses for one reason: no "data:image/" in this exact case, a blank in the payload
  // or an empty payload, a type outside the four, or words before the URL.
  for (const char* text :
       {"no images at all", "data:text/plain;base64,AAAA", "data:image/png;base64,AA AA", "data:image/png;base64,",
        "data:image/svg+xml;base64,AAAA", "data:image/bmp;base64,AAAA", "Data:image/png;base64,AAAA",
        "see data:image/png;base64,AAAA", "data:image/png;base64,AAAA x"}) {
    EXPECT_FALSE(split_image_lines(text).has_value()) << text;
    EXPECT_FALSE(tool_result_content(text).has_value()) << text;
  }
}

TEST(ToolResultContent, TextThenImages) {
  auto items = tool_result_content("a\ndata:image/jpeg;base64,QUJD");
  ASSERT_TRUE(items.has_value());
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ(std::get<Text>((*items)[0]).text, "a\n[image attached below]");
  EXPECT_EQ(std::get<Image>((*items)[1]).media_type, ImageMediaType::Jpeg);
  EXPECT_EQ(std::get<Image>((*items)[1]).data, "QUJD");
}

TEST(ToolResultText, PutsImagesBackAsDataUrlLines) {
  // P1 takes the placeholder's line; P2 has none left and goes to the end.
  EXPECT_EQ(tool_result_text({Text{"a\n[image attached below]\nb"}, png("P1"), png("P2")}),
            "a\ndata:image/png;base64,P1\nb\ndata:image/png;base64,P2");
  // With two placeholders and one image, the second placeholder stays as it is.
  EXPECT_EQ(tool_result_text({Text{"[image attached below]\n[image attached below]"}, png("P1")}),
            "data:image/png;base64,P1\n[image attached below]");
  // Without a text item the images simply become lines. A missing media type is written as
  // image/png, and the image given by URL leaves no line.
  EXPECT_EQ(tool_result_text(
                {png("P1"), Image{SourceKind::Base64, "J", std::nullopt}, Image{SourceKind::Url, "http://x"}}),
            "data:image/png;base64,P1\ndata:image/png;base64,J");
  // An empty text keeps its line ahead of the images.
  EXPECT_EQ(tool_result_text({Text{""}, png("P1")}), "\ndata:image/png;base64,P1");
  // The round trip of a tool output keeps it.
  std::string output = "shot:\ndata:image/webp;base64,UklG\ndone";
  EXPECT_EQ(tool_result_text(*tool_result_content(output)), output);
}

TEST(MoveToolResultImages, MovesEachGroupBehindItsCaption) {
  std::vector<llm::Message> history;
  llm::AssistantMessage reply;
  // An image in an assistant message must stay where it is, since only user messages are
  // rewritten.
  reply.content.emplace_back(png("A0"));
  history.emplace_back(std::move(reply));
  UserMessage user;
  user.content.emplace_back(Text{"first"});
  user.content.emplace_back(ToolResult{"c1", std::nullopt, "read", {png("I1")}});
  // Covers three things at once: an empty tool name, which gives the shorter caption; a second id,
  // "p2", which the caption shows instead of "c2"; and text beside two images.
  user.content.emplace_back(ToolResult{"c2", std::string("p2"), "", {Text{"t"}, png("I2"), png("I3")}});
  user.content.emplace_back(ToolResult{"c3", std::nullopt, "x", {Text{"plain"}}});
  // The user's own image is not part of a tool result, so it keeps its place ahead of the moved
  // ones.
  user.content.emplace_back(png("U1"));
  history.emplace_back(user);
  const auto assistant_before = history[0];

  EXPECT_TRUE(move_tool_result_images(history));
  EXPECT_EQ(history[0], assistant_before);
  const auto& content = std::get<UserMessage>(history[1]).content;
  // The 5 original items, plus a caption and 1 image for c1, plus a caption and 2 images for c2,
  // make 10.
  ASSERT_EQ(content.size(), 10u);
  EXPECT_EQ(std::get<ToolResult>(content[1]).content,
            (std::vector<llm::ToolResultContent>{Text{"[image attached below]"}}));
  // This result still has its own text, so no placeholder is added.
  EXPECT_EQ(std::get<ToolResult>(content[2]).content, (std::vector<llm::ToolResultContent>{Text{"t"}}));
  EXPECT_EQ(std::get<ToolResult>(content[2]).call_id, "p2");
  EXPECT_EQ(std::get<ToolResult>(content[3]).content, (std::vector<llm::ToolResultContent>{Text{"plain"}}));
  EXPECT_EQ(std::get<Image>(content[4]).data, "U1");
  EXPECT_EQ(
      std::get<Text>(content[5]).text,
      "[Image output of `read` (call c1), attached here because tool results cannot carry images on this provider]");
  EXPECT_EQ(std::get<Image>(content[6]).data, "I1");
  EXPECT_EQ(std::get<Text>(content[7]).text,
            "[Image output of tool call p2, attached here because tool results cannot carry images on this provider]");
  EXPECT_EQ(std::get<Image>(content[8]).data, "I2");
  EXPECT_EQ(std::get<Image>(content[9]).data, "I3");

  // Running the move again must change nothing, or a history that passes through twice would
  // collect repeated captions.
  auto once = history;
  EXPECT_FALSE(move_tool_result_images(history));
  EXPECT_EQ(history, once);
}

// Records what reaches the inner model.
class RecordingModel : public llm::CompletionModel {
 public:
  llm::CompletionStream stream(llm::CompletionRequest request, const runtime::CancellationToken&) override {
    seen.push_back(std::move(request));
    // Streaming reports its failure as an item, while the call below throws; the wrapper has to
    // pass on both forms.
    return llm::CompletionStream::of({llm::ErrorItem{"HttpError: inner"}});
  }
  llm::CompletionResponse completion(llm::CompletionRequest request, const runtime::CancellationToken&) override {
    seen.push_back(std::move(request));
    throw Error("HttpError: inner");
  }
  std::string provider_name() const override { return "rec"; }
  std::vector<llm::CompletionRequest> seen;
};

TEST(ToolResultImagesAsUserContent, RewritesBothOperationsAndPassesTheInnerAnswerThrough) {
  // Kept as a shared pointer so the test can read the recorded requests after the wrapper has used
  // the model.
  auto inner = std::make_shared<RecordingModel>();
  ToolResultImagesAsUserContent wrapper(inner);
  llm::CompletionRequest request;
  request.preamble = "p";
  UserMessage user;
  user.content.emplace_back(ToolResult{"c1", std::nullopt, "", {png("I")}});
  request.history.emplace_back(std::move(user));

  // The same request goes through both operations, so equal recorded histories below mean that
  // both rewrite it alike.
  auto stream = wrapper.stream(request, {});
  auto item = stream.next();
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ(std::get<llm::ErrorItem>(*item).message, "HttpError: inner");
  try {
    wrapper.completion(request, {});
    // Reached only if the call returns normally, which would mean that the inner error was lost.
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "HttpError: inner");
  }
  ASSERT_EQ(inner->seen.size(), 2u);
  EXPECT_EQ(inner->seen[0].history, inner->seen[1].history);
  // The tool result, its caption and the moved image make 3 items.
  EXPECT_EQ(std::get<UserMessage>(inner->seen[0].history[0]).content.size(), 3u);
  EXPECT_EQ(inner->seen[0].preamble, "p");
}

}  // namespace
}  // namespace lumadrift::agent
