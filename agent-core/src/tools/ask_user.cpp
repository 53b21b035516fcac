/*
 * Turns the model's ask_user call into checked questions, puts them to the user and writes the
 * outcome back as text for the model. The call's text is parsed once into raw records, which
 * validation then cleans, limits and gives option ids. The prompter receives those questions, and
 * its answers refer to them by question id and option id, so the same list must be used to format
 * the outcome. Validation stops at the first problem and throws an Error worded for the model; the
 * tool's call passes it on as a tool error.
 */
#include "agent-core/src/tools/ask_user.h"

#include <algorithm>

#include <fmt/format.h>

#include "agent-core/src/text/unicode_case.h"
#include "agent-core/src/tools/agent_tool.h"
#include "platform/base/error.h"
#include "platform/base/utf8.h"
#include "platform/log/logger.h"

namespace lumadrift::agent {
namespace {

using nlohmann::json;
using tools::ArgNode;

// ---- Unicode helpers --------------------------------------------------------------------------

// Decodes one character at `i` (invalid bytes count as one character each).
char32_t decode_at(std::string_view s, size_t& i) { return utf8::decode(s, i); }

bool is_space(char32_t c) { return utf8::is_white_space(c); }

// The length limits below count characters, not bytes, so text in any script gets the same room.
size_t char_count(std::string_view s) { return utf8::count_chars(s); }

std::string first_chars(std::string_view s, size_t limit) { return std::string(utf8_prefix(s, limit)); }

// ---- the tolerant argument records ------------------------------------------------------------

struct RawOption {
  std::string label;
  std::optional<std::string> description;
  // Optional so that a missing value can be told to the reader as allowed; validate takes it as
  // false.
  std::optional<bool> recommended;
  static const tools::ArgSchema& schema() {
    static const tools::ArgField fields[] = {
        tools::arg<&RawOption::label>("label", "Concise choice text (1-5 words)."),
        tools::arg<&RawOption::description>("description", "One line on what this choice means or its trade-off."),
        tools::arg<&RawOption::recommended>("recommended",
                                            "Mark the option you recommend. At most one per single-choice question."),
    };
    static const tools::ArgSchema schema{"RawOption", fields};
    return schema;
  }
};

struct RawQuestion {
  std::string id;
  std::string question;
  std::optional<std::string> header;
  std::optional<bool> multi;
  // Absent means an open-ended question, while an empty array is an error in validate, so the two
  // must stay distinguishable.
  std::optional<std::vector<RawOption>> options;
  static const tools::ArgSchema& schema() {
    // The option bounds 2 and 4 are written out again in validate, so a change to them needs both
    // places.
    static const tools::ArgField fields[] = {
        tools::arg<&RawQuestion::id>(
            "id", "Short snake_case identifier, unique within this call. The answer is reported under it."),
        tools::arg<&RawQuestion::question>("question", "The complete question, ending with a question mark."),
        tools::arg<&RawQuestion::header>(
            "header", {.description = "Very short label shown as a chip, at most 12 characters (e.g. \"Database\").",
                       .max_length = static_cast<uint32_t>(ask_user::kMaxHeaderChars)}),
        tools::arg<&RawQuestion::multi>("multi", "Allow the user to select several options. Default false."),
        tools::arg<&RawQuestion::options>(
            "options", {.description = "2-4 distinct choices. Omit for an open-ended question. Never include an "
                                       "\"Other\" option; the user can always type their own answer.",
                        .min_items = 2,
                        .max_items = 4}),
    };
    static const tools::ArgSchema schema{"RawQuestion", fields};
    return schema;
  }
};

}  // namespace
}  // namespace lumadrift::agent

