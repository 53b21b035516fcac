#pragma once
// The values of a server configuration's `env` and `headers` are credentials as often as not (API
// keys, authorisation headers), and its `oauth_client_secret` always is. They are stored sealed
// under the master key, like `auth_token`, and reach the page masked. A form sent back with a
// masked value keeps the stored one.

#include <optional>
#include <string>
#include <string_view>

#include "app/src/models/tool.h"

namespace lumadrift::app {

// A stored value that begins with this is "{prefix}{sealed text}"; any other stored value is an
// older plain value, read as it is.
inline constexpr std::string_view kSealedValuePrefix = "lumadrift-sealed:";
// What the page sees in place of every `env` and `headers` value and of the client secret.
inline constexpr std::string_view kMaskedValue = "********";

// Seals every value not sealed yet. Throws the cipher's Error (no master key).
void seal_config_secrets(models::McpConfig& config);
// Opens every sealed value; one that does not open (the key changed) is left out, with a warning.
void open_config_secrets(models::McpConfig& config, std::string_view server_name);
// Values equal to kMaskedValue take the stored value of the same name (and are dropped when there
// is none).
void keep_masked_secrets(models::McpConfig& incoming, const std::optional<models::McpConfig>& stored);
// The configuration text with every `env` and `headers` value and the client secret masked; a text
// that is not JSON is masked whole.
std::string masked_config_text(std::string_view config);
// The row as commands answer it: `config` masked.
models::Tool page_view(models::Tool row);

}  // namespace lumadrift::app
