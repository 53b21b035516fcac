#pragma once
// A pair of independent random 32-byte values as Base64 text, handed to the front end. The values
// are not related by any algorithm; the core stores neither.
#include <string>

#include "app/src/models/record.h"

namespace lumadrift::app::crypto {

struct GeneratedKeyPair {
  std::string public_key;
  std::string private_key;
};
const models::RecordSchema& record_schema(const GeneratedKeyPair*);

GeneratedKeyPair generate_keypair();
// Compact JSON of the pair, keys in field order; the texts are not checked.
std::string export_keypair(const std::string& public_key, const std::string& private_key);
// Reads the pair from JSON text (object or two-element array); the reader's error text on failure.
GeneratedKeyPair import_keypair(std::string_view json);

}  // namespace lumadrift::app::crypto
