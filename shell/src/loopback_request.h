// The two raw requests the desktop program sends the sidecar on loopback, without a key
// header: the sidecar accepts them only because they come from 127.0.0.1.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

namespace tamsel::shell {

// 67 bytes: ends the sidecar after it has checkpointed its database.
inline constexpr std::string_view kShutdownRequest =
    "POST /api/shutdown HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n";
// 69 bytes: checkpoints the database's write-ahead log before the files are copied.
inline constexpr std::string_view kCheckpointRequest =
    "POST /api/checkpoint HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n";

inline constexpr std::chrono::milliseconds kLoopbackTimeout{300};

// Connects to 127.0.0.1:port (waiting at most 300 ms), writes `request` with a 300 ms write
// time-out and closes at once; no answer is read. Every failure ends the attempt silently.
void post_loopback_request(std::uint16_t port, std::string_view request);

}  // namespace tamsel::shell
