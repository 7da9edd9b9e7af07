// The globals each window's page finds before any of its own scripts run: the sidecar's
// port and the API key, and in the main window whether this is a first run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tamsel::shell {

// "window.__ORVELL_API_PORT__ = <port>; window.__ORVELL_API_KEY__ = <key>;" followed, when
// `first_run` is given (the main window), by " window.__ORVELL_FIRST_RUN__ = <true|false>;".
// The key is written as a JSON string literal, escaped whatever it holds ("" for no key).
std::string globals_script(std::uint16_t port, const std::string& api_key,
                           std::optional<bool> first_run);

// A script that shows `text` in a small bar at the foot of the page, as plain text, until it
// is clicked; "" for an empty text. The bar is the shell's own and sits outside the page's
// root element.
std::string notice_script(const std::string& text);

// The main window's title: "Tamsel", followed by " — " and the notice when there is one.
std::string main_window_title(const std::string& notice);

}  // namespace tamsel::shell
