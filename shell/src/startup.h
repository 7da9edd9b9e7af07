// The whole start-up of the desktop program.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <system_error>

namespace tamsel::shell {

// In order: the fatal-error hook; port and host; the API key; the network advert (remote
// access on); the data folder and, for a cloud-drive folder, the download gate; the sidecar;
// the application context; then the window loop, which never returns: the process ends
// through the quit path (status 0), a fatal error (101), or a cloud-drive time-out (1).
// `page_blob` is the linked-in asset table of the page.
[[noreturn]] void run_app(std::span<const unsigned char> page_blob);

// "orvell-api cannot start: Port <port> on <host> is already in use; ..." (the sidecar's own
// words for it) when another program holds host:port at this moment; nullopt otherwise.
// Asked before the sidecar is started: a sidecar on a taken port would end at once.
std::optional<std::string> port_taken_message(const std::string& host, std::uint16_t port);

// The fatal path for a taken port: "PANIC: <message>" to tamsel.log, then the fatal error.
[[noreturn]] void fail_port_in_use(const std::string& message);

// Logs "PANIC: failed to start orvell-api sidecar: <error>" to tamsel.log, then ends the
// program with that fatal error (which the hook logs once more).
[[noreturn]] void fail_sidecar_start(const std::system_error& error);

}  // namespace tamsel::shell
