#pragma once
// The provider types the program knows by name (as opposed to the user's custom endpoints).

#include <string>
#include <string_view>
#include <vector>

namespace lumadrift::agent {

struct BuiltinProvider {
  std::string id;
  std::string name;
  std::string base_url;  // empty when the provider has no default endpoint
  bool requires_api_key;
};

// A fresh list of the 40 built-in providers, in display order.
std::vector<BuiltinProvider> builtin_providers();
// Exact, case-sensitive match against the list; "custom" is never built in.
bool is_builtin_provider_type(std::string_view provider_type);

}  // namespace lumadrift::agent
