// simulate_underlying_move: what a move of the underlying (a percent, a target price or the
// IV-implied earnings move) does to every open position of that symbol. Registered in the tool
// table of orvell_tools.cpp.
#include "sidecar/Team/orvell_tools_kit.h"

#include "common/clock.h"
#include "sidecar/Team/iso_day.h"
#include "sidecar/Team/tradier_client.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace tamsel::orvell_tools {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// "?" without a strike or price; "ATM" within 1% of the strike; else ITM or OTM by type.
std::string classify_status(const std::optional<std::string>& type, std::optional<double> strike,
                            std::optional<double> price) {
  // A strike of 0 is treated like a missing one. Without this test the 1% band below would have no
  // width.
  if (!strike || *strike == 0 || !price) return "?";
  // The band is tested before the type, so a contract of unknown type can still be "ATM". With a
  // strike of 50 the band reaches 0.50 to each side: 50.40 is "ATM", while 50.60 is "ITM" for a
  // call and "OTM" for a put.
  if (std::fabs(*price - *strike) <= *strike * 0.01) return "ATM";
  if (type == "P") return *price < *strike ? "ITM" : "OTM";
  if (type == "C") return *price > *strike ? "ITM" : "OTM";
  return "?";
}

// (bid + ask) / 2, or the last price when a side is missing.
std::optional<double> option_mid(const json& contract) {
  auto bid = num(contract, "bid");
  auto ask = num(contract, "ask");
  // The test is for presence, not size. A bid of 1.20 and an ask of 1.30 give 1.25.
  if (bid && ask) return (*bid + *ask) / 2;
  return num(contract, "last");
}

