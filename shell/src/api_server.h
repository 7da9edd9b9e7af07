// The program's one piece of shared state, made once at start-up and never replaced.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "shell/src/child_slot.h"

namespace tamsel::shell {

struct ApiServer {
  std::string api_key;            // handed to the sidecar; "" on a first run
  std::filesystem::path data_dir; // the sidecar's ORVELL_DATA_DIR
  ChildSlot sidecar_child;        // empty in development mode
  ChildSlot bonjour_child;        // the network advert, when remote access started one
  std::uint16_t api_port = 0;     // where the sidecar serves
  std::string notice;             // what start-up could not do as set ("" for nothing), shown
                                  // in the main window
};

}  // namespace tamsel::shell
