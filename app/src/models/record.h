#pragma once
// The app's records (messages, conversations, command answers, event payloads) are written and read
// by the field-table framework of platform/base/record.h, which the agent tools' argument records
// share; its names are visible here as models' own.

#include "platform/base/record.h"

namespace lumadrift::app::models {

using namespace ::lumadrift::records;

}  // namespace lumadrift::app::models
