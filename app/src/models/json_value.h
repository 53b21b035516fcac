#pragma once
// Records as in-memory JSON values (nlohmann), for payloads assembled as JSON objects.

#include <nlohmann/json.hpp>

#include "app/src/models/record.h"

namespace lumadrift::app::models {

// The JSON value with the same keys and values as the record's text form, built directly.
template <typename T>
Json to_json_value(const T& value) {
  Json out;
  JsonWriter w(out);
  Codec<T>::write(value, w);
  return out;
}

}  // namespace lumadrift::app::models
