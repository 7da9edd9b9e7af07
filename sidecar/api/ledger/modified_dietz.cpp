/*
 * Sums the contributions, fills in the rounded totals, then divides the organic gain by the
 * time-weighted capital. The totals are set before either early return, so they are there even
 * when no percentage is.
 */
#include "sidecar/api/ledger/modified_dietz.h"

#include "sidecar/Team/iso_day.h"
#include "common/pyfmt.h"

#include <date/date.h>

#include <algorithm>
#include <cmath>
#include <sstream>

namespace tamsel::api {

namespace {

using pyfmt::round2;

}  // namespace

TrueReturn _modified_dietz(double starting_nlv, double ending_nlv,
                           const std::vector<Contribution>& contributions,
                           const std::string& start, const std::string& end) {
  TrueReturn out;
  double net = 0;
  for (const auto& c : contributions) net += c.amount;
  out.starting_nlv = round2(starting_nlv);
  out.ending_nlv = round2(ending_nlv);
  out.net_contributions = round2(net);
  out.organic_pnl = round2(ending_nlv - starting_nlv - net);

  auto first = ledger::parse_iso_day(start), last = ledger::parse_iso_day(end);
  double period = first && last ? static_cast<double>((*last - *first).count()) : 0.0;
  if (period <= 0) {
    out.method = "single_day_period";
    return out;
  }
  double weighted = starting_nlv;
  for (const auto& c : contributions) {
    auto day = ledger::parse_iso_day(c.date);
    if (!day) continue;
    auto clamped = std::clamp(*day, *first, *last);
    // A deposit of 1000 made 4 days into a 10-day period has 6 days left and adds 600; one dated
    // on the last day adds 0.
    weighted += c.amount * static_cast<double>((*last - clamped).count()) / period;
  }
  out.weighted_capital = round2(weighted);
  out.method = starting_nlv == 0 && weighted > 0 ? "incomplete_starting_nlv" : "modified_dietz";
  // Capital near zero replaces the method chosen above and leaves the percentage empty, which
  // avoids dividing by almost nothing.
  if (std::fabs(weighted) < 0.000001) {
    out.method = "insufficient_capital";
    return out;
  }
  out.organic_return_pct = round2((ending_nlv - starting_nlv - net) / weighted * 100);
  return out;
}

}  // namespace tamsel::api
