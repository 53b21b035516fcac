/*
 * Checks what read_bridge_message takes from a message and the exact text of each refusal.
 * Accepted messages are compared as parsed JSON, and refused ones go through the helper refusal,
 * which turns the thrown Error into a string, so that one table can pair messages with texts.
 */
#include "platform/shell/bridge/bridge_message.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/base/error.h"

namespace lumadrift::shell {
namespace {

using nlohmann::json;

// Gives the refusal text for a message read with the token "t0k", or "accepted" when nothing is
// thrown. Only Error is caught, so an exception of another type fails the test instead of passing
// for a refusal.
std::string refusal(std::string_view message) {
  try {
    read_bridge_message(message, "t0k");
  } catch (const Error& e) {
    return e.message();
  }
  return "accepted";
}

TEST(BridgeMessage, ReadsTheCommandAndItsJsonTexts) {
  BridgeCall call = read_bridge_message(
      R"({"cmd":"save","token":"t0k","id":"c-1","args":"{\"a\":[1,\"é\"]}","options":"{\"headers\":{}}"})", "t0k");
  EXPECT_EQ(call.command, "save");
  EXPECT_EQ(call.id, "c-1");
  EXPECT_EQ(*call.args, json::parse(R"({"a":[1,"é"]})"));
  ASSERT_TRUE(call.options);
  EXPECT_EQ(*call.options, json::parse(R"({"headers":{}})"));

  BridgeCall bare = read_bridge_message(R"({"cmd":"x","token":"t0k","id":"c-1"})", "t0k");
  EXPECT_EQ(*bare.args, json::object());
  EXPECT_FALSE(bare.options);
  EXPECT_FALSE(bare.receiver);
  EXPECT_FALSE(call.receiver);
  // Only a true flag says the page's process takes large answers in shared memory.
  EXPECT_TRUE(read_bridge_message(R"({"cmd":"x","token":"t0k","id":"c-1","receiver":true})", "t0k").receiver);
  // The number 1 and the string "true" are valid JSON but not booleans, so they leave the flag
  // false without the message being refused.
  for (const char* flag : {"false", "1", "\"true\"", "null"})
    EXPECT_FALSE(
        read_bridge_message(std::string(R"({"cmd":"x","token":"t0k","id":"c-1","receiver":)") + flag + "}", "t0k")
            .receiver)
        << flag;
}

TEST(BridgeMessage, RefusesMessagesWithoutTheTokenOrWithBadJson) {
  // Put inside the args or options text, these brackets are just a string to the outer parse. The
  // outer message therefore stays shallow, and the refusal names the inner text.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  // The expected texts also fix the order of the checks: the first three messages lack a usable id
  // too, yet get the token refusal, and an array is refused as a message before a token is looked
  // for.
  struct Case {
    std::string message;
    const char* refusal;
  } cases[] = {
      // What a sub-frame can post: it sees the handler but not the token.
      {R"({"cmd":"x","args":"{}"})", "the command bridge answers only the program's own page"},
      {R"({"cmd":"x","token":"guess","args":"{}"})", "the command bridge answers only the program's own page"},
      {R"({"cmd":"x","token":7})", "the command bridge answers only the program's own page"},
      {R"(["x"])", "invalid invoke message"},
      {R"({"token":"t0k","id":"c-1"})", "invalid invoke message"},
      {"null", "invalid invoke message"},
      // The call's name goes back into the answer the page's process reads.
      {R"({"cmd":"x","token":"t0k"})", "invalid invoke message"},
      {R"({"cmd":"x","token":"t0k","id":7})", "invalid invoke message"},
      {R"({"cmd":"x","token":"t0k","id":""})", "invalid invoke message"},
      {R"({"cmd":"x","token":"t0k","id":"a'b"})", "invalid invoke message"},
      {R"({"cmd":"x","token":"t0k","id":")" + std::string(65, 'a') + R"("})", "invalid invoke message"},
      {R"({"cmd":"x","token":"t0k","id":"c-1","args":"{oops"})", "invalid arguments: not JSON"},
      {R"({"cmd":"x","token":"t0k","id":"c-1","args":")" + deep + R"("})",
       "invalid arguments: nested deeper than 128 levels"},
      {R"({"cmd":"x","token":"t0k","id":"c-1","options":")" + deep + R"("})",
       "invalid options: nested deeper than 128 levels"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.message), c.refusal) << c.message;
  // 100 levels stay under the limit of 128, so depth alone does not refuse nested arguments.
  EXPECT_EQ(refusal(R"({"cmd":"x","token":"t0k","id":"c-1","args":")" + std::string(100, '[') + std::string(100, ']') +
                    R"("})"),
            "accepted");
}

TEST(BridgeMessage, AnEmptyTokenNeverMatches) {
  EXPECT_THROW(read_bridge_message(R"({"cmd":"x","token":""})", ""), Error);
}

}  // namespace
}  // namespace lumadrift::shell
