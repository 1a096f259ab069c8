/*
 * Wraps libsecret's blocking calls in functions that return Result or Status. Reading, storing and
 * deleting find an entry by the same schema and the same two attributes, so what one setter
 * writes, either getter looks up. The text functions sit on the byte ones: keyring_get is
 * keyring_get_secret plus a UTF-8 check, and the two setters share store() and differ in the
 * content type alone. A failed call leaves a GError that must be freed once, either by
 * unavailable() or by the caller after no_service() has turned the failure into "nothing there".
 */
#include "platform/keyring.h"

#include <libsecret/secret.h>

#include "text/unicode.h"

namespace brindlex::platform {

namespace {

const SecretSchema* schema() {
  // Static because a pointer to it is handed out. libsecret finds the end of the attribute list by
  // the entry whose name is null, so that entry must stay last.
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

// Whether a failed call failed because no Secret Service can be reached at
// all: no session bus, or none that has or can start the service. Nothing
// can be stored then, so a read finds nothing and a delete has nothing to
// do; a store still fails.
bool no_service(const GError* error) {
  // No error means the call worked, so callers may ask this before they test the error themselves.
  if (!error) return false;
  if (error->domain == G_DBUS_ERROR && (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN ||
                                        error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER))
    return true;
  // Other errors don't tell whether the bus itself is missing, so the session bus is asked for
  // directly. If it answers, the failure came from something else, such as a refusal by the
  // service, and is reported as an error.
  GError* bus_error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &bus_error);
  if (bus) g_object_unref(bus);
  if (bus_error) g_error_free(bus_error);
  return bus == nullptr;
}

// Takes over `error` and frees it, so the message is copied first and the caller must not touch
// the error afterwards. Null is allowed and reads "unknown error"; store() can pass it when a call
// fails without giving a reason.
Error unavailable(GError* error) {
  std::string reason = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return Error{"Credential store unavailable: " + reason};
}

// Stores `bytes` (length-counted, so a NUL inside is kept) as the entry.
Status store(const std::string& service, const std::string& user, const std::string& bytes,
             const char* content_type) {
  GError* error = nullptr;
  const std::string label = "Brindlex: " + service + " (" + user + ")";
  SecretValue* value =
      secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), content_type);
  // The label is only what a keyring manager displays; the attributes identify the entry, so
  // storing again for the same service and user replaces the old value. The name and value pairs
  // must end with nullptr.
  gboolean stored = secret_password_store_binary_sync(
      schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &error, "service",
      service.c_str(), "user", user.c_str(), nullptr);
  secret_value_unref(value);
  if (error || !stored) return unavailable(error);
  return ok_status();
}

}  // namespace

Result<std::optional<std::string>> keyring_get_secret(const std::string& service,
                                                      const std::string& user) {
  GError* error = nullptr;
  SecretValue* value = secret_password_lookup_binary_sync(
      schema(), nullptr, &error, "service", service.c_str(), "user", user.c_str(), nullptr);
  // Asked before the general error test, or a desktop without a Secret Service would make a read
  // fail instead of finding nothing.
  if (no_service(error)) {
    g_error_free(error);
    return std::optional<std::string>();
  }
  if (error) return unavailable(error);
  // Null without an error means no such entry. An entry stored with zero bytes takes the path
  // below and gives an empty string, not nullopt.
  if (!value) return std::optional<std::string>();
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  // The bytes belong to `value`, so they are copied before it is released, by length so that a NUL
  // doesn't cut them short.
  std::string out(bytes ? bytes : "", bytes ? length : 0);
  secret_value_unref(value);
  return std::optional<std::string>(std::move(out));
}

Result<std::optional<std::string>> keyring_get(const std::string& service,
                                               const std::string& user) {
  auto got = keyring_get_secret(service, user);
  // Errors and nullopt go back unchanged; the check below may unwrap `got` twice only after this.
  if (!got.ok() || !*got) return got;
  if (!text::is_valid_utf8(**got))
    return Error{"Credential store: the entry for " + user + " of " + service +
                 " is not UTF-8 text"};
  return got;
}

Status keyring_set(const std::string& service, const std::string& user,
                   const std::string& password) {
  return store(service, user, password, "text/plain");
}

Status keyring_set_secret(const std::string& service, const std::string& user,
                          const std::string& bytes) {
  return store(service, user, bytes, "application/octet-stream");
}

Status keyring_delete(const std::string& service, const std::string& user) {
  GError* error = nullptr;
  // The call's own result is ignored because it is also false when nothing matched; only `error`
  // tells a real failure.
  secret_password_clear_sync(schema(), nullptr, &error, "service", service.c_str(), "user",
                             user.c_str(), nullptr);
  if (no_service(error)) {
    g_error_free(error);
    return ok_status();
  }
  if (error) return unavailable(error);
  return ok_status();
}

}  // namespace brindlex::platform
