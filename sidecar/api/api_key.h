// The per-install API key: 32 random bytes in URL-safe Base64 without padding (43
// characters), sent by the page as X-API-Key.
#pragma once

#include <filesystem>
#include <string>

namespace tamsel::api {

// A fresh key from the system's cryptographic random source.
std::string new_api_key();

// First hit wins: the environment's API_KEY (trimmed, when not empty); the credential store
// with `secrets_file` as its file fallback; else a new key, appended to `secrets_file` as
// "API_KEY=<key>\n" (the file created owner-only and kept so) and offered to the credential
// store (a failure there is ignored). Nothing of the key is printed or logged.
std::string load_or_create_api_key(const std::filesystem::path& secrets_file);

// Appends "API_KEY=<key>\n" to the file, creating it with mode 0600 and setting 0600 again.
// Throws std::system_error when the file cannot be written.
void append_api_key(const std::filesystem::path& secrets_file, const std::string& key);

}  // namespace tamsel::api
