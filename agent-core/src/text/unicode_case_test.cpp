#include "agent-core/src/text/unicode_case.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <string>

namespace lumadrift::agent {
namespace {

// Sets ICU's default locale for one test and puts the previous one back.
class DefaultLocale {
 public:
  explicit DefaultLocale(const char* name) : saved_(icu::Locale::getDefault()) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale(name), status);
  }
  ~DefaultLocale() {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(saved_, status);
  }

 private:
  icu::Locale saved_;
};

struct CaseRow {
  std::string input;
  std::string lower;
  std::string upper;
};

// Turkish and Azeri map I and i to dotless and dotted forms; Lithuanian keeps a dot above on i with
// accents. None of that may leak into matching.
TEST(UnicodeCase, MapsInTheRootLocaleWhateverTheDefaultLocale) {
  const CaseRow rows[] = {
      {"GIF", "gif", "GIF"},
      {"401 UNAUTHORIZED", "401 unauthorized", "401 UNAUTHORIZED"},
      {"INVALID_TOKEN", "invalid_token", "INVALID_TOKEN"},
      {"insufficient_scope", "insufficient_scope", "INSUFFICIENT_SCOPE"},
      {"\xC3\x8C", "\xC3\xAC", "\xC3\x8C"},  // Ì
      {"Stra\xC3\x9F"
       "e",
       "stra\xC3\x9F"
       "e",
       "STRASSE"},
  };
  for (const char* locale : {"en_US", "tr_TR", "az_AZ", "lt_LT"}) {
    DefaultLocale scoped(locale);
    for (const CaseRow& row : rows) {
      EXPECT_EQ(unicode_lower(row.input), row.lower) << locale << ": " << row.input;
      EXPECT_EQ(unicode_upper(row.input), row.upper) << locale << ": " << row.input;
    }
  }
}

TEST(UnicodeCase, IllFormedBytesBecomeReplacementCharacters) {
  EXPECT_EQ(unicode_lower("A\xFF"
                          "B"),
            "a\xEF\xBF\xBD"
            "b");
}

}  // namespace
}  // namespace lumadrift::agent
