/*
 * Forwards to the platform's UTF-8 trim; the result is a view, not a copy.
 */
#include "app/src/db/trim.h"

#include "platform/base/utf8.h"

namespace lumadrift::app {

std::string_view trim_white_space(std::string_view text) { return utf8::trim_white_space(text); }

}  // namespace lumadrift::app
