#pragma once
// Reading the reviewer's answer: one JSON object with a risk level, an authorization level, an
// outcome and a rationale, also when wrapped in prose or code fences; and telling a reply that ran
// out of output budget from one that is merely malformed. The verdict is an object with its outcome
// and its own keys (others of the reviewer's, such as a confidence, are passed over when at least one
// more of the verdict's keys stands beside the outcome); a reply with more than one verdict, or with
// a verdict key given twice, has none; and an object the reviewer quotes (in quotation marks, a code
// span, a "> " line, a fenced block holding more, or inside another object) never stands in for its
// answer.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace lumadrift::agent::judgment {

enum class RiskLevel : uint8_t { Low = 0, Medium = 1, High = 2, Critical = 3 };
enum class Authorization : uint8_t { Unknown = 0, Low = 1, Medium = 2, High = 3 };
std::string_view risk_level_name(RiskLevel level);
std::string_view authorization_name(Authorization level);

struct Verdict {
  enum class Outcome { Allow, Deny };
  std::string rationale;  // white space collapsed, at most 300 characters
  Outcome outcome = Outcome::Deny;
  RiskLevel risk_level = RiskLevel::High;
  Authorization user_authorization = Authorization::Unknown;
  bool operator==(const Verdict&) const = default;
};

enum class ParseError { NoJson, NoOutcome, Ambiguous };
std::string_view parse_error_text(ParseError error);

inline constexpr size_t kRationaleChars = 300;

// On the reply with its thinking already taken out.
std::variant<Verdict, ParseError> parse_verdict(std::string_view reply);
// On the raw reply: it ended inside its thinking, is empty, or its first object is still open.
bool looks_cut_off(std::string_view raw);

}  // namespace lumadrift::agent::judgment
