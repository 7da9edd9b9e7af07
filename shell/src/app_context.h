// The application context Tamsel hands its toolkit: identity and version, the window icon,
// and the embedded page's asset table. (The permission table is the toolkit's own,
// toolkit/permissions.h.)
#pragma once

#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "shell/src/assets/page_assets.h"
#include "shell/src/toolkit/application.h"

namespace tamsel::shell {

inline constexpr std::string_view kAppName = "Tamsel";
inline constexpr std::string_view kAppVersion = "1.0.13";
inline constexpr std::string_view kAppIdentifier = "com.tamsel";
inline constexpr int kIconSize = 32;

struct AppContext {
  toolkit::AppIdentity identity;
  std::unique_ptr<assets::PageAssets> assets;  // reads the linked-in blob in place
  std::vector<unsigned char> window_icon;      // kIconSize x kIconSize RGBA pixels
};

// The default window icon: the logo mark in teal (#3DD9B3) on a dark (#141414) square with
// transparent rounded corners; 32 x 32 RGBA, 4096 bytes.
std::vector<unsigned char> default_window_icon();

// Builds the context from the linked-in page blob. Throws std::runtime_error for a blob that
// cannot be read or that has no /index.html.
AppContext create_app_context(std::span<const unsigned char> page_blob);

// create_app_context on its own thread with an 8 MiB stack, waited for. When that thread
// cannot be started: the fatal error "unable to create thread with 8MiB stack". When building
// the context fails: one line on standard error and exit status 101.
AppContext build_app_context(std::span<const unsigned char> page_blob);

}  // namespace tamsel::shell
