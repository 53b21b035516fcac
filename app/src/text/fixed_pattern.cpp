/*
 * A pattern is compiled once in the constructor, and replace_all runs it over a whole text. A
 * pattern that does not compile leaves `code` null, which replace_all answers with an unchanged
 * copy.
 */
#include "app/src/text/fixed_pattern.h"

// Must come before the include, since pcre2.h picks its function names by this width.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace lumadrift::app {

struct FixedPattern::Code {
  pcre2_code* code = nullptr;
  ~Code() {
    if (code) pcre2_code_free(code);
  }
};

FixedPattern::FixedPattern(const char* pattern) : code_(std::make_unique<Code>()) {
  int err = 0;
  PCRE2_SIZE offset = 0;
  code_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                              PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY, &err, &offset, nullptr);
  // The result is not checked because matching falls back to the interpreter without JIT code.
  if (code_->code) pcre2_jit_compile(code_->code, PCRE2_JIT_COMPLETE);
}

FixedPattern::~FixedPattern() = default;

std::string FixedPattern::replace_all(std::string_view subject, const char* replacement) const {
  if (!code_->code) return std::string(subject);
  std::string out(subject.size() + 64, '\0');
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(code_->code, nullptr);
  // If the buffer is too small, PCRE2 reports the needed length, terminator included. A 10-byte
  // subject starts with 74 bytes; if 100 are needed, the second attempt gets exactly 100.
  for (int attempt = 0; attempt < 2; ++attempt) {
    PCRE2_SIZE out_len = out.size();
    int rc = pcre2_substitute(code_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                              PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH, md, nullptr,
                              reinterpret_cast<PCRE2_SPTR>(replacement), PCRE2_ZERO_TERMINATED,
                              reinterpret_cast<PCRE2_UCHAR*>(out.data()), &out_len);
    if (rc >= 0) {
      pcre2_match_data_free(md);
      out.resize(out_len);
      return out;
    }
    if (rc != PCRE2_ERROR_NOMEMORY) break;
    out.assign(out_len, '\0');
  }
  pcre2_match_data_free(md);
  return std::string(subject);
}

}  // namespace lumadrift::app
