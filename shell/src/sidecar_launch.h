// Finding and starting the sidecar orvell-api.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "shell/src/platform/process.h"

namespace tamsel::shell {

// The sidecar program. $TAMSEL_SIDECAR, when set, is the only candidate (for tests and
// unusual installs). Else the first that exists of: the packaged place beside the program's
// own file (Linux: <dir>/orvell-api/orvell-api) and `build_tree_sidecar`, the sidecar built
// with this program (empty: none). Nothing when the candidate or none of them exists.
std::optional<std::filesystem::path> find_sidecar(
    const std::optional<std::filesystem::path>& executable,
    const std::filesystem::path& build_tree_sidecar);

// `program --port <port> --host <host>` with our own environment plus API_KEY (only when
// `api_key` is not empty), ORVELL_DATA_DIR and ORVELL_LOG_DIR; standard streams inherited.
platform::SpawnRequest sidecar_spawn_request(const std::filesystem::path& program,
                                             std::uint16_t port, const std::string& host,
                                             const std::string& api_key,
                                             const std::filesystem::path& data_dir,
                                             const std::filesystem::path& log_dir);

}  // namespace tamsel::shell
