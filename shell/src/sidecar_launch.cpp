/*
 * Locates the sidecar and describes how to start it, without starting anything: find_sidecar gives
 * the path, and sidecar_spawn_request turns a path into the request that platform::spawn takes.
 */
#include "shell/src/sidecar_launch.h"

#include <cstdlib>

#include "shell/src/platform/folders.h"

namespace tamsel::shell {

namespace {

bool is_file(const std::filesystem::path& p) {
  std::error_code ec;
  // The error_code overload does not throw on a path that cannot be examined; it counts as no
  // file.
  return !p.empty() && std::filesystem::is_regular_file(p, ec);
}

}  // namespace

std::optional<std::filesystem::path> find_sidecar(
    const std::optional<std::filesystem::path>& executable,
    const std::filesystem::path& build_tree_sidecar) {
  if (const char* override_path = std::getenv("TAMSEL_SIDECAR")) {
    if (is_file(override_path)) return std::filesystem::path(override_path);
    // The search ends here, so a mistyped override shows up as a missing sidecar instead of
    // silently starting another one.
    return std::nullopt;
  }
  if (executable) {
    auto packaged = platform::packaged_sidecar_path(*executable);
    if (is_file(packaged)) return packaged;
  }
  if (is_file(build_tree_sidecar)) return build_tree_sidecar;
  return std::nullopt;
}

platform::SpawnRequest sidecar_spawn_request(const std::filesystem::path& program,
                                             std::uint16_t port, const std::string& host,
                                             const std::string& api_key,
                                             const std::filesystem::path& data_dir,
                                             const std::filesystem::path& log_dir) {
  platform::SpawnRequest req;
  req.argv = {program.string(), "--port", std::to_string(port), "--host", host};
  // Passed in the environment, the key stays out of the argument list that process listings show.
  if (!api_key.empty()) req.env["API_KEY"] = api_key;
  req.env["ORVELL_DATA_DIR"] = data_dir.string();
  req.env["ORVELL_LOG_DIR"] = log_dir.string();
  return req;
}

}  // namespace tamsel::shell
