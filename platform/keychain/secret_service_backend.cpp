/*
 * Keeps secrets in the desktop's Secret Service through libsecret's synchronous calls, which block
 * until the service answers. An item is addressed by three attributes: service, username and a
 * target fixed to "default". Reading, writing and deleting must pass the same three, or they miss
 * each other's items. Names are checked before libsecret is called, and a GError comes out as a
 * BackendError of kind Access.
 */
#include <string>

#include <libsecret/secret.h>

#include "platform/keychain/secret_backend.h"

namespace lumadrift::keychain {
namespace {

// Static storage keeps the returned pointer valid after the call. The entry with the null name
// ends the attribute list.
const SecretSchema* schema() {
  // SECRET_SCHEMA_DONT_MATCH_NAME: items stored by other writers of the same attributes match too.
  static const SecretSchema kSchema = {"app.lumadrift.desktop.Secret",
                                       SECRET_SCHEMA_DONT_MATCH_NAME,
                                       {
                                           {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       },
                                       0,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};
  return &kSchema;
}

// Takes ownership of the error: the text is copied before g_error_free releases it, so the pointer
// must not be used afterwards. Null gives the fallback text, which set() needs when a store fails
// without an error.
std::string take_message(GError* error) {
  std::string message = error && error->message ? error->message : "unknown Secret Service error";
  if (error) g_error_free(error);
  return message;
}

void check_entry(std::string_view service, std::string_view account) {
  // Attribute values travel as D-Bus strings: no NULs, valid UTF-8.
  for (std::string_view v : {service, account}) {
    if (v.find('\0') != std::string_view::npos || !g_utf8_validate(v.data(), static_cast<gssize>(v.size()), nullptr)) {
      throw BackendError(BackendError::Kind::Entry, "attribute is not valid UTF-8 text");
    }
  }
}

class SecretServiceBackend : public SecretBackend {
 public:
  std::optional<std::string> get(std::string_view service, std::string_view account) override {
    check_entry(service, account);
    // libsecret takes C strings and a string_view need not end in a NUL, hence the copies.
    std::string s(service), a(account);
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", s.c_str(), "username", a.c_str(),
                                                "target", "default", nullptr);
    if (error) throw BackendError(BackendError::Kind::Access, take_message(error));
    // No error and no secret means that nothing matched, which is an answer and not a failure.
    if (!secret) return std::nullopt;
    std::string value(secret);
    secret_password_free(secret);
    return value;
  }

  void set(std::string_view service, std::string_view account, std::string_view value) override {
    check_entry(service, account);
    std::string s(service), a(account), v(value);
    // A label for people, not used in lookups: service "mail" and account "ann" give "mail (ann)".
    std::string label = s + " (" + a + ")";
    GError* error = nullptr;
    // Storing under attributes that the collection already holds updates that item. The last
    // nullptr closes the variadic name/value list.
    gboolean ok =
        secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), v.c_str(), nullptr, &error,
                                   "service", s.c_str(), "username", a.c_str(), "target", "default", nullptr);
    if (error || !ok) throw BackendError(BackendError::Kind::Access, take_message(error));
  }

  bool remove(std::string_view service, std::string_view account) override {
    check_entry(service, account);
    std::string s(service), a(account);
    GError* error = nullptr;
    gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "service", s.c_str(), "username",
                                                  a.c_str(), "target", "default", nullptr);
    if (error) throw BackendError(BackendError::Kind::Access, take_message(error));
    return removed;
  }
};

}  // namespace

std::shared_ptr<SecretBackend> make_secret_service_backend() { return std::make_shared<SecretServiceBackend>(); }

}  // namespace lumadrift::keychain
