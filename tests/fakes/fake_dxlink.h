// A stand-in DXLink feed: a WebSocket server on 127.0.0.1 (plain ws, or wss with a test
// certificate) that speaks the dxLink protocol as the real feed does: SETUP answered with its
// own SETUP and AUTH_STATE UNAUTHORIZED; AUTH with the right token answered AUTHORIZED (a
// wrong one with ERROR and UNAUTHORIZED); CHANNEL_REQUEST answered CHANNEL_OPENED on the
// client's channel; FEED_SETUP answered FEED_CONFIG with the fields the client accepted; each
// FEED_SUBSCRIPTION answered in the compact format by one FEED_DATA per event type, carrying
// every scripted event of that type among the added (type, symbol) pairs.
//
//   FakeDxLink feed;                                  // plain ws
//   feed.add_event({{"eventType", "Greeks"}, {"eventSymbol", ".KO250620P50"},
//                   {"delta", -0.31}, {"price", 0.62}});
//   tasty.set_quote_token(feed.url(), FakeDxLink::kToken);
//
// Scripting and the log are thread-safe and may change while clients are connected.
#pragma once

#include "common/json_instances.h"
#include "tests/fakes/test_ca.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tamsel::test {

class FakeDxLink {
 public:
  static constexpr const char* kToken = "fake-dxlink-token";

  // From which message on the feed stops answering (it keeps reading and logging): setup
  // answers nothing at all, channel_request authorizes but opens no channel, subscription
  // configures the feed but sends no data.
  enum class SilentFrom { never, setup, channel_request, subscription };

  // Plain ws://127.0.0.1:<port>/realtime.
  FakeDxLink();
  // wss://127.0.0.1:<port>/realtime with this certificate.
  explicit FakeDxLink(const TlsIdentity& identity);
  ~FakeDxLink();
  FakeDxLink(const FakeDxLink&) = delete;
  FakeDxLink& operator=(const FakeDxLink&) = delete;

  std::string url() const;
  int port() const;

  // An event in the full form (eventType, eventSymbol and its fields). Compact data gives
  // each accepted field the event's value, null where the event has none; a value may be
  // the text "NaN" as the feed sends it.
  void add_event(nlohmann::ordered_json event);
  // The next `count` connections are cut right after the WebSocket upgrade.
  void drop_connections(int count);
  void set_silent_from(SilentFrom step);
  // Sends a KEEPALIVE before AUTH_STATE and expects it answered.
  void send_keepalive_first(bool on);
  // Texts sent as they are after each FEED_DATA (broken or foreign messages).
  void add_raw_after_data(std::string text);

  // Every message received (parsed; a text that is no JSON is kept as a string), over all
  // connections, in arrival order.
  std::vector<nlohmann::json> received() const;
  // Those of one type.
  std::vector<nlohmann::json> received(const std::string& type) const;
  int connections() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tamsel::test
