// Opening a URL or a folder with the desktop's own handler (browser, mail program, file
// manager).
#pragma once

#include <string>
#include <vector>

namespace tamsel::shell::platform {

// macOS: open <target>; Linux: xdg-open <target>. The program is found through PATH.
std::vector<std::string> open_argv(const std::string& target);

// Starts the command above without waiting for it; every failure is ignored.
void open_target(const std::string& target);

}  // namespace tamsel::shell::platform
