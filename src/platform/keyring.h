#pragma once
// The credential store: the desktop's Secret Service through libsecret, under
// a schema of this program's own (attributes "service" and "user"), so no call
// reads or changes another program's secrets. Without a Secret Service (no
// session bus, or none that has or can start one) nothing can be stored:
// reading finds nothing and deleting has nothing to do, while storing fails
// with "Credential store unavailable: <reason>", as does any call the
// service itself refuses; nothing is ever kept anywhere else. Passwords are
// never logged.
//
// Thread rules: the calls block (D-Bus round trips, maybe an unlock prompt):
// run them on the blocking pool, never on a runtime worker.

#include <optional>
#include <string>

#include "records/result.h"

namespace brindlex::platform {

// A password and a secret of one service and user are one entry: a password
// is a secret whose bytes are UTF-8 text. Bytes are kept exactly (NUL too).

// The password, or nullopt when none is stored; an entry whose bytes are not
// UTF-8 text fails.
Result<std::optional<std::string>> keyring_get(const std::string& service, const std::string& user);
Status keyring_set(const std::string& service, const std::string& user,
                   const std::string& password);
// The entry's bytes, whatever they are, or nullopt when none is stored.
Result<std::optional<std::string>> keyring_get_secret(const std::string& service,
                                                      const std::string& user);
Status keyring_set_secret(const std::string& service, const std::string& user,
                          const std::string& bytes);
// Deleting what is not there is no error.
Status keyring_delete(const std::string& service, const std::string& user);

}  // namespace brindlex::platform
