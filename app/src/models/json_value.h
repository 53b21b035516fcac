#pragma once
// Records as in-memory JSON values (nlohmann), for payloads assembled as JSON objects.

#include <nlohmann/json.hpp>

#include "app/src/models/record.h"

namespace lumadrift::app::models {

// The JSON value with the same keys and values as the record's text form.
template <typename T>
Json to_json_value(const T& value) {
  return Json::parse(to_json(value));
}

}  // namespace lumadrift::app::models