// The IV-implied move of the front expiration's at-the-money straddle, or none.
std::optional<ordered_json> iv_implied_move(const std::string& symbol, double price) {
  // A standard exception from the client or from reading its data ends as "no value", which
  // earnings_move turns into an error record for the chat.
  try {
    // The price divides the straddle further down, so zero and negative prices stop here.
    if (!tradier::TradierClient::available() || price <= 0) return std::nullopt;
    auto client = tradier::TradierClient::from_env();
    std::string today = clock::today_local_iso();
    std::optional<std::string> front;
    for (const auto& e : client.get_expirations(symbol)) {
      // ISO dates sort as text, so a plain string comparison works. An expiration falling today
      // still qualifies, and the first match in the order the client returns them is taken.
      if (e >= today) {
        front = e;
        break;
      }
    }
    if (!front) return std::nullopt;
    auto chain = client.get_option_chain(symbol, *front, false);
    std::optional<double> atm;
    for (const auto& c : chain) {
      auto strike = num(c, "strike");
      if (!strike) continue;
      double gap = std::fabs(*strike - price);
      // Keeps the strike nearest to the price, and on a tie the lower one, whatever the order of
      // the chain. At a price of 102.50 with strikes 100 and 105, both gaps are 2.50 and 100 is
      // chosen.
      if (!atm || gap < std::fabs(*atm - price) ||
          (gap == std::fabs(*atm - price) && *strike < *atm)) {
        atm = strike;
      }
    }
    if (!atm) return std::nullopt;
    std::optional<double> call_mid, put_mid;
    for (const auto& c : chain) {
      // Exact comparison of doubles holds here because atm was read from this same chain by the
      // same call. A contract without a strike compares unequal and is skipped.
      if (num(c, "strike") != atm || !c.contains("option_type")) continue;
      std::string type = c["option_type"].is_string() ? c["option_type"].get<std::string>() : "";
      // The first contract of each type that yields a mid is kept. One without quotes leaves the
      // slot empty, so a later contract at the same strike can still fill it.
      if (type == "call" && !call_mid) call_mid = option_mid(c);
      if (type == "put" && !put_mid) put_mid = option_mid(c);
    }
    // A straddle needs both legs; one mid alone would understate the move.
    if (!call_mid || !put_mid) return std::nullopt;
    double straddle = *call_mid + *put_mid;
    // The straddle's cost as a percent of the price is the implied move, without a direction. A
    // call at 3.10 and a put at 2.90 on a price of 120 give 6.00 / 120 = 5%.
    return ordered_json{{"pct", r(straddle / price * 100, 2)},
                        {"expiration", *front},
                        {"atm_strike", r(*atm, 4)},
                        {"call_mid", r(*call_mid, 4)},
                        {"put_mid", r(*put_mid, 4)},
                        {"straddle_cost", r(straddle, 4)}};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// One scenario request. simulate_underlying_move demands that exactly one of the three scenario
// fields is set.
struct MoveInputs {
  std::string symbol;
  std::optional<double> pct_change = std::nullopt, target_price = std::nullopt;
  bool use_earnings_move = false;
};

// Builds the option part of one position's record, comparing the underlying at current with the
// underlying at target. The quantity is taken without its sign, so the side of the trade enters
// only through row_is_short in the P&L estimate. Missing inputs come out as null fields rather
// than as an error.
ordered_json option_impact(const ToolRow& t, double current, double target) {
  double q = abs_quantity(t);
  auto type = upper_type(t);
  double strike = strike_of(t);
  double open = t.pos.open_price.value_or(0.0);
  ordered_json out;
  out["option_type"] = opt(type);
  out["strike"] = opt(t.pos.strike);
  out["expiration"] = opt(t.pos.expiration_date);
  out["dte"] = opt(t.dte);
  out["open_price"] = opt(t.pos.open_price);
  out["current_mid"] = opt(t.current_mid);
  out["delta"] = opt(t.delta);
  std::string now_status = classify_status(type, t.pos.strike, current);
  std::string then_status = classify_status(type, t.pos.strike, target);
  out["current_status"] = now_status;
  out["projected_status"] = then_status;
  out["status_changed"] = now_status != then_status;
  // Only the passage into "ITM" counts, so a move from "ATM" to "ITM" is a crossing and a position
  // that is already "ITM" is not.
  out["crossed_to_itm"] = now_status != "ITM" && then_status == "ITM";
  // Signed distance from the current price: with the underlying at 200, a level of 190 gives -5. A
  // missing level or a price that is not positive gives null, which also avoids a division by
  // zero.
  auto pct_to = [&](std::optional<double> level) -> ordered_json {
    if (!level || current <= 0) return nullptr;
    return r((*level - current) / current * 100, 2);
  };
  out["distance_to_strike_pct"] = pct_to(strike);
  std::optional<double> breakeven;
  // The premium moves the breakeven away from the strike: a strike of 50 opened at 2 gives 48 for
  // a put and 52 for a call. A missing open price counts as 0 and leaves the breakeven at the
  // strike.
  if (type == "P") breakeven = r(strike - open, 4);
  if (type == "C") breakeven = r(strike + open, 4);
  out["breakeven"] = opt(breakeven);
  out["distance_to_breakeven_pct"] = pct_to(breakeven);
  // Stays 0 for a type that is neither put nor call.
  double intrinsic = 0;
  if (type == "P") intrinsic = std::max(0.0, strike - target);
  if (type == "C") intrinsic = std::max(0.0, target - strike);
  out["intrinsic_at_target"] = r(intrinsic, 4);
  // Multiplies by 100 shares per contract: 3.00 of intrinsic value on 2 contracts is 600.
  out["intrinsic_total_at_target"] = r(intrinsic * q * 100, 2);
  if (t.current_mid && t.delta) {
    // Delta is applied as the option's own, and the side is handled on the next line. A put at
    // 2.00 with delta -0.40 and a fall of 5 goes to 4.00, which costs a short of one contract 200.
    // The floor at 0 keeps a large move from giving a negative price, so a short gains at most its
    // current mid.
    double projected = std::max(0.0, *t.current_mid + *t.delta * (target - current));
    double change = row_is_short(t) ? (*t.current_mid - projected) : (projected - *t.current_mid);
    out["projected_option_mid"] = r(projected, 4);
    out["estimated_pnl_change"] = r(change * q * 100, 2);
  } else {
    out["projected_option_mid"] = nullptr;
    out["estimated_pnl_change"] = nullptr;
  }
  // The comparison is strict, so a target exactly at the strike gives false. It uses the raw
  // strike, not the 1% band of classify_status.
  if (type == "P") {
    out["would_be_assigned_at_expiry"] = target < strike;
  } else if (type == "C") {
    out["would_be_assigned_at_expiry"] = target > strike;
  } else {
    out["would_be_assigned_at_expiry"] = nullptr;
  }
  return out;
}

// Compares two unrealized results for a position that is not an option. The starting price is the
// one stored on the row, not the live quote, and falls back to the open price, which makes the
// current result 0. For 100 shares opened at 40, stored at 45 and a target of 42, the results are
// 500 and 200, a change of -300.
ordered_json share_impact(const ToolRow& t, double target) {
  double shares = t.pos.quantity.value_or(0.0);
  double open = t.pos.open_price.value_or(0.0);
  double current = t.pos.current_price.value_or(open);
  double now_pnl = r((current - open) * shares, 2);
  double then_pnl = r((target - open) * shares, 2);
  return {{"shares", value_json(t.quantity)},
          {"open_price", opt(t.pos.open_price)},
          {"current_price", current},
          {"projected_price", r(target, 4)},
          {"current_unrealized", now_pnl},
          {"projected_unrealized", then_pnl},
          {"estimated_pnl_change", r(then_pnl - now_pnl, 2)}};
}

// The space after each run of hex escapes ends it. A hex digit placed directly behind one would be
// read as part of the escape.
const char* const kApproximationNote =
    "Projected option mids are first-order delta approximations (new mid \xE2\x89\x88 current "
    "mid + delta \xC3\x97 (target \xE2\x88\x92 current)). They ignore volatility crush, gamma "
    "convexity and time decay: read them as a directional estimate, not a quote.";

// The earnings scenario: the move and its record, or the error record.
std::variant<std::pair<double, ordered_json>, ordered_json> earnings_move(const std::string& symbol,
                                                                          double current) {
  std::string today = clock::today_local_iso();
  // The window includes both ends. If the date cannot be shifted it shrinks to today alone.
  std::string until = ledger::shift_iso_date(today, 45).value_or(today);
  auto conn = read_desk();
  // The soonest date in the window wins, through the ascending order and the limit of one row.
  auto row = conn.query_one(
      "SELECT earnings_date, time_of_day, confirmed FROM earnings_calendar WHERE symbol = ? "
      "AND earnings_date >= ? AND earnings_date <= ? ORDER BY earnings_date LIMIT 1",
      {symbol, today, until});
  if (!row) {
    return error(
        fmt::format("no upcoming earnings (within 45 days) found for {}; supply "
                    "pct_change or target_price instead",
                    symbol));
  }
  auto implied = iv_implied_move(symbol, current);
  if (!implied) {
    return error(
        fmt::format("could not compute IV-implied move for {} (Tradier unavailable or "
                    "no ATM straddle quotes)",
                    symbol));
  }
  // The implied move has no direction, so it is negated to model a fall: 5 becomes -5. The
  // modeled_side field below has to agree with this sign.
  double pct = -(*implied)["pct"].get<double>();
  ordered_json earnings = {{"earnings_date", value_json((*row)["earnings_date"])},
                           {"time_of_day", value_json((*row)["time_of_day"])},
                           {"confirmed", (*row)["confirmed"].int_or(0) != 0},
                           {"iv_implied_move", *implied},
                           {"modeled_side", "downside"}};
  return std::pair{pct, earnings};
}

ordered_json simulate_underlying_move(const MoveInputs& in) {
  // Counts which scenarios are present, not their values, so a pct_change of 0 is a valid request.
  int given = (in.pct_change ? 1 : 0) + (in.target_price ? 1 : 0) + (in.use_earnings_move ? 1 : 0);
  if (given == 0)
    return error("must provide one of pct_change, target_price, or use_earnings_move=true");
  if (given > 1) return error("provide only one of pct_change, target_price, or use_earnings_move");
  auto quote = current_quote(in.symbol);
  if (is_error(quote)) {
    return error(fmt::format("could not fetch current price for {}: {}", in.symbol,
                             quote["error"].get<std::string>()));
  }
  double current = quote["last"].get<double>();
  double pct = 0, target = 0;
  std::string scenario;
  ordered_json earnings = nullptr;
  if (in.use_earnings_move) {
    auto move = earnings_move(in.symbol, current);
    // The variant holds a bare record only when earnings_move failed, and that error goes to the
    // caller unchanged.
    if (auto* e = std::get_if<ordered_json>(&move)) return *e;
    auto& [p, record] = std::get<std::pair<double, ordered_json>>(move);
    pct = p;
    // A current price of 200 with -5 percent gives a target of 190.
    target = current * (1 + pct / 100);
    scenario = "earnings_implied";
    earnings = record;
  } else if (in.target_price) {
    target = *in.target_price;
    // The reverse of the other branches: a target of 180 from 200 is -10 percent. A quote of 0
    // reports 0 percent rather than dividing by it.
    pct = current != 0 ? (target - current) / current * 100 : 0;
    scenario = "target_price";
  } else {
    pct = *in.pct_change;
    target = current * (1 + pct / 100);
    scenario = "pct_change";
  }

  ordered_json positions = ordered_json::array();
  int crossing = 0;
  double intrinsic_total = 0, pnl_total = 0;
  // The query compares against the upper-cased column, so in.symbol must already be in upper case;
  // run_simulate_underlying_move sees to that through upper_symbol.
  for (const auto& t : query_positions(
           " AND upper(p.underlying_symbol) = ? ORDER BY p.expiration_date, p.strike, p.id",
           {in.symbol})) {
    ordered_json impact = {{"id", t.pos.id},
                           {"account", opt(t.account)},
                           {"instrument", t.pos.instrument_type},
                           {"direction", opt(t.pos.direction)},
                           {"quantity", value_json(t.quantity)}};
    // Merges the type-specific fields into the common ones. Share records have no crossing or
    // intrinsic fields, so they add nothing to those two totals below.
    impact.update(row_is_option(t) ? option_impact(t, current, target) : share_impact(t, target));
    if (impact.value("crossed_to_itm", false)) ++crossing;
    if (auto v = num(impact, "intrinsic_total_at_target")) intrinsic_total += *v;
    // An option without a mid or a delta has null here, so the total covers only the positions
    // that could be estimated. The sums use the rounded figures of the records and must be taken
    // before the record is moved into the list.
    if (auto v = num(impact, "estimated_pnl_change")) pnl_total += *v;
    positions.push_back(std::move(impact));
  }
  return {{"symbol", in.symbol},
          {"current_price", r(current, 4)},
          {"target_price", r(target, 4)},
          {"pct_change", r(pct, 2)},
          {"scenario_type", scenario},
          {"earnings", earnings},
          {"approximation_note", kApproximationNote},
          {"summary",
           {{"position_count", positions.size()},
            {"positions_crossing_to_itm", crossing},
            {"total_intrinsic_at_target", r(intrinsic_total, 2)},
            {"estimated_total_pnl_change", r(pnl_total, 2)}}},
          {"positions", positions}};
}

}  // namespace

ToolDefinition simulate_underlying_move_schema() {
  return {
      "simulate_underlying_move",
      "The impact of a hypothetical move of the underlying on every open position of that "
      "symbol. Give exactly one scenario: pct_change, target_price, or use_earnings_move=true "
      "(the IV-implied move of the front-month at-the-money straddle; earnings must be within "
      "30 days).",
      schema(
          R"({"symbol":{"type":"string","description":"Underlying ticker"},)"
          R"("pct_change":{"type":"number","description":"Signed move in percent, e.g. -20"},)"
          R"("target_price":{"type":"number","description":"Price of the underlying to model"},)"
          R"("use_earnings_move":{"type":"boolean","description":"Model the IV-implied earnings move"}})",
          R"(["symbol"])")};
}

// Turns the chat's arguments into MoveInputs. An absent number stays empty, which the count of
// scenarios depends on.
ordered_json run_simulate_underlying_move(Ctx&, const json& in) {
  return simulate_underlying_move({.symbol = upper_symbol(in),
                                   .pct_change = optional_number(in, "pct_change"),
                                   .target_price = optional_number(in, "target_price"),
                                   .use_earnings_move = to_bool(in, "use_earnings_move")});
}

}  // namespace tamsel::orvell_tools
