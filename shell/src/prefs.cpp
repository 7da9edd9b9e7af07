/*
 * Loads and saves prefs.json as a loose JSON object and turns single members into settled values.
 * Loading reports no error: content it cannot use becomes an empty object, and the readers check
 * the type of their member and fall back to a default. Saving does report errors, as text, and
 * goes from prefs_text through a temporary file to a rename.
 */
#include "shell/src/prefs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "common/json_instances.h"
#include "shell/src/platform/folders.h"
#include "shell/src/platform/process.h"

namespace tamsel::shell {

namespace {

constexpr std::uint64_t kLowestRemotePort = 1024;

std::optional<std::uint64_t> unsigned_member(const nlohmann::json& prefs, const char* key) {
  if (!prefs.is_object()) return std::nullopt;
  auto it = prefs.find(key);
  if (it == prefs.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  // Parsed numbers without a minus sign are already unsigned; this branch serves values set in
  // code from a signed int. A float such as 8787.0 matches neither branch and gives nothing.
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  }
  return std::nullopt;
}

std::string os_error_text(int code) {
  return platform::describe_os_error(std::system_error(code, std::generic_category()));
}

// Writes `text` to `tmp` and flushes it to the disk; the errno of the first failure, or 0.
int write_durably(const std::filesystem::path& tmp, const std::string& text) {
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  int error = 0;
  // write may accept only part of the text, so each round continues after the `done` bytes already
  // written.
  for (std::size_t done = 0; done < text.size() && error == 0;) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    else done += static_cast<std::size_t>(n);
  }
  // The flush has to come before the caller's rename; otherwise a crash could leave the new name
  // on contents that never reached the disk.
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  // The descriptor is closed on the error path too, but a close error counts only when nothing
  // failed earlier.
  if (::close(fd) != 0 && error == 0) error = errno;
  return error;
}

}  // namespace

std::filesystem::path prefs_path() { return platform::shell_files_dir() / "prefs.json"; }

nlohmann::json load_prefs() { return load_prefs_from(prefs_path()); }

nlohmann::json load_prefs_from(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return nlohmann::json::object();
  std::ostringstream text;
  text << in.rdbuf();
  auto parsed = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  // With exceptions off, a syntax error yields a discarded value, which is not an object and so
  // ends up as the empty one.
  return parsed.is_object() ? parsed : nlohmann::json::object();
}

// Invalid UTF-8 in a string is written as the replacement character; the default error handler of
// dump would throw.
std::string prefs_text(const nlohmann::json& prefs) {
  // nlohmann's objects keep their members in a std::map, so the dump is in key order.
  return prefs.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::string> save_prefs(const nlohmann::json& prefs) {
  return save_prefs_to(prefs_path(), prefs);
}

std::optional<std::string> save_prefs_to(const std::filesystem::path& file,
                                         const nlohmann::json& prefs) {
  std::error_code ec;
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return os_error_text(ec.value());
  auto tmp = file;
  // The process id keeps two running instances off each other's temporary file. Staying in the
  // same folder keeps it on the same file system, which rename requires.
  tmp += fmt::format(".tmp-{}", ::getpid());
  if (int error = write_durably(tmp, prefs_text(prefs))) {
    ::unlink(tmp.c_str());
    return os_error_text(error);
  }
  if (::rename(tmp.c_str(), file.c_str()) != 0) {
    // Saved first, because the unlink that follows may change errno.
    int error = errno;
    ::unlink(tmp.c_str());
    return os_error_text(error);
  }
  return std::nullopt;
}

RemoteAccess read_remote_access(const nlohmann::json& prefs) {
  RemoteAccess out;
  if (prefs.is_object()) {
    auto it = prefs.find("remote_access");
    if (it != prefs.end() && it->is_boolean()) out.enabled = it->get<bool>();
  }
  auto port = unsigned_member(prefs, "remote_port");
  // The range is tested on the 64-bit value, before narrowing: 74323 cast to 16 bits would pass as
  // 8787.
  if (port && *port >= kLowestRemotePort && *port <= 65535) {
    out.port = static_cast<std::uint16_t>(*port);
  }
  return out;
}

std::optional<std::string> remote_port_refusal(const nlohmann::json& prefs) {
  auto port = unsigned_member(prefs, "remote_port");
  if (!port || *port >= kLowestRemotePort) return std::nullopt;
  return fmt::format("remote_port {} in prefs.json is refused (ports below {} are not used); "
                     "using {}", *port, kLowestRemotePort, kDefaultRemotePort);
}

bool is_icloud_mode(const nlohmann::json& prefs) {
  if (!prefs.is_object()) return false;
  auto mode = prefs.find("sync_mode");
  if (mode != prefs.end() && mode->is_string()) {
    const auto& text = mode->get_ref<const std::string&>();
    if (text == "icloud") return true;
    if (text == "local" || text == "custom") return false;
  }
  auto legacy = prefs.find("icloud_sync");
  return legacy != prefs.end() && legacy->is_boolean() && legacy->get<bool>();
}

std::filesystem::path data_folder_path(bool icloud, const std::string& home, bool current) {
  if (icloud) return platform::cloud_drive_dir(home) / "Tamsel";
  return platform::app_support_dir(home) / (current ? "Tamsel" : "Orvell Trade Desk");
}

}  // namespace tamsel::shell
