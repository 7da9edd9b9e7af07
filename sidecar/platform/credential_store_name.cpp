/*
 * Picks the credential store's display name when compiled, by target platform.
 */
#include "sidecar/platform/credential_store_name.h"

namespace tamsel::platform {

std::string_view credential_store_name() {
#ifdef __APPLE__
  return kMacCredentialStore;
#else
  return kLinuxCredentialStore;
#endif
}

}  // namespace tamsel::platform
