/*
 * Keeps the credentials of a server configuration sealed at rest, opens them for use and masks
 * them for display. The sealed prefix tells the two stored forms apart, so sealing and opening can
 * meet a mix of both. A form that comes back is first completed with keep_masked_secrets and then
 * sealed; in the other order the mask itself would be sealed as a value.
 */
#include "app/src/mcp/config_secrets.h"

#include <map>

#include <nlohmann/json.hpp>

#include "app/src/secrets/master_key.h"
#include "platform/log/logger.h"

namespace lumadrift::app {

namespace {

using Map = std::optional<std::map<std::string, std::string>>;

void seal(std::string& value) {
  // The prefix test makes sealing repeatable: a value that keep copied from storage in sealed form
  // is not encrypted a second time.
  if (!value.starts_with(kSealedValuePrefix)) value = std::string(kSealedValuePrefix) + crypto::encrypt(value);
}

void seal(Map& values) {
  if (!values) return;
  for (auto& [name, value] : *values) seal(value);
}

// False when the sealed value does not open (the key changed).
bool open(std::string& value) {
  if (!value.starts_with(kSealedValuePrefix)) return true;
  try {
    // Assigned only once decryption has succeeded, so a failure leaves the sealed text in place
    // and the caller decides what to drop.
    value = crypto::decrypt(std::string_view(value).substr(kSealedValuePrefix.size()));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void open(Map& values, std::string_view what, std::string_view server_name) {
  if (!values) return;
  for (auto it = values->begin(); it != values->end();) {
    if (open(it->second)) {
      ++it;
    } else {
      LD_LOG_WARN("⚠️ The stored {} value '{}' of MCP server '{}' cannot be opened; it is left out", what,
                  it->first, server_name);
      // erase returns the next entry, so the loop advances only in the other branch.
      it = values->erase(it);
    }
  }
}

// Works on the names of the incoming form: with A masked and B "new", A takes the stored A and B
// stays "new". A stored name that the form no longer has is not brought back.
void keep(Map& incoming, const Map& stored) {
  if (!incoming) return;
  for (auto it = incoming->begin(); it != incoming->end();) {
    if (it->second != kMaskedValue) {
      ++it;
      continue;
    }
    // The empty iterator only fills the other arm of the choice; the test of `stored` below keeps
    // it from being compared.
    const auto found = stored ? stored->find(it->first) : std::map<std::string, std::string>::const_iterator{};
    if (stored && found != stored->end()) {
      it->second = found->second;
      ++it;
    } else {
      it = incoming->erase(it);
    }
  }
}

}  // namespace

void seal_config_secrets(models::McpConfig& config) {
  seal(config.env);
  seal(config.headers);
  if (config.oauth_client_secret) seal(*config.oauth_client_secret);
}

void open_config_secrets(models::McpConfig& config, std::string_view server_name) {
  open(config.env, "env", server_name);
  open(config.headers, "header", server_name);
  if (config.oauth_client_secret && !open(*config.oauth_client_secret)) {
    LD_LOG_WARN("⚠️ The stored OAuth client secret of MCP server '{}' cannot be opened; it is left out",
                server_name);
    config.oauth_client_secret.reset();
  }
}

void keep_masked_secrets(models::McpConfig& incoming, const std::optional<models::McpConfig>& stored) {
  keep(incoming.env, stored ? stored->env : std::nullopt);
  keep(incoming.headers, stored ? stored->headers : std::nullopt);
  // A form without a client secret does not equal the mask, so it stays without one and the stored
  // secret is not restored.
  if (incoming.oauth_client_secret == kMaskedValue) {
    incoming.oauth_client_secret = stored ? stored->oauth_client_secret : std::nullopt;
  }
}

std::string masked_config_text(std::string_view config) {
  // The ordered type keeps the keys in their written order when the text is dumped again.
  nlohmann::ordered_json doc;
  try {
    doc = nlohmann::ordered_json::parse(config);
  } catch (const std::exception&) {
    return std::string(kMaskedValue);
  }
  if (!doc.is_object()) return std::string(config);
  bool changed = false;
  for (const char* key : {"env", "headers"}) {
    if (!doc.contains(key) || !doc[key].is_object()) continue;
    for (auto& value : doc[key]) {
      // The names stay readable, so the page can list the entries and send them back for keep to
      // match.
      value = kMaskedValue;
      changed = true;
    }
  }
  if (doc.contains("oauth_client_secret") && !doc["oauth_client_secret"].is_null()) {
    doc["oauth_client_secret"] = kMaskedValue;
    changed = true;
  }
  // Without a masked value the text goes back exactly as written, spacing included.
  return changed ? doc.dump() : std::string(config);
}

// Takes the row by value, so masking does not touch the caller's row.
models::Tool page_view(models::Tool row) {
  if (row.config) row.config = masked_config_text(*row.config);
  return row;
}

}  // namespace lumadrift::app
