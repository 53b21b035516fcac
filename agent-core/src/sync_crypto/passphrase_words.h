#pragma once
// The word list of generated sync passphrases.

#include <array>
#include <string_view>

namespace lumadrift::agent::sync_crypto {

extern const std::array<std::string_view, 256> kPassphraseWords;

}  // namespace lumadrift::agent::sync_crypto
