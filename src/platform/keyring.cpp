#include "platform/keyring.h"

#include <libsecret/secret.h>

namespace brindlex::platform {

namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {"co.corvath.brindlex.Credential",
                                 SECRET_SCHEMA_NONE,
                                 {
                                     {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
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
  return &s;
}

Error unavailable(GError* error) {
  std::string reason = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return Error{"Credential store unavailable: " + reason};
}

}  // namespace

Result<std::optional<std::string>> keyring_get(const std::string& service,
                                               const std::string& user) {
  GError* error = nullptr;
  gchar* password = secret_password_lookup_sync(schema(), nullptr, &error, "service",
                                                service.c_str(), "user", user.c_str(), nullptr);
  if (error) return unavailable(error);
  if (!password) return std::optional<std::string>();
  std::string out(password);
  secret_password_free(password);
  return std::optional<std::string>(std::move(out));
}

Status keyring_set(const std::string& service, const std::string& user,
                   const std::string& password) {
  GError* error = nullptr;
  const std::string label = "Brindlex: " + service + " (" + user + ")";
  gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                               password.c_str(), nullptr, &error, "service",
                                               service.c_str(), "user", user.c_str(), nullptr);
  if (error || !stored) return unavailable(error);
  return ok_status();
}

Status keyring_delete(const std::string& service, const std::string& user) {
  GError* error = nullptr;
  secret_password_clear_sync(schema(), nullptr, &error, "service", service.c_str(), "user",
                             user.c_str(), nullptr);
  if (error) return unavailable(error);
  return ok_status();
}

}  // namespace brindlex::platform
