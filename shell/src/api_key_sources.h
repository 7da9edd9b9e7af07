// Where start-up finds the API key it hands to the sidecar and the page. Each source gives
// a key or "" (nothing there, access refused, unreadable): a failure only moves on.
#pragma once

#include <filesystem>
#include <string>

#include "common/secret_store.h"

namespace tamsel::shell {

// The secret item of the credential store (service "Tamsel", account "secrets"): its text as
// a JSON object whose member API_KEY is a non-empty text. Else the item of account "API_KEY":
// its whole text.
std::string load_api_key_from_keychain(SecretStore& store);

// The first line of the file (lines split at line feeds, a carriage return before the line
// feed dropped) that begins with exactly "API_KEY=" and whose rest, trimmed of blanks, is not
// empty: that trimmed rest. "" when the file is missing or not UTF-8 text.
std::string load_api_key_from_secrets_env(const std::filesystem::path& file);

// The fixed secrets.env of the desktop program: its own folder + "/secrets.env" (always
// there, also when the data folder is elsewhere).
std::filesystem::path shell_secrets_env_path();

// The first non-empty of the two sources above, in that order; "" means a first run.
std::string find_api_key(SecretStore& store, const std::filesystem::path& secrets_env);

}  // namespace tamsel::shell
