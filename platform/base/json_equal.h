#pragma once
// Equality of JSON values for comparing arguments, where the JSON library's own comparison is too
// lenient.

#include <nlohmann/json.hpp>

namespace lumadrift {

// Same JSON kind and value, where an integer (signed or not) never equals a floating-point number:
// 1 and 1.0 are different arguments. Floating-point numbers compare as doubles (NaN equals nothing).
bool json_equal_strict(const nlohmann::json& a, const nlohmann::json& b);

}  // namespace lumadrift
