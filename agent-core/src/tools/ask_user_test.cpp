/*
 * Checks the question tool from three sides: what parse_request() refuses and in which words, how
 * accepted questions are normalised, and how answers become the text the model reads. The helpers
 * build small JSON calls, and failure() turns a refusal into a string, so one table can hold
 * accepted and refused calls alike. The result tests feed the output of parse_request() into
 * resolve_answers() and format_outcome(), so the option ids in the answers depend on the order
 * that parsing gave them. No prompter takes part in these tests; outcomes are built by hand.
 */
#include "agent-core/src/tools/ask_user.h"

#include <gtest/gtest.h>

namespace lumadrift::agent {
namespace {

using nlohmann::json;

// Gives the refusal message, or the word "accepted" when parsing succeeds. An exception that is
// not an Error is not caught and fails the test that called it.
std::string failure(const json& args) {
  try {
    ask_user::parse_request(args);
  } catch (const Error& e) {
    return e.message();
  }
  return "accepted";
}

// Wraps a single question in the call's outer object. json::array is spelled out so that the
// result stays a list of one.
json one(json question) { return json{{"questions", json::array({std::move(question)})}}; }
// Builds options that carry nothing but a label. Starting from json::array() matters: an empty
// list gives [] and not null, and the two differ to a validator.
json opts(std::initializer_list<std::string> labels) {
  json out = json::array();
  for (const auto& l : labels) out.push_back({{"label", l}});
  return out;
}

// Many rows come in pairs around a limit, so a changed rule shows from both sides. Ids keep their
// case ("a" and "A" may live together), while labels are compared without it ("Yes" and "YES"
// clash). " Other " is refused under its trimmed name, and "Others" passes, so the reserved check
// is not a plain prefix match.
TEST(AskUserRequest, ValidationMessages) {
  // Sits exactly on kMaxIdChars: 64 characters are accepted, and the next row adds one more to be
  // refused.
  const std::string id64(64, 'a');
  struct Case {
    json args;
    std::string expected;
  };
  const Case cases[] = {
      {json{{"questions", json::array()}}, "Ask between 1 and 4 questions per call (got 0)."},
      {json{{"questions", json::array({json{{"id", "a"}, {"question", "q"}}, json{{"id", "b"}, {"question", "q"}},
                                       json{{"id", "c"}, {"question", "q"}}, json{{"id", "d"}, {"question", "q"}},
                                       json{{"id", "e"}, {"question", "q"}}})}},
       "Ask between 1 and 4 questions per call (got 5)."},
      {one({{"id", id64}, {"question", "q?"}}), "accepted"},
      {one({{"id", id64 + "a"}, {"question", "q?"}}),
       "Question id \"" + id64 +
           "a\" must be a short snake_case identifier (letters, digits, `_`, `-`; at most 64 characters)."},
      {one({{"id", "two words"}, {"question", "q?"}}),
       "Question id \"two words\" must be a short snake_case identifier (letters, digits, `_`, `-`; at most 64 "
       "characters)."},
      {one({{"id", "DB_Choice"}, {"question", "q?"}}), "accepted"},
      {json{{"questions", json::array({json{{"id", "a"}, {"question", "q"}}, json{{"id", "a"}, {"question", "q"}}})}},
       "Question id \"a\" is used more than once."},
      {json{{"questions", json::array({json{{"id", "a"}, {"question", "q"}}, json{{"id", "A"}, {"question", "q"}}})}},
       "accepted"},
      {one({{"id", "a"}, {"question", "q"}, {"header", "   "}}), "accepted"},
      {one({{"id", "a"}, {"question", "q"}, {"header", "thirteen char"}}),
       "Header \"thirteen char\" of question \"a\" is longer than 12 characters."},
      {one({{"id", "a"}, {"question", "q"}, {"options", json::array()}}),
       "Question \"a\" has an empty `options` array. Omit `options` for an open-ended question."},
      {one({{"id", "a"}, {"question", "q"}, {"options", opts({"x"})}}),
       "Question \"a\" must offer between 2 and 4 options (got 1), or omit `options`."},
      {one({{"id", "a"}, {"question", "q"}, {"options", opts({"x", " Other "})}}),
       "Option \"Other\" of question \"a\" is reserved: the user can always type their own answer, so remove it."},
      {one({{"id", "a"}, {"question", "q"}, {"options", opts({"x", "None of the Above"})}}),
       "Option \"None of the Above\" of question \"a\" is reserved: the user can always type their own answer, so "
       "remove it."},
      {one({{"id", "a"}, {"question", "q"}, {"options", opts({"x", "OTHER (type your own)"})}}),
       "Option \"OTHER (type your own)\" of question \"a\" is reserved: the user can always type their own answer, "
       "so remove it."},
      {one({{"id", "a"}, {"question", "q"}, {"options", opts({"x", "Others"})}}), "accepted"},
      {one({{"id", "a"}, {"question", "q"}, {"options", opts({"Yes", "YES"})}}),
       "Option \"YES\" appears more than once in question \"a\"."},
      {one({{"id", "a"},
            {"question", "q"},
            {"options",
             json::array({{{"label", "x"}, {"recommended", true}}, {{"label", "y"}, {"recommended", true}}})}}),
       "Question \"a\" marks 2 options as recommended; mark at most one."},
      {json{{"questions", "not json"}}, "`questions` must be an array of question objects: "},
      {json{{"questions", json::array({json{{"question", "q"}}})}}, "Invalid ask_user arguments: missing field `id`"},
  };
  for (const auto& c : cases) {
    const std::string got = failure(c.args);
    // Two kinds of row give only the start of the message, since the reader's own detail may
    // follow. They are known by their trailing ": " or their leading "Invalid"; a new row worded
    // that way is also compared by prefix only.
    if (c.expected.ends_with(": ") || c.expected.starts_with("Invalid")) {
      EXPECT_TRUE(got.starts_with(c.expected)) << got;
    } else {
      EXPECT_EQ(got, c.expected) << c.args.dump();
    }
  }
}

// A call whose text cannot be read as questions is refused in the tool's words, without a position
// and with the shape it expects, before anyone is asked.
TEST(AskUserRequest, UnreadableCallsAreToldTheExpectedShape) {
  // This tail belongs to calls whose outer object cannot be read. The last two rows have no tail:
  // there the outer object was readable and only the content of `questions` was wrong.
  const std::string shape = R"(. Expected {"questions": [{"id", "question", "options"?}]}.)";
  const std::pair<std::string, std::string> cases[] = {
      {"null", "Invalid ask_user arguments: invalid type: null, expected struct RawArgs" + shape},
      {"{", "Invalid ask_user arguments: EOF while parsing an object" + shape},
      {R"({"questions":[{"question":"q"}]})", "Invalid ask_user arguments: missing field `id`" + shape},
      {R"({"questions":"[{"})", "`questions` must be an array of question objects: EOF while parsing an object"},
      {R"({"questions":[]})", "Ask between 1 and 4 questions per call (got 0)."},
  };
  // A null prompter is enough because each row has to be refused while its arguments are still
  // being read.
  AskUserTool tool(nullptr);
  for (const auto& [args, text] : cases) {
    try {
      tool.call(args, runtime::CancellationToken());
      // ADD_FAILURE records the failure without leaving the test, so the remaining rows still run.
      ADD_FAILURE() << args << " was answered";
    } catch (const llm::ToolError& e) {
      // Through the tool a refusal arrives as llm::ToolError, whereas parse_request() called
      // directly throws Error. Here the whole text is compared, tail included.
      EXPECT_EQ(e.message(), text) << args;
    }
  }
}

TEST(AskUserRequest, NormalisesOptionsAndAcceptsQuestionsAsText) {
  // Two recommended options are allowed here because `multi` is true; the same pair in a
  // single-choice question is refused in the table above.
  const json question = {{"id", "pick"},
                         {"question", "  Which?\r\n "},
                         {"multi", true},
                         {"options", json::array({{{"label", "B"}},
                                                  {{"label", "C"}, {"recommended", true}, {"description", " "}},
                                                  {{"label", "D"}, {"recommended", true}}})}};
  // The list is passed as a string holding JSON text instead of as an array, and has to parse to
  // the same questions.
  const auto parsed = ask_user::parse_request(json{{"questions", json::array({question}).dump()}});
  // ASSERT stops the test here, since the lines below index into the vector.
  ASSERT_EQ(parsed.size(), 1u);
  EXPECT_EQ(parsed[0].question, "Which?");
  ASSERT_EQ(parsed[0].options.size(), 3u);
  // Recommended options move to the front and keep their own order: B, C, D with C and D
  // recommended becomes C, D, B. Ids are given after that move, so B, sent first, ends as o3.
  EXPECT_EQ(parsed[0].options[0].label, "C");
  EXPECT_EQ(parsed[0].options[0].id, "o1");
  // A description of blanks only counts as none.
  EXPECT_EQ(parsed[0].options[0].description, std::nullopt);
  EXPECT_EQ(parsed[0].options[1].label, "D");
  EXPECT_EQ(parsed[0].options[2].label, "B");
  EXPECT_EQ(parsed[0].options[2].id, "o3");
  const auto open = ask_user::parse_request(one({{"id", "o"}, {"question", "q"}, {"multi", true}}));
  // Without options there is nothing to choose several of, so `multi` is dropped.
  EXPECT_FALSE(open[0].multi);
  // The window receives each key even when it has no value: header is null and options is an empty
  // array.
  EXPECT_EQ(to_json(open[0]),
            json({{"id", "o"}, {"question", "q"}, {"header", nullptr}, {"multi", false}, {"options", json::array()}}));
}

TEST(AskUserResult, AnswersAreMatchedAndNeverReadAsConsent) {
  const auto questions = ask_user::parse_request(
      json{{"questions",
            json::array({json{{"id", "one"}, {"question", "One?"}, {"options", opts({"a", "b"})}},
                         json{{"id", "many"}, {"question", "Many?"}, {"multi", true}, {"options", opts({"a", "b"})}},
                         json{{"id", "free"}, {"question", "Free?"}, {"options", opts({"a", "b"})}},
                         json{{"id", "blank"}, {"question", "Blank?"}}})}});
  // The ids are sent in reverse on purpose. For the single-choice question only the first sent id
  // counts, so o2 gives "b". For the multiple-choice one the labels come back in option order, "a"
  // then "b".
  const std::vector<AskUserAnswer> answers = {{"one", {"o2", "o1"}, "because"},
                                              {"many", {"o2", "o1"}, std::nullopt},
                                              {"free", {}, std::string(4001, 'x')},
                                              {"blank", {}, "  \n "}};
  const auto results = ask_user::resolve_answers(questions, answers);
  EXPECT_EQ(results[0].selected, std::vector<std::string>{"b"});
  // Text sent beside a selection becomes a note; text without a selection is the free answer.
  EXPECT_EQ(results[0].note, "because");
  EXPECT_EQ(results[1].selected, (std::vector<std::string>{"a", "b"}));
  // 4001 characters are cut to kMaxAnswerChars instead of being refused.
  EXPECT_EQ(results[2].free_text->size(), 4000u);
  // Text that is only white space counts as a skip, so the model is not shown an empty answer.
  EXPECT_TRUE(results[3].skipped);

  const std::string some = ask_user::format_outcome(questions, AskUserOutcome{AskUserOutcome::Kind::Answered, answers});
  EXPECT_TRUE(some.starts_with("The user answered your questions. Skipped questions are not consent"));
  const std::string none = ask_user::format_outcome(questions, AskUserOutcome{AskUserOutcome::Kind::Answered, {}});
  EXPECT_TRUE(none.starts_with("The user submitted without answering any question."));
  // A question with no matching answer is still listed, marked as skipped.
  EXPECT_NE(none.find(R"({"answers":[{"id":"one","question":"One?","skipped":true})"), std::string::npos);
  // nlohmann::json writes object keys in sorted order, which puts "status" after "answers".
  EXPECT_TRUE(none.ends_with(R"("status":"answered"})"));
  // Answers passed along with Declined must not leak into the text. The newline is searched in the
  // output without answers and used to cut the output with them, so the two opening sentences must
  // also have the same length.
  EXPECT_EQ(ask_user::format_outcome(questions, AskUserOutcome{AskUserOutcome::Kind::Declined, answers})
                .substr(
                    ask_user::format_outcome(questions, AskUserOutcome{AskUserOutcome::Kind::Declined, {}}).find('\n')),
            "\n{\"status\":\"declined\"}");
  // A default-built outcome is Cancelled, so a forgotten kind never reads as an answer.
  EXPECT_EQ(ask_user::format_outcome(questions, AskUserOutcome{}),
            "The questions closed before the user answered.\n{\"status\":\"cancelled\"}");
}

}  // namespace
}  // namespace lumadrift::agent
