// compute_roll and suggest_roll_targets: a short option's roll modelled to a given strike and
// expiration, or searched for in the live option chains. Registered in the tool table of
// orvell_tools.cpp.
#include "sidecar/Team/orvell_tools_kit.h"

#include "common/pyfmt.h"
#include "sidecar/Team/iso_day.h"
#include "sidecar/Team/tradier_client.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>

namespace tamsel::orvell_tools {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Expects a short option, which the callers check. Prices are per share and totals cover the
// position. Rolling 2 puts from strike 60 with mid 0.80 to strike 57 for 1.50 costs 160 to buy
// back and brings in 300: net 140, breakeven 55.50, max loss 11100.
ordered_json roll_of(const Loaded& pos, double new_strike, const std::string& new_exp,
                     std::optional<double> credit) {
  const auto& t = pos.row;
  const auto& rec = pos.record;
  double q = abs_quantity(t);
  std::optional<double> buyback;
  // Without a current mid the buyback cost stays null, and the net figures are left out further
  // down.
  if (t.current_mid) buyback = r(*t.current_mid * q * 100, 2);
  double strike = strike_of(t);

  ordered_json current = {{"strike", strike},
                          {"expiration", rec["expiration"]},
                          {"open_price", rec["open_price"]},
                          {"current_mid", rec["current_mid"]},
                          {"notional", r(q * strike * 100, 2)},
                          {"breakeven", rec.value("breakeven", ordered_json(nullptr))},
                          {"max_loss", rec.value("max_loss", ordered_json(nullptr))},
                          {"buyback_cost", opt(buyback)}};
  ordered_json rolled = {{"strike", new_strike},
                         {"expiration", new_exp},
                         {"notional", r(q * new_strike * 100, 2)},
                         {"delta_strike", r(new_strike - strike, 4)}};
  // Only the first ten characters are parsed, so an expiration stored with a time after the day
  // still works.
  auto from = t.pos.expiration_date ? ledger::parse_iso_day(t.pos.expiration_date->substr(0, 10))
                                    : std::nullopt;
  auto to = ledger::parse_iso_day(new_exp);
  // Left out when either day cannot be parsed; a roll to an earlier day gives a negative number.
  if (from && to) rolled["delta_dte"] = (*to - *from).count();

  ordered_json out = {{"position_id", t.pos.id}, {"current", current}};
  if (credit) {
    double total = r(*credit * q * 100, 2);
    rolled["estimated_credit_per_contract"] = *credit;
    rolled["estimated_credit_total"] = total;
    // A type other than C, even a missing one, is computed as a put.
    if (upper_type(t) == "C") {
      rolled["breakeven"] = r(new_strike + *credit, 4);
      rolled["max_loss"] = "uncapped";
    } else {
      rolled["breakeven"] = r(new_strike - *credit, 4);
      rolled["max_loss"] = r((new_strike - *credit) * q * 100, 2);
    }
    // This stores a copy, so each field of the rolled state must be set before it.
    out["rolled"] = rolled;
    if (buyback) {
      double net = r(total - *buyback, 2);
      out["net_credit_total"] = net;
      // The value is in dollars per share, like the credit: 140 / 2 / 100 = 0.70. A quantity of 0
      // gives null in place of a division by zero.
      out["net_credit_per_contract"] = q != 0 ? ordered_json(r(net / q / 100, 4)) : nullptr;
    }
    return out;
  }
  out["rolled"] = rolled;
  return out;
}

// The Tradier client when Tradier is connected and the client can be built; else none.
std::unique_ptr<tradier::TradierClient> tradier_client() {
  try {
    if (!tradier::TradierClient::available()) return nullptr;
    // The client is neither copyable nor movable: built in place from the factory's value.
    return std::unique_ptr<tradier::TradierClient>(
        new tradier::TradierClient(tradier::TradierClient::from_env()));
  } catch (const std::exception&) {
    return nullptr;
  }
}

// An empty list gives none.
std::optional<double> nearest_strike(const std::vector<double>& strikes, double wanted) {
  std::optional<double> best;
  for (double s : strikes) {
    if (!best || std::fabs(s - wanted) < std::fabs(*best - wanted)) best = s;
  }
  return best;  // strikes ascend, so a tie keeps the lower one
}

// The net is kept beside the record as a plain number for the ranking; it is none when the
// position has no current mid to buy back at.
struct Candidate {
  ordered_json record;
  std::optional<double> net;
};

// The contracts must come from usable_contracts: strike and bid are dereferenced here without a
// test, and both strike searches rely on the ascending order.
void add_candidates(const Loaded& pos, int dte, const std::string& expiration,
                    const std::vector<json>& contracts, std::vector<Candidate>& out) {
  const auto& t = pos.row;
  double current = strike_of(t);
  std::vector<double> strikes;
  for (const auto& c : contracts) strikes.push_back(*num(c, "strike"));
  // A set, so that a target which falls on the current strike gives one candidate and not two. The
  // current strike is always tried, as a roll in time only.
  std::set<double> targets = {current};
  if (upper_type(t) == "P") {
    // Puts look about 5 percent lower: from 60 the aim is 57, and with 55, 57.5 and 60 listed the
    // target is 57.5.
    if (auto s = nearest_strike(strikes, current * 0.95)) targets.insert(*s);
  } else {
    if (auto s = nearest_strike(strikes, current * 1.05)) targets.insert(*s);
    // For a call with a known cost basis, the lowest listed strike at or above it is tried as
    // well, so that assignment there would not sell the shares below their basis.
    if (t.pos.effective_cost_basis) {
      auto above = std::find_if(strikes.begin(), strikes.end(),
                                [&](double s) { return s >= *t.pos.effective_cost_basis; });
      if (above != strikes.end()) targets.insert(*above);
    }
  }
  for (double target : targets) {
    auto contract = std::find_if(contracts.begin(), contracts.end(), [&](const json& c) {
      // Strikes are doubles, hence the tolerance instead of an equality test.
      return std::fabs(*num(c, "strike") - target) < 1e-9;
    });
    // Happens for the current strike when this expiration does not list it; the other targets were
    // taken from the list.
    if (contract == contracts.end()) continue;
    auto bid = num(*contract, "bid");
    auto ask = num(*contract, "ask");
    // The bid is certain to be there; without an ask the last trade stands in for the midpoint.
    std::optional<double> mid = ask ? std::optional((*bid + *ask) / 2) : num(*contract, "last");
    // Drops contracts with no price or one under 5 cents a share.
    if (!mid || *mid < 0.05) continue;
    auto roll = roll_of(pos, target, expiration, *mid);
    auto net = num(roll, "net_credit_total");
    // The 5 dollars are for the whole position, not per contract. A roll to another strike that
    // costs more is dropped, while one at the current strike stays whatever it costs, as does one
    // whose net is unknown.
    if (net && *net < -5.00 && target != current) continue;
    std::optional<double> delta;
    // The key must be tested first, since reading an absent key of a const JSON object is
    // undefined. Greeks that are null simply give no delta.
    if (contract->contains("greeks")) delta = num((*contract)["greeks"], "delta");
    ordered_json record = {
        {"position_id", t.pos.id},
        {"expiration", expiration},
        {"strike", target},
        {"dte", dte},
        {"delta", opt_round(delta, 4)},
        {"mid", r(*mid, 4)},
        {"net_credit_total", roll.value("net_credit_total", ordered_json())},
        {"net_credit_per_contract", roll.value("net_credit_per_contract", ordered_json())},
        {"label", fmt::format("${} exp {} ({} DTE)", pyfmt::float_repr(target), expiration, dte)}};
    out.push_back({std::move(record), net});
  }
}

// The contracts of the position's type with a strike and a bid, by strike.
std::vector<json> usable_contracts(const std::vector<json>& chain, const std::string& type) {
  std::vector<json> out;
  for (const auto& c : chain) {
    if (!c.is_object() || !c.contains("option_type") || c["option_type"] != type) continue;
    // A bid of 0 is still a number and passes; the price floor in add_candidates decides about it
    // later.
    if (num(c, "strike") && num(c, "bid")) out.push_back(c);
  }
  std::stable_sort(out.begin(), out.end(), [](const json& a, const json& b) {
    return *num(a, "strike") < *num(b, "strike");
  });
  return out;
}

// The checks on the position come first, so a request that cannot be answered is refused before
// Tradier is asked for expirations or chains.
ordered_json suggest_roll_targets(Ctx& ctx, std::int64_t id) {
  auto loaded = load(ctx, id);
  if (auto* e = std::get_if<ordered_json>(&loaded)) return *e;
  const auto& pos = std::get<Loaded>(loaded);
  if (!row_is_option(pos.row))
    return error("suggest_roll_targets only applies to option positions");
  if (!row_is_short(pos.row)) return error("suggest_roll_targets only models short-option rolls");
  auto client = tradier_client();
  if (!client) return error("option chain data requires Tradier credentials");

  std::string underlying = underlying_of(pos.row);
  std::vector<std::pair<int, std::string>> expirations;
  try {
    expirations = client->get_expirations_in_range(underlying, 21, 45);
  } catch (const std::exception& e) {
    return error(fmt::format("could not fetch expirations for {}: {}", underlying, e.what()));
  }
  if (expirations.empty()) {
    return {{"candidates", ordered_json::array()},
            {"message", fmt::format("No expirations found in 21\xE2\x80\x93"
                                    "45 DTE range for {}",
                                    underlying)}};
  }
  // Keeps the first two returned, which limits the work to two chain requests.
  if (expirations.size() > 2) expirations.resize(2);
  // The chain names its types in words, while the position stores a letter.
  std::string type = upper_type(pos.row) == "P" ? "put" : "call";
  std::vector<Candidate> found;
  for (const auto& [dte, expiration] : expirations) {
    std::vector<json> chain;
    try {
      chain = client->get_option_chain(underlying, expiration, true);
    } catch (const std::exception&) {
      // One failed chain only loses its expiration. If both fail, the answer is the message about
      // no candidates, not an error record.
      continue;
    }
    auto contracts = usable_contracts(chain, type);
    if (!contracts.empty()) add_candidates(pos, dte, expiration, contracts, found);
  }
  if (found.empty()) {
    return {{"position_id", id},
            {"symbol", pos.row.pos.symbol},
            {"candidates", ordered_json::array()},
            {"message",
             "No qualifying roll candidates found in the 21\xE2\x80\x93"
             "45 DTE range"}};
  }
  // Highest net first, those without a net last. The sort is stable, so equals keep the order they
  // were found in: by expiration, then by rising strike. Without a current mid no candidate has a
  // net, and that order is the whole ranking.
  std::stable_sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
    if (a.net && b.net) return *a.net > *b.net;
    return a.net.has_value() && !b.net.has_value();
  });
  ordered_json candidates = ordered_json::array();
  // Two expirations with at most three targets each give at most 6, so the cap takes effect only
  // if one of those numbers grows.
  for (std::size_t i = 0; i < found.size() && i < 6; ++i) candidates.push_back(found[i].record);
  return {{"position_id", id},
          {"symbol", pos.row.pos.symbol},
          {"option_type", pos.record["option_type"]},
          {"current_strike", pos.record["strike"]},
          {"current_mid", pos.record["current_mid"]},
          {"candidates", candidates}};
}

}  // namespace

