#pragma once
// The credential store on the Secret Service (libsecret over the D-Bus
// session bus): the entry is one item in the default collection, matched by
// its two attributes `service` and `user`. There is no plain-file fallback:
// without a Secret Service nothing is kept between runs.

#include <memory>

#include "platform/api/credential_store.hpp"

namespace parlavo::platform::secret {

std::unique_ptr<CredentialStore> open_keyring_store(CredentialEntry entry);

}  // namespace parlavo::platform::secret
