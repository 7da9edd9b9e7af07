// The one-time reconstruction of wheels completed before the desk was installed: from the
// receive/deliver history since 2025-01-01, each put assignment is paired with the next call
// exercise of the same underlying and stored as a completed cycle with its premium and return.
// The sync's cycle-history bootstrap runs it once per TastyTrade account.
#pragma once

#include <string>
#include <vector>

#include "sidecar/Team/broker_client.h"

namespace tamsel::lifecycle {
struct LifecycleEvent;
}

namespace tamsel::backfill_cycles {

struct BackfillResult {
  int created = 0;
  int skipped = 0;
  std::vector<std::string> details;  // one text per evaluated pair, in pairing order
};

// Fetches and pairs the account's history, stores every pair not stored yet (stored: a
// completed cycle of the account and underlying that ended on the exercise day, so also the
// cycle the lifecycle completed for it) as a completed cycle, prints its progress to
// standard output and writes one Backfill agent event. All cycles of a run are committed
// together, so a run cut short stores none of them and a repeated run reports each stored pair
// as already existing. Broker and database errors reach the caller.
BackfillResult run_backfill(broker_client::BrokerClient& client, const std::string& account_number);

struct CyclePair {
  const lifecycle::LifecycleEvent* assignment;
  const lifecycle::LifecycleEvent* exercise;
};

// Per underlying (in order of first appearance), its put assignments and call exercises
// sorted by date (stable): an assignment waits for the next exercise (a later assignment
// replaces an unpaired one), an exercise without a waiting assignment is dropped, and an
// assignment still waiting at the end (a running wheel) gives no pair. The pairs point into
// `events`.
std::vector<CyclePair> _pair_cycles(const std::vector<lifecycle::LifecycleEvent>& events);

// The put and covered-call premium of the underlying's trades in this account executed from
// `from` to `to` (ISO dates, both included): fill price x quantity x 100 of the sells to open
// net of the buys to close, rounded to cents. A long option's profit is no premium.
double _premium_for_underlying_between(const std::string& account_number,
                                       const std::string& underlying, const std::string& from,
                                       const std::string& to);

}  // namespace tamsel::backfill_cycles