ToolDefinition compute_roll_schema() {
  return {
      "compute_roll",
      "Models rolling a short option to a new strike and/or expiration: the current state, the "
      "rolled state and the net credit or debit. Pass a target premium as estimated_credit "
      "(dollars per share, not total); without it no P&L impact is given.",
      schema(
          std::string("{") + kPositionIdProperty +
              R"(,"new_strike":{"type":"number","description":"Strike to roll to"},)"
              R"("new_exp":{"type":"string","description":"Expiration to roll to, YYYY-MM-DD"},)"
              R"("estimated_credit":{"type":"number","description":"Premium of the new option in dollars per share - not total"}})",
          R"(["position_id","new_strike","new_exp"])")};
}

ordered_json run_compute_roll(Ctx& ctx, const json& in) {
  auto id = position_id(in);
  double new_strike = to_number(required(in, "new_strike"), "new_strike");
  std::string new_exp = to_text(required(in, "new_exp"));
  auto credit = optional_number(in, "estimated_credit");
  // The day is checked before the position is loaded, so a bad date is reported even when the id
  // is wrong too. The new strike and the credit are only coerced, not held to a range.
  if (!is_iso_date(new_exp)) {
    return error(fmt::format("new_exp must be YYYY-MM-DD, got '{}'", new_exp));
  }
  auto loaded = load(ctx, id);
  if (auto* e = std::get_if<ordered_json>(&loaded)) return *e;
  const auto& pos = std::get<Loaded>(loaded);
  if (!row_is_option(pos.row)) return error("compute_roll only applies to option positions");
  if (!row_is_short(pos.row)) return error("compute_roll only models short-option rolls");
  return roll_of(pos, new_strike, new_exp, credit);
}

ToolDefinition suggest_roll_targets_schema() {
  return {"suggest_roll_targets",
          "Up to 6 roll candidates for a short option in the 21-45 DTE window from live option "
          "chains, ranked by net credit, each with strike, expiration, DTE, delta, mid and net "
          "credit. Needs Tradier.",
          position_id_schema()};
}

ordered_json run_suggest_roll_targets(Ctx& ctx, const json& in) {
  return suggest_roll_targets(ctx, position_id(in));
}

// Makes a Ctx of its own for callers that have only the thresholds, so nothing read here is shared
// with other calls.
ordered_json _suggest_roll_targets(std::int64_t position_id, const zilo::Thresholds& thresholds) {
  Ctx ctx(thresholds);
  return suggest_roll_targets(ctx, position_id);
}

}  // namespace tamsel::orvell_tools
