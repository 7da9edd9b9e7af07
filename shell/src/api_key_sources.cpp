/*
 * Finds the API key by asking several sources in turn and taking the first non-empty answer: a
 * JSON item in the credential store, a second item holding the bare key, then a text file of
 * NAME=value lines. The loaders report absent or unreadable data as "", so find_api_key needs to
 * test only for empty. Nothing is cached, so a later call reads the sources again.
 */
#include "shell/src/api_key_sources.h"

#include <fstream>
#include <sstream>

#include "common/json_instances.h"
#include "shell/src/platform/folders.h"

namespace tamsel::shell {

namespace {

constexpr std::string_view kService = "Tamsel";

std::string_view trim(std::string_view s) {
  constexpr std::string_view blanks = " \t\r\n\v\f";
  auto first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  auto last = s.find_last_not_of(blanks);
  return s.substr(first, last - first + 1);
}

// Well-formed UTF-8 in its lead and continuation bytes (what "readable as text" asks).
bool is_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c & 0xF0) == 0xE0 ? 3
                      : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

}  // namespace

std::string load_api_key_from_keychain(SecretStore& store) {
  SecretRead blob = store.read(kService, "secrets");
  if (blob.outcome == ReadOutcome::found) {
    // With exceptions off, text that is not JSON gives a discarded value, for which is_object() is
    // false. A damaged item thus falls through to the single-key item.
    auto parsed = nlohmann::json::parse(blob.text, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_object()) {
      auto it = parsed.find("API_KEY");
      // The is_string() test must stay ahead of get_ref, which throws for a member of another
      // type.
      if (it != parsed.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
        return it->get<std::string>();
      }
    }
  }
  SecretRead single = store.read(kService, "API_KEY");
  if (single.outcome == ReadOutcome::found) return single.text;
  return "";
}

std::string load_api_key_from_secrets_env(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return "";
  std::ostringstream buf;
  buf << in.rdbuf();
  std::string text = buf.str();
  if (!is_utf8(text)) return "";
  constexpr std::string_view prefix = "API_KEY=";
  std::string_view rest = text;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // The rest is cut before the line is judged, so `continue` still moves forward. The npos case
    // needs its own branch: npos + 1 wraps to 0 and would repeat the last line forever.
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.substr(0, prefix.size()) != prefix) continue;
    auto value = trim(line.substr(prefix.size()));
    // An empty value does not end the search: "API_KEY=" followed by a line "API_KEY=abc" gives
    // "abc".
    if (!value.empty()) return std::string(value);
  }
  return "";
}

std::filesystem::path shell_secrets_env_path() {
  return platform::shell_files_dir() / "secrets.env";
}

std::string find_api_key(SecretStore& store, const std::filesystem::path& secrets_env) {
  std::string key = load_api_key_from_keychain(store);
  if (!key.empty()) return key;
  return load_api_key_from_secrets_env(secrets_env);
}

}  // namespace tamsel::shell
