#pragma once
// The tool "ask_user": the model asks the user one to four short questions in the middle of a turn
// and waits for the answers. The tool validates and normalises the questions, hands them to its
// prompter (the window's question dialog) and turns the outcome into the text the model reads. A
// skipped question or a dismissed dialog is never reported as consent.
//
// Thread rules: the tool holds no mutable state; concurrent calls each wait on their own prompt.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent-core/src/permission/permission_facts.h"
#include "platform/llm/tool.h"

namespace lumadrift::agent {

namespace tools {
struct ArgSchema;
}  // namespace tools

struct AskUserOption {
  std::string id;  // o1..o4 after the recommended-first ordering
  std::string label;
  std::optional<std::string> description;
  bool recommended = false;
};

struct AskUserQuestion {
  std::string id;
  std::string question;
  std::optional<std::string> header;
  std::vector<AskUserOption> options;  // empty: an open-ended question
  bool multi = false;
};

// The questions as the window's event carries them.
nlohmann::json to_json(const AskUserQuestion& question);

struct AskUserAnswer {
  std::string question_id;
  std::vector<std::string> selected;
  std::optional<std::string> text;
};

// One answer as the window sends it: an object, or an array of question_id, selected, text.
struct AskUserAnswerInput {
  std::string question_id;
  std::optional<std::vector<std::string>> selected;
  std::optional<std::string> text;
  static const tools::ArgSchema& schema();
};

// Reads one answer (an AskUserAnswerInput); throws Error with the reader's text.
AskUserAnswer answer_from_json(const nlohmann::json& value);

struct AskUserOutcome {
  enum class Kind { Answered, Discuss, Declined, Cancelled };
  Kind kind = Kind::Cancelled;
  std::vector<AskUserAnswer> answers;  // Answered and Discuss
  // "answered", "discuss", "declined", "cancelled".
  std::string_view label() const;
};

struct AskUserRequest {
  std::vector<AskUserQuestion> questions;
};

// How the user is asked; waits until the user answers or the question closes.
class AskUserPrompter {
 public:
  virtual ~AskUserPrompter() = default;
  virtual AskUserOutcome prompt(const AskUserRequest& request) = 0;
};

struct QuestionResult {
  std::string id;
  std::string question;
  std::vector<std::string> selected;
  std::optional<std::string> free_text;
  std::optional<std::string> note;
  bool skipped = false;
};

namespace ask_user {

inline constexpr size_t kMaxQuestions = 4;
inline constexpr size_t kMaxIdChars = 64;
inline constexpr size_t kMaxQuestionChars = 1000;
inline constexpr size_t kMaxHeaderChars = 12;
inline constexpr size_t kMaxLabelChars = 120;
inline constexpr size_t kMaxDescriptionChars = 500;
inline constexpr size_t kMaxAnswerChars = 4000;

std::string clean_line(std::string_view text);
std::string clean_text(std::string_view text);
// The validated questions, or throws Error with the message for the model.
std::vector<AskUserQuestion> parse_request(const nlohmann::json& arguments);
std::vector<QuestionResult> resolve_answers(const std::vector<AskUserQuestion>& questions,
                                            const std::vector<AskUserAnswer>& answers);
std::string format_outcome(const std::vector<AskUserQuestion>& questions, const AskUserOutcome& outcome);
nlohmann::json parameters_schema();

}  // namespace ask_user

class AskUserTool : public llm::Tool {
 public:
  explicit AskUserTool(std::shared_ptr<AskUserPrompter> prompter) : prompter_(std::move(prompter)) {}

  static constexpr std::string_view kName = "ask_user";
  static constexpr tools::PermissionFacts kPermission{.tier = tools::PermissionTier::Read, .question = true};
  std::string name() const override { return std::string(kName); }
  std::string description() const override;
  nlohmann::json parameters() const override { return ask_user::parameters_schema(); }
  llm::ToolInput read(std::string arguments) const override;
  using llm::Tool::call;
  std::string call(const llm::ToolInput& input, const runtime::CancellationToken& cancel) override;

 private:
  std::shared_ptr<AskUserPrompter> prompter_;
};

}  // namespace lumadrift::agent
