/*
 * Produces pairs of random keys as Base64 text and turns such pairs into JSON and back. Export and
 * import both go through the record layer, with the schema here naming the two fields.
 */
#include "app/src/secrets/key_pair.h"

#include "app/src/secrets/cipher.h"
#include "platform/base/encoding.h"

namespace lumadrift::app::crypto {

// The pointer is unnamed and never read; its type alone selects this overload.
const models::RecordSchema& record_schema(const GeneratedKeyPair*) {
  using R = GeneratedKeyPair;
  static const models::FieldDef fields[] = {
      models::field<&R::public_key>("public_key"),
      models::field<&R::private_key>("private_key"),
  };
  // Static because a reference to it is returned.
  static const models::RecordSchema schema{"GeneratedKeyPair", fields};
  return schema;
}

GeneratedKeyPair generate_keypair() {
  Key first = generate_master_key();
  Key second = generate_master_key();
  return GeneratedKeyPair{base64_encode(std::span<const uint8_t>(first)),
                          base64_encode(std::span<const uint8_t>(second))};
}

std::string export_keypair(const std::string& public_key, const std::string& private_key) {
  return models::to_json(GeneratedKeyPair{public_key, private_key});
}

GeneratedKeyPair import_keypair(std::string_view json) { return models::read_json_text<GeneratedKeyPair>(json); }

}  // namespace lumadrift::app::crypto
