// What the user calls the platform's credential store, for the page to say where their
// credentials are kept ("All credentials are stored in <name> ...").
#pragma once

#include <string_view>

namespace tamsel::platform {

inline constexpr std::string_view kMacCredentialStore = "macOS Keychain";
inline constexpr std::string_view kLinuxCredentialStore = "the system keyring";

// This platform's: kMacCredentialStore on macOS, kLinuxCredentialStore on Linux.
std::string_view credential_store_name();

}  // namespace tamsel::platform
