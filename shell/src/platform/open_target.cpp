/*
 * Hands a URL or folder to the platform's opener as one argv element, so blanks or shell
 * characters in it need no quoting.
 */
#include "shell/src/platform/open_target.h"

#include "shell/src/platform/process.h"

namespace tamsel::shell::platform {

std::vector<std::string> open_argv(const std::string& target) {
#ifdef __APPLE__
  return {"open", target};
#else
  return {"xdg-open", target};
#endif
}

void open_target(const std::string& target) {
  SpawnRequest req;
  req.argv = open_argv(target);
  req.search_path = true;
  spawn_detached(req);
}

}  // namespace tamsel::shell::platform
