#include "shell/src/init_script.h"

#include "shell/src/toolkit/host_bridge.h"

namespace tamsel::shell {

std::string globals_script(std::uint16_t port, const std::string& api_key,
                           std::optional<bool> first_run) {
  std::string out = "window.__ORVELL_API_PORT__ = " + std::to_string(port) +
                    "; window.__ORVELL_API_KEY__ = " + toolkit::json_string(api_key) + ";";
  if (first_run) out += std::string(" window.__ORVELL_FIRST_RUN__ = ") +
                        (*first_run ? "true" : "false") + ";";
  return out;
}

}  // namespace tamsel::shell