namespace lumadrift::agent::tools {

// The questions, also taken as the JSON text of their array.
template <>
struct ArgCodec<std::vector<RawQuestion>> {
  static void write(const std::vector<RawQuestion>& v, records::JsonWriter& w) {
    w.begin_array();
    for (const auto& q : v) ArgCodec<RawQuestion>::write(q, w);
    w.end_array();
  }
  // Accepts a plain array or a string holding one, such as "[{\"id\":\"db\", ...}]". The string is
  // unwrapped once only: if its content is again a string, read_list refuses it as no sequence.
  static void read(const ArgNode& n, std::vector<RawQuestion>& v) {
    if (n.kind != ArgNode::Kind::String) return read_list(n, v);
    ArgNode list;
    try {
      list = parse_json_node(n.string);
    } catch (const ArgsError& e) {
      // Thrown as llm::ToolError and not as ArgsError, so read_tool_record keeps this wording as
      // it is instead of putting it through the failure form of RawArgs.
      throw llm::ToolError(fmt::format("`questions` must be an array of question objects: {}", e.message()));
    }
    read_list(list, v);
  }

 private:
  static void read_list(const ArgNode& n, std::vector<RawQuestion>& v) {
    if (n.kind != ArgNode::Kind::Array) records::fail_not_sequence(n);
    // Replaces whatever the list held and sizes it first, so each item is read into its own place.
    v.assign(n.items.size(), RawQuestion{});
    for (size_t i = 0; i < n.items.size(); ++i) ArgCodec<RawQuestion>::read(n.items[i], v[i]);
  }
};

}  // namespace lumadrift::agent::tools

