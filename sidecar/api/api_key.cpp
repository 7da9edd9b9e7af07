/*
 * Settles on one API key: an existing one when the environment or the credential store yields it,
 * else 32 random bytes encoded as text. A new key goes to the file first, and a failure there
 * throws; the credential store comes second, and its failure is swallowed.
 */
#include "sidecar/api/api_key.h"
#include "common/text.h"

#include "sidecar/Team/keychain.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace tamsel::api {

namespace {

std::string base64url(const unsigned char* data, std::size_t n) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::size_t i = 0;
  // Three bytes make 24 bits, cut into four 6-bit indexes. For 32 bytes this runs ten times (40
  // characters) and leaves two bytes, which add three more: 43.
  for (; i + 2 < n; i += 3) {
    unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += abc[(v >> 18) & 63];
    out += abc[(v >> 12) & 63];
    out += abc[(v >> 6) & 63];
    out += abc[v & 63];
  }
  // One byte left over gives two characters and two give three; the missing low bits are zero and
  // no '=' follows.
  if (n - i == 1) {
    unsigned v = data[i] << 16;
    out += abc[(v >> 18) & 63];
    out += abc[(v >> 12) & 63];
  } else if (n - i == 2) {
    unsigned v = (data[i] << 16) | (data[i + 1] << 8);
    out += abc[(v >> 18) & 63];
    out += abc[(v >> 12) & 63];
    out += abc[(v >> 6) & 63];
  }
  return out;
}

}  // namespace

std::string new_api_key() {
  std::array<unsigned char, 32> bytes{};
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop goes on
  // from what it already has.
  while (got < bytes.size()) {
    ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    got += static_cast<std::size_t>(n);
  }
  return base64url(bytes.data(), bytes.size());
}

void append_api_key(const std::filesystem::path& secrets_file, const std::string& key) {
  int fd = ::open(secrets_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "secrets.env");
  std::string line = "API_KEY=" + key + "\n";
  // The mode given to open counts only when the file is created; this narrows an existing file
  // before the key is written to it.
  bool ok = ::fchmod(fd, 0600) == 0;
  std::size_t written = 0;
  while (ok && written < line.size()) {
    ssize_t n = ::write(fd, line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  // Kept before close, which may overwrite errno.
  int saved = errno;
  ::close(fd);
  if (!ok) throw std::system_error(saved, std::generic_category(), "secrets.env");
}

std::string load_or_create_api_key(const std::filesystem::path& secrets_file) {
  if (const char* env = std::getenv("API_KEY")) {
    // A value of blanks alone counts as unset and falls through to the store.
    std::string key = text::strip(env);
    if (!key.empty()) return key;
  }
  if (std::string key = keychain::get_credential("API_KEY", secrets_file); !key.empty()) {
    return key;
  }
  std::string key = new_api_key();
  append_api_key(secrets_file, key);
  try {
    keychain::set_credential("API_KEY", key);
  } catch (const std::exception&) {
    // The key still works for this run and is found in secrets.env on the next start.
  }
  return key;
}

}  // namespace tamsel::api