namespace lumadrift::agent {
namespace {

// Read as one object by key or, since the gate reads no field of a question, as an array; a reading
// failure is told without its position, with the shape the tool expects.
struct RawArgs {
  // Read through the codec above, which is why that specialisation has to be declared before this
  // record.
  std::vector<RawQuestion> questions;
  static const tools::ArgSchema& schema() {
    static const tools::ArgField fields[] = {
        tools::arg<&RawArgs::questions>("questions", {.description = "The questions to ask, in display order (1-4).",
                                                      .min_items = 1,
                                                      .max_items = static_cast<uint32_t>(ask_user::kMaxQuestions)})};
    // The failure text is a format string: its single {} takes the reader's message, and doubled
    // braces print as one, so the model sees {"questions": [...]}.
    static const tools::ArgSchema schema{
        "RawArgs",
        fields,
        {.failure =
             "Invalid ask_user arguments: {}. Expected {{\"questions\": [{{\"id\", \"question\", \"options\"?}}]}}.",
         .failure_position = false,
         .positional = true}};
    return schema;
  }
};

// Throws Error, the type that the tool's call turns into a tool error; being noreturn, it lets the
// checks below read as plain guards.
[[noreturn]] void fail(std::string message) { throw Error(std::move(message)); }

// Compares bytes with ASCII ranges, so a byte of any non-ASCII character fails. An empty id would
// pass, which is why validate tests for that first.
bool valid_id(std::string_view id) {
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// Expects a label already cleaned and lowercased and compares it whole: "OTHER" is reserved,
// "Other database" is not.
bool reserved_label(std::string_view lowered) {
  return lowered == "other" || lowered == "chat about this" || lowered == "none of the above" ||
         lowered == "other (type your own)";
}

// Builds the cleaned question from the raw one. The id is settled first because the later messages
// name the question by it. `earlier` holds the questions of this call that have already passed.
AskUserQuestion validate(const RawQuestion& raw, const std::vector<AskUserQuestion>& earlier) {
  AskUserQuestion q;
  // Cleaned before it is checked and compared, so " db " and "db" count as the same id; a space
  // inside, as in "my db", survives and is refused by valid_id.
  q.id = ask_user::clean_line(raw.id);
  if (q.id.empty()) fail("Every question needs a non-empty `id`.");
  if (char_count(q.id) > ask_user::kMaxIdChars || !valid_id(q.id)) {
    fail(
        fmt::format("Question id \"{}\" must be a short snake_case identifier (letters, digits, `_`, `-`; at most {} "
                    "characters).",
                    q.id, ask_user::kMaxIdChars));
  }
  // resolve_answers finds an answer by question id alone, so two questions with one id could not
  // be told apart.
  for (const auto& other : earlier) {
    if (other.id == q.id) fail(fmt::format("Question id \"{}\" is used more than once.", q.id));
  }
  // Unlike clean_line this keeps inner line breaks, so a question may span several lines.
  q.question = ask_user::clean_text(raw.question);
  if (q.question.empty()) fail(fmt::format("Question \"{}\" has empty `question` text.", q.id));
  if (char_count(q.question) > ask_user::kMaxQuestionChars) {
    fail(fmt::format("Question \"{}\" is too long (at most {} characters). Put context in your reply text instead.",
                     q.id, ask_user::kMaxQuestionChars));
  }
  if (raw.header) {
    std::string header = ask_user::clean_line(*raw.header);
    if (char_count(header) > ask_user::kMaxHeaderChars) {
      fail(fmt::format("Header \"{}\" of question \"{}\" is longer than {} characters.", header, q.id,
                       ask_user::kMaxHeaderChars));
    }
    // A header of white space only is treated as if none was given.
    if (!header.empty()) q.header = std::move(header);
  }
  // An open-ended question ends here, before `multi` is looked at, so `multi` without options has
  // no effect.
  if (!raw.options) return q;
  const auto& options = *raw.options;
  // Kept apart from the count check below so that the model is told how to ask an open-ended
  // question.
  if (options.empty()) {
    fail(fmt::format("Question \"{}\" has an empty `options` array. Omit `options` for an open-ended question.", q.id));
  }
  if (options.size() < 2 || options.size() > 4) {
    fail(fmt::format("Question \"{}\" must offer between {} and {} options (got {}), or omit `options`.", q.id, 2, 4,
                     options.size()));
  }
  q.multi = raw.multi.value_or(false);
  std::vector<std::string> lowered_labels;
  for (const auto& raw_option : options) {
    AskUserOption option;
    option.label = ask_user::clean_line(raw_option.label);
    if (option.label.empty()) fail(fmt::format("Question \"{}\" has an option with an empty label.", q.id));
    if (char_count(option.label) > ask_user::kMaxLabelChars) {
      fail(
          fmt::format("Option \"{}\" of question \"{}\" is too long (at most {} characters). Move detail into "
                      "`description`.",
                      option.label, q.id, ask_user::kMaxLabelChars));
    }
    // Used only for the comparisons, so "Yes" and "YES" clash as duplicates while the label shown
    // keeps its letter case.
    std::string lowered = unicode_lower(option.label);
    if (reserved_label(lowered)) {
      fail(
          fmt::format("Option \"{}\" of question \"{}\" is reserved: the user can always type their own answer, so "
                      "remove it.",
                      option.label, q.id));
    }
    if (std::find(lowered_labels.begin(), lowered_labels.end(), lowered) != lowered_labels.end()) {
      fail(fmt::format("Option \"{}\" appears more than once in question \"{}\".", option.label, q.id));
    }
    lowered_labels.push_back(std::move(lowered));
    if (raw_option.description) {
      std::string description = ask_user::clean_text(*raw_option.description);
      if (char_count(description) > ask_user::kMaxDescriptionChars) {
        fail(fmt::format("The description of option \"{}\" in question \"{}\" is too long (at most {} characters).",
                         option.label, q.id, ask_user::kMaxDescriptionChars));
      }
      if (!description.empty()) option.description = std::move(description);
    }
    option.recommended = raw_option.recommended.value_or(false);
    q.options.push_back(std::move(option));
  }
  const auto recommended =
      std::count_if(q.options.begin(), q.options.end(), [](const auto& o) { return o.recommended; });
  // A question with several choices may recommend any number of its options.
  if (!q.multi && recommended > 1) {
    fail(fmt::format("Question \"{}\" marks {} options as recommended; mark at most one.", q.id, recommended));
  }
  // Moves recommended options to the front; the sort is stable, so the others keep the order the
  // model gave.
  std::stable_sort(q.options.begin(), q.options.end(),
                   [](const AskUserOption& a, const AskUserOption& b) { return a.recommended && !b.recommended; });
  // Numbered after the sort, so ids follow the order shown. Given A, B (recommended) and C, the
  // result is B as o1, A as o2 and C as o3. Answers must use these ids.
  for (size_t i = 0; i < q.options.size(); ++i) q.options[i].id = fmt::format("o{}", i + 1);
  return q;
}

// The validated questions of a call's record; throws Error with the message for the model.
std::vector<AskUserQuestion> questions_of(const RawArgs& raw) {
  if (raw.questions.empty() || raw.questions.size() > ask_user::kMaxQuestions) {
    fail(fmt::format("Ask between 1 and {} questions per call (got {}).", ask_user::kMaxQuestions,
                     raw.questions.size()));
  }
  std::vector<AskUserQuestion> questions;
  // The growing list doubles as the `earlier` argument, so each question's id is compared with
  // those before it; a failure discards the whole call.
  for (const auto& q : raw.questions) questions.push_back(validate(q, questions));
  return questions;
}

// Leaves out what does not apply: `skipped` appears only when true, and there are no null values.
// `selected` holds labels, since the model never learns the option ids.
json result_json(const QuestionResult& r) {
  json out = {{"id", r.id}, {"question", r.question}};
  if (!r.selected.empty()) out["selected"] = r.selected;
  if (r.free_text) out["free_text"] = *r.free_text;
  if (r.note) out["note"] = *r.note;
  if (r.skipped) out["skipped"] = true;
  return out;
}

}  // namespace

// Here every key is present, with null for a missing header or description, and the option ids are
// included because an answer has to name them.
json to_json(const AskUserQuestion& q) {
  json options = json::array();
  for (const auto& o : q.options) {
    options.push_back({{"id", o.id},
                       {"label", o.label},
                       {"description", o.description ? json(*o.description) : json(nullptr)},
                       {"recommended", o.recommended}});
  }
  return {{"id", q.id},
          {"question", q.question},
          {"header", q.header ? json(*q.header) : json(nullptr)},
          {"multi", q.multi},
          {"options", std::move(options)}};
}

const tools::ArgSchema& AskUserAnswerInput::schema() {
  using R = AskUserAnswerInput;
  static const tools::ArgField fields[] = {tools::arg<&R::question_id>("question_id"),
                                           tools::arg<&R::selected>("selected"), tools::arg<&R::text>("text")};
  static const tools::ArgSchema schema{"AskUserAnswer", fields};
  return schema;
}

// Writes the value out and parses it again, since the record reader works on its own node type. A
// missing `selected` becomes an empty list, and the reader's failure becomes an Error with its
// message.
AskUserAnswer answer_from_json(const json& value) {
  AskUserAnswerInput raw;
  try {
    tools::read_arg_record(AskUserAnswerInput::schema(), &raw, parse_json_node(value.dump()));
  } catch (const tools::ArgsError& e) {
    throw Error(e.message());
  }
  return AskUserAnswer{std::move(raw.question_id), raw.selected.value_or(std::vector<std::string>{}),
                       std::move(raw.text)};
}

std::string_view AskUserOutcome::label() const {
  switch (kind) {
    case Kind::Answered: return "answered";
    case Kind::Discuss: return "discuss";
    case Kind::Declined: return "declined";
    case Kind::Cancelled: return "cancelled";
  }
  // Reached only if `kind` holds a value outside the enumerators, which then reads as cancelled.
  return "cancelled";
}

namespace ask_user {

// Joins the text into one line: each run of white space becomes a single space and both ends are
// trimmed, so "  a \n b " gives "a b".
std::string clean_line(std::string_view text) {
  std::string out;
  bool gap = false;
  for (size_t i = 0; i < text.size();) {
    const size_t start = i;
    if (is_space(decode_at(text, i))) {
      // The space is only noted here and written when another visible character follows, so
      // trailing white space adds nothing; at the start `out` is still empty and no gap is noted.
      gap = !out.empty();
      continue;
    }
    if (gap) out += ' ';
    gap = false;
    // Copies the character's own bytes, so ill-formed input passes through unchanged.
    out.append(text.substr(start, i - start));
  }
  return out;
}

// Drops every carriage return, then trims both ends and leaves the inside alone: "\r\n a  b\n"
// gives "a  b".
std::string clean_text(std::string_view text) {
  std::string no_cr;
  for (char c : text) {
    if (c != '\r') no_cr += c;
  }
  // Trim Unicode white space at both ends.
  size_t begin = 0;
  size_t end = no_cr.size();
  for (size_t i = 0; i < no_cr.size();) {
    const size_t start = i;
    if (!is_space(decode_at(no_cr, i))) {
      begin = start;
      break;
    }
    // Moves past the white space just read; if the text is nothing else, `begin` ends at its
    // length and the result is empty.
    begin = i;
  }
  // Scans forward and remembers where the last visible character ended, which avoids decoding
  // UTF-8 backwards. For "a b  " it goes from 1 to 3, so the two final spaces fall away.
  size_t last_end = begin;
  for (size_t i = begin; i < no_cr.size();) {
    if (!is_space(decode_at(no_cr, i))) last_end = i;
  }
  end = last_end;
  return no_cr.substr(begin, end - begin);
}

// Takes the arguments as a JSON value and applies the same reading and validation as a tool call.
// A reading failure arrives as ToolFailure, a broken rule as Error.
std::vector<AskUserQuestion> parse_request(const json& arguments) {
  return questions_of(tools::read_tool_args<RawArgs>(arguments.dump()));
}

// Gives one result for each question, in the order asked. Answers to unknown questions are
// ignored, and if several name the same question the first one counts.
std::vector<QuestionResult> resolve_answers(const std::vector<AskUserQuestion>& questions,
                                            const std::vector<AskUserAnswer>& answers) {
  std::vector<QuestionResult> results;
  for (const auto& q : questions) {
    QuestionResult r{q.id, q.question, {}, std::nullopt, std::nullopt, false};
    const AskUserAnswer* answer = nullptr;
    for (const auto& a : answers) {
      if (a.question_id == q.id) {
        answer = &a;
        break;
      }
    }
    std::optional<std::string> text;
    if (answer) {
      // Walks the options and not the answer, so labels come out in display order, unknown ids
      // drop out and a repeated id counts once: "o3", "o1", "o3" gives the labels of o1 and o3.
      for (const auto& o : q.options) {
        if (std::find(answer->selected.begin(), answer->selected.end(), o.id) != answer->selected.end()) {
          r.selected.push_back(o.label);
        }
      }
      if (!q.multi && r.selected.size() > 1) {
        // A single-choice question keeps the first choice in the user's own order.
        for (const auto& id : answer->selected) {
          auto it = std::find_if(q.options.begin(), q.options.end(), [&](const auto& o) { return o.id == id; });
          if (it != q.options.end()) {
            r.selected = {it->label};
            break;
          }
        }
      }
      if (answer->text) {
        std::string cleaned = clean_text(*answer->text);
        // The user's text is cut to the limit and not refused, unlike the model's texts; white
        // space alone counts as no text.
        if (!cleaned.empty()) text = first_chars(cleaned, kMaxAnswerChars);
      }
    }
    // The same text becomes a note beside a choice or the answer itself when nothing was chosen.
    // With neither, the question is skipped, including when only unknown ids were selected.
    if (!r.selected.empty()) {
      r.note = std::move(text);
    } else if (text) {
      r.free_text = std::move(text);
    } else {
      r.skipped = true;
    }
    results.push_back(std::move(r));
  }
  return results;
}

// Writes an instruction for the model on the first line and the outcome as compact JSON on the
// second. The dump escapes line breaks inside strings, so the body stays on one line.
std::string format_outcome(const std::vector<AskUserQuestion>& questions, const AskUserOutcome& outcome) {
  using Kind = AskUserOutcome::Kind;
  std::string_view sentence;
  json body = json::object();
  if (outcome.kind == Kind::Answered || outcome.kind == Kind::Discuss) {
    const auto results = resolve_answers(questions, outcome.answers);
    json answers = json::array();
    size_t skipped = 0;
    for (const auto& r : results) {
      answers.push_back(result_json(r));
      if (r.skipped) ++skipped;
    }
    body["answers"] = std::move(answers);
    // The answers given so far are already in the body, so a user who prefers to discuss does not
    // lose them.
    if (outcome.kind == Kind::Discuss) {
      body["status"] = "discuss";
      sentence =
          "The user wants to discuss these questions in chat instead of answering them here. Do not call ask_user "
          "again for them: reply in plain text and end your turn so the user can respond.";
    } else {
      body["status"] = "answered";
      // Tested before the partial case, which it would otherwise fall into: of three questions,
      // three skipped lands here, one or two in the next branch and none in the last.
      if (skipped == results.size()) {
        sentence =
            "The user submitted without answering any question. This is not consent: do not assume answers, and do "
            "not ask the same questions again with ask_user.";
      } else if (skipped > 0) {
        sentence =
            "The user answered your questions. Skipped questions are not consent: do not assume an answer for them.";
      } else {
        sentence = "The user answered your questions. Continue with their answers in mind.";
      }
    }
  } else if (outcome.kind == Kind::Declined) {
    // Only the status is reported here and in the cancelled case; any answers in the outcome are
    // left out.
    body["status"] = "declined";
    sentence =
        "The user dismissed the questions without answering. This is not consent. Do not ask them again with "
        "ask_user: continue with what you know and state the assumptions you make, or ask in plain text and end "
        "your turn.";
  } else {
    body["status"] = "cancelled";
    sentence = "The questions closed before the user answered.";
  }
  return fmt::format("{}\n{}", sentence, body.dump());
}

json parameters_schema() { return tools::tool_parameters(RawArgs::schema()); }

}  // namespace ask_user

// The counts, one to four questions and 2-4 options, are spelled out in this text, so a change to
// the limits has to be carried over by hand.
std::string AskUserTool::description() const {
  return "Ask the user one to four short questions and wait for their answers. Use this only when a decision "
         "materially changes what you will do and you cannot resolve it from the conversation, the files, or sensible "
         "defaults. Do not use it for permission, confirmation, or progress check-ins.\n"
         "- Before calling, write the context the user needs to decide in your reply text; keep each question itself "
         "short.\n"
         "- Batch related questions into one call. Give each question a short snake_case `id`; answers are reported "
         "under it.\n"
         "- Offer 2-4 distinct options with a one-line `description` of the trade-off, or omit `options` for an "
         "open-ended question.\n"
         "- Set `recommended: true` on at most one option of a single-choice question, and only when one choice is "
         "clearly best practice rather than a matter of the user's taste.\n"
         "- Never add an \"Other\" option: the user can always type their own answer.\n"
         "- A skipped question or a dismissed dialog is not consent. Do not assume an answer, and do not ask the same "
         "question again with this tool.";
}

// Text that cannot be read does not throw here: the failure is stored in the input and thrown when
// the call runs.
llm::ToolInput AskUserTool::read(std::string arguments) const {
  return tools::read_tool_record<RawArgs>(std::move(arguments));
}

std::string AskUserTool::call(const llm::ToolInput& input, const runtime::CancellationToken&) {
  // Throws the failure stored by `read`, if there is one, before any question reaches the user.
  const RawArgs raw = tools::tool_record<RawArgs>(input);
  std::vector<AskUserQuestion> questions;
  // Covers validation alone, so an error thrown by the prompter is not reworded as a fault in the
  // arguments.
  try {
    questions = questions_of(raw);
  } catch (const Error& e) {
    throw llm::ToolError(e.message());
  }
  LD_LOG_INFO("🔧 [tool-call] ask_user: {} question(s)", questions.size());
  // Gets the validated questions, with the ids that format_outcome needs to match the answers.
  const AskUserOutcome outcome = prompter_->prompt(AskUserRequest{questions});
  LD_LOG_INFO("❓ [ask_user] outcome: {}", outcome.label());
  return ask_user::format_outcome(questions, outcome);
}

}  // namespace lumadrift::agent
