#include "sidecar/Team/orvell_tools.h"

#include "common/clock.h"
#include "common/pyfmt.h"
#include "common/text.h"
#include "sidecar/Team/iso_day.h"
#include "sidecar/Team/lifecycle.h"
#include "sidecar/Team/orvell_tools_kit.h"
#include "sidecar/Team/tradier_client.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <variant>

namespace tamsel::orvell_tools {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// ---- Tool 1 ----------------------------------------------------------------------------------

ordered_json get_position_details(Ctx& ctx, std::int64_t id) {
  auto loaded = load(ctx, id);
  if (auto* e = std::get_if<ordered_json>(&loaded)) return *e;
  return std::get<Loaded>(loaded).record;
}

// ---- Tool 2 ----------------------------------------------------------------------------------

ordered_json roll_of(const Loaded& pos, double new_strike, const std::string& new_exp,
                     std::optional<double> credit) {
  const auto& t = pos.row;
  const auto& rec = pos.record;
  double q = abs_quantity(t);
  std::optional<double> buyback;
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
  auto from = t.pos.expiration_date ? ledger::parse_iso_day(t.pos.expiration_date->substr(0, 10))
                                    : std::nullopt;
  auto to = ledger::parse_iso_day(new_exp);
  if (from && to) rolled["delta_dte"] = (*to - *from).count();

  ordered_json out = {{"position_id", t.pos.id}, {"current", current}};
  if (credit) {
    double total = r(*credit * q * 100, 2);
    rolled["estimated_credit_per_contract"] = *credit;
    rolled["estimated_credit_total"] = total;
    if (upper_type(t) == "C") {
      rolled["breakeven"] = r(new_strike + *credit, 4);
      rolled["max_loss"] = "uncapped";
    } else {
      rolled["breakeven"] = r(new_strike - *credit, 4);
      rolled["max_loss"] = r((new_strike - *credit) * q * 100, 2);
    }
    out["rolled"] = rolled;
    if (buyback) {
      double net = r(total - *buyback, 2);
      out["net_credit_total"] = net;
      out["net_credit_per_contract"] = q != 0 ? ordered_json(r(net / q / 100, 4)) : nullptr;
    }
    return out;
  }
  out["rolled"] = rolled;
  return out;
}

ordered_json compute_roll(Ctx& ctx, std::int64_t id, double new_strike, const std::string& new_exp,
                          std::optional<double> credit) {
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

// ---- Tool 4 ----------------------------------------------------------------------------------

ordered_json list_positions(Ctx& ctx, const ListFilters& f) {
  ordered_json positions = ordered_json::array();
  for (const auto& t : filtered_positions(f)) positions.push_back(tool_position(ctx, t));
  return {{"filters",
           {{"symbol", opt(f.symbol)},
            {"account", opt(f.account)},
            {"direction", opt(f.direction)},
            {"option_type", opt(f.option_type)},
            {"instrument", opt(f.instrument)},
            {"limit", std::clamp(f.limit, 1, 200)}}},
          {"count", positions.size()},
          {"positions", positions}};
}

// ---- Tool 5 ----------------------------------------------------------------------------------

// "?" without a strike or price; "ATM" within 1% of the strike; else ITM or OTM by type.
std::string classify_status(const std::optional<std::string>& type, std::optional<double> strike,
                            std::optional<double> price) {
  if (!strike || *strike == 0 || !price) return "?";
  if (std::fabs(*price - *strike) <= *strike * 0.01) return "ATM";
  if (type == "P") return *price < *strike ? "ITM" : "OTM";
  if (type == "C") return *price > *strike ? "ITM" : "OTM";
  return "?";
}

// (bid + ask) / 2, or the last price when a side is missing.
std::optional<double> option_mid(const json& contract) {
  auto bid = num(contract, "bid");
  auto ask = num(contract, "ask");
  if (bid && ask) return (*bid + *ask) / 2;
  return num(contract, "last");
}

// The IV-implied move of the front expiration's at-the-money straddle, or none.
std::optional<ordered_json> iv_implied_move(const std::string& symbol, double price) {
  try {
    if (!tradier::TradierClient::available() || price <= 0) return std::nullopt;
    auto client = tradier::TradierClient::from_env();
    std::string today = clock::today_local_iso();
    std::optional<std::string> front;
    for (const auto& e : client.get_expirations(symbol)) {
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
      if (!atm || gap < std::fabs(*atm - price) ||
          (gap == std::fabs(*atm - price) && *strike < *atm)) {
        atm = strike;
      }
    }
    if (!atm) return std::nullopt;
    std::optional<double> call_mid, put_mid;
    for (const auto& c : chain) {
      if (num(c, "strike") != atm || !c.contains("option_type")) continue;
      std::string type = c["option_type"].is_string() ? c["option_type"].get<std::string>() : "";
      if (type == "call" && !call_mid) call_mid = option_mid(c);
      if (type == "put" && !put_mid) put_mid = option_mid(c);
    }
    if (!call_mid || !put_mid) return std::nullopt;
    double straddle = *call_mid + *put_mid;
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

struct MoveInputs {
  std::string symbol;
  std::optional<double> pct_change = std::nullopt, target_price = std::nullopt;
  bool use_earnings_move = false;
};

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
  out["crossed_to_itm"] = now_status != "ITM" && then_status == "ITM";
  auto pct_to = [&](std::optional<double> level) -> ordered_json {
    if (!level || current <= 0) return nullptr;
    return r((*level - current) / current * 100, 2);
  };
  out["distance_to_strike_pct"] = pct_to(strike);
  std::optional<double> breakeven;
  if (type == "P") breakeven = r(strike - open, 4);
  if (type == "C") breakeven = r(strike + open, 4);
  out["breakeven"] = opt(breakeven);
  out["distance_to_breakeven_pct"] = pct_to(breakeven);
  double intrinsic = 0;
  if (type == "P") intrinsic = std::max(0.0, strike - target);
  if (type == "C") intrinsic = std::max(0.0, target - strike);
  out["intrinsic_at_target"] = r(intrinsic, 4);
  out["intrinsic_total_at_target"] = r(intrinsic * q * 100, 2);
  if (t.current_mid && t.delta) {
    double projected = std::max(0.0, *t.current_mid + *t.delta * (target - current));
    double change = row_is_short(t) ? (*t.current_mid - projected) : (projected - *t.current_mid);
    out["projected_option_mid"] = r(projected, 4);
    out["estimated_pnl_change"] = r(change * q * 100, 2);
  } else {
    out["projected_option_mid"] = nullptr;
    out["estimated_pnl_change"] = nullptr;
  }
  if (type == "P") {
    out["would_be_assigned_at_expiry"] = target < strike;
  } else if (type == "C") {
    out["would_be_assigned_at_expiry"] = target > strike;
  } else {
    out["would_be_assigned_at_expiry"] = nullptr;
  }
  return out;
}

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

const char* const kApproximationNote =
    "Projected option mids are first-order delta approximations (new mid \xE2\x89\x88 current "
    "mid + delta \xC3\x97 (target \xE2\x88\x92 current)). They ignore volatility crush, gamma "
    "convexity and time decay: read them as a directional estimate, not a quote.";

// The earnings scenario: the move and its record, or the error record.
std::variant<std::pair<double, ordered_json>, ordered_json> earnings_move(const std::string& symbol,
                                                                          double current) {
  std::string today = clock::today_local_iso();
  std::string until = ledger::shift_iso_date(today, 45).value_or(today);
  auto conn = read_desk();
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
  double pct = -(*implied)["pct"].get<double>();
  ordered_json earnings = {{"earnings_date", value_json((*row)["earnings_date"])},
                           {"time_of_day", value_json((*row)["time_of_day"])},
                           {"confirmed", (*row)["confirmed"].int_or(0) != 0},
                           {"iv_implied_move", *implied},
                           {"modeled_side", "downside"}};
  return std::pair{pct, earnings};
}

ordered_json simulate_underlying_move(const MoveInputs& in) {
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
    if (auto* e = std::get_if<ordered_json>(&move)) return *e;
    auto& [p, record] = std::get<std::pair<double, ordered_json>>(move);
    pct = p;
    target = current * (1 + pct / 100);
    scenario = "earnings_implied";
    earnings = record;
  } else if (in.target_price) {
    target = *in.target_price;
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
  for (const auto& t : query_positions(
           " AND upper(p.underlying_symbol) = ? ORDER BY p.expiration_date, p.strike, p.id",
           {in.symbol})) {
    ordered_json impact = {{"id", t.pos.id},
                           {"account", opt(t.account)},
                           {"instrument", t.pos.instrument_type},
                           {"direction", opt(t.pos.direction)},
                           {"quantity", value_json(t.quantity)}};
    impact.update(row_is_option(t) ? option_impact(t, current, target) : share_impact(t, target));
    if (impact.value("crossed_to_itm", false)) ++crossing;
    if (auto v = num(impact, "intrinsic_total_at_target")) intrinsic_total += *v;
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

// ---- Tool 6 ----------------------------------------------------------------------------------

std::optional<double> nearest_strike(const std::vector<double>& strikes, double wanted) {
  std::optional<double> best;
  for (double s : strikes) {
    if (!best || std::fabs(s - wanted) < std::fabs(*best - wanted)) best = s;
  }
  return best;  // strikes ascend, so a tie keeps the lower one
}

struct Candidate {
  ordered_json record;
  std::optional<double> net;
};

void add_candidates(const Loaded& pos, int dte, const std::string& expiration,
                    const std::vector<json>& contracts, std::vector<Candidate>& out) {
  const auto& t = pos.row;
  double current = strike_of(t);
  std::vector<double> strikes;
  for (const auto& c : contracts) strikes.push_back(*num(c, "strike"));
  std::set<double> targets = {current};
  if (upper_type(t) == "P") {
    if (auto s = nearest_strike(strikes, current * 0.95)) targets.insert(*s);
  } else {
    if (auto s = nearest_strike(strikes, current * 1.05)) targets.insert(*s);
    if (t.pos.effective_cost_basis) {
      auto above = std::find_if(strikes.begin(), strikes.end(),
                                [&](double s) { return s >= *t.pos.effective_cost_basis; });
      if (above != strikes.end()) targets.insert(*above);
    }
  }
  for (double target : targets) {
    auto contract = std::find_if(contracts.begin(), contracts.end(), [&](const json& c) {
      return std::fabs(*num(c, "strike") - target) < 1e-9;
    });
    if (contract == contracts.end()) continue;
    auto bid = num(*contract, "bid");
    auto ask = num(*contract, "ask");
    std::optional<double> mid = ask ? std::optional((*bid + *ask) / 2) : num(*contract, "last");
    if (!mid || *mid < 0.05) continue;
    auto roll = roll_of(pos, target, expiration, *mid);
    auto net = num(roll, "net_credit_total");
    if (net && *net < -5.00 && target != current) continue;
    std::optional<double> delta;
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
    if (num(c, "strike") && num(c, "bid")) out.push_back(c);
  }
  std::stable_sort(out.begin(), out.end(), [](const json& a, const json& b) {
    return *num(a, "strike") < *num(b, "strike");
  });
  return out;
}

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
  if (expirations.size() > 2) expirations.resize(2);
  std::string type = upper_type(pos.row) == "P" ? "put" : "call";
  std::vector<Candidate> found;
  for (const auto& [dte, expiration] : expirations) {
    std::vector<json> chain;
    try {
      chain = client->get_option_chain(underlying, expiration, true);
    } catch (const std::exception&) {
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
  std::stable_sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
    if (a.net && b.net) return *a.net > *b.net;
    return a.net.has_value() && !b.net.has_value();
  });
  ordered_json candidates = ordered_json::array();
  for (std::size_t i = 0; i < found.size() && i < 6; ++i) candidates.push_back(found[i].record);
  return {{"position_id", id},
          {"symbol", pos.row.pos.symbol},
          {"option_type", pos.record["option_type"]},
          {"current_strike", pos.record["strike"]},
          {"current_mid", pos.record["current_mid"]},
          {"candidates", candidates}};
}

// ---- Tool 7 ----------------------------------------------------------------------------------

std::string close_reason(const ordered_json& rec) {
  auto captured = num(rec, "pct_captured");
  if (rec.value("floor_breach", false)) {
    std::string remaining =
        captured ? fmt::format("{:.1f}", r(100 - *captured, 1)) : std::string("unknown ");
    std::string text = fmt::format("Floor breached \xE2\x80\x94 {}% remaining", remaining);
    if (auto tes = num(rec, "tes")) text += fmt::format(" with TES {:.2f}", *tes);
    return text;
  }
  if (captured) return fmt::format("Close target hit \xE2\x80\x94 {:.1f}% captured", *captured);
  return "CLOSE signal active";
}

ordered_json suggest_close_price(Ctx& ctx, std::int64_t id) {
  auto loaded = load(ctx, id);
  if (auto* e = std::get_if<ordered_json>(&loaded)) return *e;
  const auto& pos = std::get<Loaded>(loaded);
  if (!row_is_option(pos.row)) return error("suggest_close_price only applies to option positions");
  if (!row_is_short(pos.row)) {
    return error("suggest_close_price only applies to short option positions");
  }
  std::optional<double> bid, ask;
  std::string source = "snapshot";
  try {
    if (tradier::TradierClient::available()) {
      auto quote = tradier::TradierClient::from_env().get_quote(pos.row.pos.symbol);
      if (quote && num(*quote, "bid") && num(*quote, "ask")) {
        bid = num(*quote, "bid");
        ask = num(*quote, "ask");
        source = "tradier";
      }
    }
  } catch (const std::exception&) {
  }
  std::optional<double> mid = bid ? std::optional((*bid + *ask) / 2) : pos.row.current_mid;
  std::optional<double> base = bid ? bid : mid;
  return {{"position_id", id},
          {"symbol", pos.row.pos.symbol},
          {"underlying", underlying_of(pos.row)},
          {"option_type", pos.record["option_type"]},
          {"strike", pos.record["strike"]},
          {"expiration", pos.record["expiration"]},
          {"bid", opt(bid)},
          {"ask", opt(ask)},
          {"mid", opt_round(mid, 4)},
          {"recommended_limit", base ? ordered_json(r(*base * 1.05, 2)) : nullptr},
          {"reason", close_reason(pos.record)},
          {"price_source", source}};
}

// ---- Tool 8 ----------------------------------------------------------------------------------

struct TradeFilters {
  std::optional<std::string> symbol = std::nullopt, action = std::nullopt, since = std::nullopt,
                             until = std::nullopt;
  int limit = 25;
};

ordered_json historical_trades(const TradeFilters& f) {
  for (const auto& [name, value] : {std::pair{"since", f.since}, std::pair{"until", f.until}}) {
    if (value && !is_iso_date(*value)) {
      return error(fmt::format("{} must be YYYY-MM-DD, got '{}'", name, *value));
    }
  }
  int limit = std::clamp(f.limit, 1, 200);
  std::string where = " WHERE 1 = 1";
  sql::Params params;
  if (f.symbol) {
    where += " AND upper(t.underlying_symbol) = ?";
    params.emplace_back(text::upper(*f.symbol));
  }
  if (f.action) {
    where += " AND t.action = ?";
    params.emplace_back(*f.action);
  }
  if (f.since) {
    where += " AND substr(t.executed_at, 1, 10) >= ?";
    params.emplace_back(*f.since);
  }
  if (f.until) {
    where += " AND substr(t.executed_at, 1, 10) <= ?";
    params.emplace_back(*f.until);
  }
  params.emplace_back(limit);
  auto conn = read_desk();
  ordered_json trades = ordered_json::array();
  for (const auto& row : conn.query(
           "SELECT t.executed_at, COALESCE(NULLIF(a.user_label, ''), a.label) AS account, "
           "t.action, t.underlying_symbol, t.symbol, t.instrument_type, t.option_type, t.strike, "
           "t.expiration_date, t.quantity, t.fill_price, t.total_value, t.commission, t.fees, "
           "t.notes FROM trades t LEFT JOIN accounts a ON a.account_number = t.account_number" +
               where + " ORDER BY t.executed_at DESC, t.id DESC LIMIT ?",
           params)) {
    std::string action = row["action"].text_or("");
    ordered_json open_close = nullptr;
    if (action == "STO" || action == "BTO") open_close = "Open";
    if (action == "STC" || action == "BTC") open_close = "Close";
    trades.push_back({{"executed_at", value_json(row["executed_at"])},
                      {"account", value_json(row["account"])},
                      {"action", value_json(row["action"])},
                      {"open_close", open_close},
                      {"underlying", value_json(row["underlying_symbol"])},
                      {"symbol", value_json(row["symbol"])},
                      {"instrument", value_json(row["instrument_type"])},
                      {"option_type", value_json(row["option_type"])},
                      {"strike", value_json(row["strike"])},
                      {"expiration", value_json(row["expiration_date"])},
                      {"quantity", value_json(row["quantity"])},
                      {"fill_price", value_json(row["fill_price"])},
                      {"gross", value_json(row["total_value"])},
                      {"commission", value_json(row["commission"])},
                      {"fees", value_json(row["fees"])},
                      {"notes", value_json(row["notes"])}});
  }
  return {{"filters",
           {{"symbol", opt(f.symbol)},
            {"action", opt(f.action)},
            {"since", opt(f.since)},
            {"until", opt(f.until)},
            {"limit", limit}}},
          {"count", trades.size()},
          {"trades", trades}};
}

// ---- Tools 9 and 10 --------------------------------------------------------------------------

// The exit formula's labels onto the chat's five signals.
const std::pair<const char*, const char*> kSignalOfAction[] = {
    {zilo::FLOOR_BREACH, "CLOSE"}, {zilo::CLOSE, "CLOSE"},
    {zilo::EVALUATE_ROLL, "ROLL"}, {zilo::ACCEPT_ASSIGNMENT, "ACCEPT ASSIGNMENT"},
    {zilo::HOLD_MONITOR, "HOLD"},  {zilo::HOLD, "HOLD"},
};

int escalation_rank(const std::string& signal) {
  static const char* const order[] = {"HOLD", "ROLL", "CLOSE", "ACCEPT ASSIGNMENT", "LET EXPIRE"};
  for (int i = 0; i < 5; ++i) {
    if (signal == order[i]) return i;
  }
  return -1;
}

ordered_json list_signals(Ctx& ctx, const std::optional<std::string>& symbol,
                          const std::optional<std::string>& label) {
  ListFilters f{.symbol = symbol, .direction = "Short", .instrument = "option", .limit = 200};
  ordered_json signals = ordered_json::array();
  ordered_json counts = ordered_json::object();
  for (const auto& t : filtered_positions(f)) {
    auto rec = tool_position(ctx, t);
    std::string signal = signal_of_action(text_of(rec, "action").value_or(""));
    if (label && signal != *label) continue;
    counts[signal] = counts.value(signal, 0) + 1;
    signals.push_back({{"position_id", rec["id"]},
                       {"symbol", rec["symbol"]},
                       {"underlying", rec["underlying"]},
                       {"option_type", rec["option_type"]},
                       {"strike", rec["strike"]},
                       {"expiration", rec["expiration"]},
                       {"dte", rec["dte"]},
                       {"signal", signal},
                       {"pct_captured", rec.value("pct_captured", ordered_json())},
                       {"tes", rec.value("tes", ordered_json())},
                       {"floor_breach", rec.value("floor_breach", false)}});
  }
  return {{"signal_counts", counts}, {"count", signals.size()}, {"signals", signals}};
}

// The last signal seen per position, shared by every chat; chats run on parallel server
// threads, so each check reads and moves it under the lock as one step.
std::mutex g_snapshot_mutex;
std::map<std::int64_t, std::string> g_signal_snapshot;

ordered_json check_signal_changes(Ctx& ctx, bool include_unchanged) {
  auto current = list_signals(ctx, std::nullopt, std::nullopt)["signals"];
  ordered_json changes = ordered_json::array();
  ordered_json escalations = ordered_json::array();
  ordered_json unchanged = ordered_json::array();
  bool first_call = false;
  {
    std::lock_guard lock(g_snapshot_mutex);
    first_call = g_signal_snapshot.empty();
    std::set<std::int64_t> seen;
    for (const auto& row : current) {
      auto id = row["position_id"].get<std::int64_t>();
      std::string now = row["signal"].get<std::string>();
      seen.insert(id);
      auto old = g_signal_snapshot.find(id);
      std::optional<std::string> before;
      if (old != g_signal_snapshot.end()) before = old->second;
      g_signal_snapshot[id] = now;
      if (first_call || !before) continue;
      if (*before != now) {
        bool escalated = escalation_rank(now) > escalation_rank(*before);
        ordered_json change = {{"position_id", id},
                               {"symbol", row["symbol"]},
                               {"underlying", row["underlying"]},
                               {"strike", row["strike"]},
                               {"expiration", row["expiration"]},
                               {"dte", row["dte"]},
                               {"old_signal", *before},
                               {"new_signal", now},
                               {"escalated", escalated},
                               {"pct_captured", row["pct_captured"]}};
        if (escalated) escalations.push_back(change);
        changes.push_back(std::move(change));
      } else if (include_unchanged) {
        unchanged.push_back({{"position_id", id}, {"symbol", row["symbol"]}, {"signal", now}});
      }
    }
    std::erase_if(g_signal_snapshot, [&](const auto& entry) { return !seen.count(entry.first); });
  }
  ordered_json out = {{"changes_count", changes.size()},
                      {"escalations_count", escalations.size()},
                      {"changes", changes},
                      {"escalations", escalations}};
  if (first_call) {
    out["note"] = fmt::format(
        "No prior snapshot existed. Signals for {} position(s) saved as baseline. Call again to "
        "detect changes.",
        current.size());
  }
  if (include_unchanged) out["unchanged"] = unchanged;
  return out;
}

// ---- Tool 11 ---------------------------------------------------------------------------------

ordered_json evaluate_assignment(Ctx& ctx, std::int64_t id) {
  auto loaded = load(ctx, id);
  if (auto* e = std::get_if<ordered_json>(&loaded)) return *e;
  const auto& pos = std::get<Loaded>(loaded);
  const auto& t = pos.row;
  if (!row_is_option(t)) return error("evaluate_assignment only applies to option positions");
  if (!row_is_short(t)) return error("evaluate_assignment only applies to short option positions");
  if (upper_type(t) != "P") {
    return error(
        "evaluate_assignment only applies to short put positions (assignment delivers shares)");
  }
  double strike = strike_of(t);
  double shares = abs_quantity(t) * 100;
  double premium = t.pos.wheel_premium_collected.value_or(0.0);
  double basis = t.pos.effective_cost_basis
                     ? *t.pos.effective_cost_basis
                     : lifecycle::wheel_cost_basis(strike, shares, premium).value_or(strike);
  double buying_power = r(basis * shares, 2);
  std::optional<double> price;
  auto quote = current_quote(underlying_of(t));
  if (!is_error(quote) && num(quote, "last") && *num(quote, "last") != 0) {
    price = num(quote, "last");
  }

  ordered_json guidance = {
      {"strategy", "Sell a covered call above your effective cost basis to continue the wheel"},
      {"min_strike", r(basis, 2)},
      {"target_dte",
       "21\xE2\x80\x93"
       "45 days"}};
  if (price) {
    guidance["current_underlying_price"] = *price;
    guidance["suggested_strike_range"] = {
        {"at_or_above_cost_basis", r(basis, 2)},
        {"~1pct_otm", r(*price * 1.01, 2)},
        {"note",
         "Choose a strike above your effective cost basis. If the stock is trading below cost "
         "basis, selling ATM/slightly ITM generates income while you wait for recovery."}};
  }
  double per_share = shares > 0 ? premium / shares : 0.0;
  return {{"position_id", id},
          {"symbol", t.pos.symbol},
          {"underlying", underlying_of(t)},
          {"strike", strike},
          {"expiration", pos.record["expiration"]},
          {"dte", pos.record["dte"]},
          {"quantity", value_json(t.quantity)},
          {"shares_on_assignment", shares},
          {"wheel_premium_collected", r(premium, 2)},
          {"effective_cost_basis", r(basis, 4)},
          {"buying_power_required", buying_power},
          {"assignment_analysis",
           {{"will_own_shares", shares},
            {"at_effective_price", r(basis, 4)},
            {"total_cost", buying_power},
            {"premium_offset", fmt::format("${} total premium reduces cost basis by ${:.4f}/sh",
                                           lifecycle::dollars(premium), per_share)}}},
          {"next_cc_guidance", guidance}};
}

using Tool = std::function<ordered_json(Ctx&, const json&)>;

const std::map<std::string, Tool, std::less<>>& tool_table() {
  static const std::map<std::string, Tool, std::less<>> table = {
      {"get_position_details",
       [](Ctx& ctx, const json& in) { return get_position_details(ctx, position_id(in)); }},
      {"compute_roll",
       [](Ctx& ctx, const json& in) {
         auto id = position_id(in);
         double strike = to_number(required(in, "new_strike"), "new_strike");
         std::string exp = to_text(required(in, "new_exp"));
         return compute_roll(ctx, id, strike, exp, optional_number(in, "estimated_credit"));
       }},
      {"current_quote", [](Ctx&, const json& in) { return current_quote(upper_symbol(in)); }},
      {"list_positions",
       [](Ctx& ctx, const json& in) {
         return list_positions(ctx, {.symbol = optional_text(in, "symbol"),
                                     .account = optional_text(in, "account"),
                                     .direction = optional_text(in, "direction"),
                                     .option_type = optional_text(in, "option_type"),
                                     .instrument = optional_text(in, "instrument"),
                                     .limit = limit_of(in, 50)});
       }},
      {"simulate_underlying_move",
       [](Ctx&, const json& in) {
         return simulate_underlying_move({.symbol = upper_symbol(in),
                                          .pct_change = optional_number(in, "pct_change"),
                                          .target_price = optional_number(in, "target_price"),
                                          .use_earnings_move = to_bool(in, "use_earnings_move")});
       }},
      {"suggest_roll_targets",
       [](Ctx& ctx, const json& in) { return suggest_roll_targets(ctx, position_id(in)); }},
      {"suggest_close_price",
       [](Ctx& ctx, const json& in) { return suggest_close_price(ctx, position_id(in)); }},
      {"historical_trades",
       [](Ctx&, const json& in) {
         return historical_trades({.symbol = optional_text(in, "symbol"),
                                   .action = optional_text(in, "action"),
                                   .since = optional_text(in, "since"),
                                   .until = optional_text(in, "until"),
                                   .limit = limit_of(in, 25)});
       }},
      {"list_signals",
       [](Ctx& ctx, const json& in) {
         return list_signals(ctx, optional_text(in, "symbol"), optional_text(in, "label"));
       }},
      {"check_signal_changes",
       [](Ctx& ctx, const json& in) {
         return check_signal_changes(ctx, to_bool(in, "include_unchanged"));
       }},
      {"evaluate_assignment",
       [](Ctx& ctx, const json& in) { return evaluate_assignment(ctx, position_id(in)); }},
  };
  return table;
}

}  // namespace

std::string signal_of_action(std::string_view action) {
  for (const auto& [label, signal] : kSignalOfAction) {
    if (action == label) return signal;
  }
  return "HOLD";
}

void _reset_signal_snapshot() {
  std::lock_guard lock(g_snapshot_mutex);
  g_signal_snapshot.clear();
}

ordered_json _suggest_roll_targets(std::int64_t position_id, const zilo::Thresholds& thresholds) {
  Ctx ctx(thresholds);
  return suggest_roll_targets(ctx, position_id);
}

ordered_json _suggest_close_price(std::int64_t position_id, const zilo::Thresholds& thresholds) {
  Ctx ctx(thresholds);
  return suggest_close_price(ctx, position_id);
}

ordered_json execute(std::string_view tool_name, const json& tool_input,
                     const zilo::Thresholds& thresholds) {
  try {
    const auto& table = tool_table();
    auto tool = table.find(tool_name);
    if (tool == table.end()) return error(fmt::format("unknown tool: {}", tool_name));
    if (!tool_input.is_object() && !tool_input.is_null()) {
      throw InputError("tool input must be an object");
    }
    const json& input = tool_input.is_null() ? json::object() : tool_input;
    Ctx ctx(thresholds);
    return tool->second(ctx, input);
  } catch (const InputError& e) {
    return error(std::string("invalid input: ") + e.what());
  } catch (const MissingField& e) {
    return error(fmt::format("missing required field: '{}'", e.what()));
  } catch (const std::exception& e) {
    return error(std::string("tool execution failed: ") + e.what());
  } catch (...) {
    return error("tool execution failed: unknown error");
  }
}

}  // namespace tamsel::orvell_tools

namespace tamsel::orvell_tools {

const std::vector<ToolDefinition> TOOLS = {
    {"get_position_details",
     "Full precomputed numbers of one open position: notional, breakeven, max loss, current mid, "
     "unrealized P&L, Greeks and the wheel exit analysis (TES, close threshold, action, floor "
     "breach). Use it for any question about one position's numbers instead of computing them. "
     "The id is the id=N shown on each position line of the portfolio context.",
     position_id_schema()},
    {"compute_roll",
     "Models rolling a short option to a new strike and/or expiration: the current state, the "
     "rolled state and the net credit or debit. Pass a target premium as estimated_credit "
     "(dollars per share, not total); without it no P&L impact is given.",
     schema(
         std::string("{") + kPositionIdProperty +
             R"(,"new_strike":{"type":"number","description":"Strike to roll to"},)"
             R"("new_exp":{"type":"string","description":"Expiration to roll to, YYYY-MM-DD"},)"
             R"("estimated_credit":{"type":"number","description":"Premium of the new option in dollars per share - not total"}})",
         R"(["position_id","new_strike","new_exp"])")},
    {"current_quote",
     "A fresh quote of an underlying from Tradier, falling back to the snapshot of the last sync.",
     schema(R"({"symbol":{"type":"string","description":"Ticker, e.g. KO"}})", R"(["symbol"])")},
    {"list_positions",
     "Many open positions in one call, each with the same precomputed numbers as "
     "get_position_details. Use it instead of calling get_position_details repeatedly.",
     schema(
         R"({"symbol":{"type":"string","description":"Underlying ticker"},)"
         R"("account":{"type":"string","description":"Account label - case- and space-insensitive"},)"
         R"("direction":{"type":"string","enum":["Short","Long"]},)"
         R"("option_type":{"type":"string","enum":["P","C"]},)"
         R"("instrument":{"type":"string","enum":["option","equity"]},)"
         R"("limit":{"type":"integer","description":"At most this many positions - default 50, at most 200"}})",
         "[]")},
    {"simulate_underlying_move",
     "The impact of a hypothetical move of the underlying on every open position of that symbol. "
     "Give exactly one scenario: pct_change, target_price, or use_earnings_move=true (the "
     "IV-implied move of the front-month at-the-money straddle; earnings must be within 30 "
     "days).",
     schema(
         R"({"symbol":{"type":"string","description":"Underlying ticker"},)"
         R"("pct_change":{"type":"number","description":"Signed move in percent, e.g. -20"},)"
         R"("target_price":{"type":"number","description":"Price of the underlying to model"},)"
         R"("use_earnings_move":{"type":"boolean","description":"Model the IV-implied earnings move"}})",
         R"(["symbol"])")},
    {"suggest_roll_targets",
     "Up to 6 roll candidates for a short option in the 21-45 DTE window from live option "
     "chains, ranked by net credit, each with strike, expiration, DTE, delta, mid and net "
     "credit. Needs Tradier.",
     position_id_schema()},
    {"suggest_close_price",
     "Bid, ask, mid and a recommended close limit (bid x 1.05) for a short option, with a "
     "one-line reason why the CLOSE signal fired.",
     position_id_schema()},
    {"historical_trades",
     "The user's raw fill history (not wheel cycles), newest first, with any notes the user "
     "wrote on a fill.",
     schema(
         R"({"symbol":{"type":"string","description":"Underlying ticker"},)"
         R"("action":{"type":"string","enum":["STO","BTC","STC","BTO","Buy","Sell","Assignment","Expiration","Exercise","Deliver"]},)"
         R"("since":{"type":"string","description":"First day, YYYY-MM-DD"},)"
         R"("until":{"type":"string","description":"Last day, YYYY-MM-DD"},)"
         R"("limit":{"type":"integer","description":"At most this many trades - default 25, at most 200"}})",
         "[]")},
    {"list_signals",
     "The current exit signal of every open short option, with percent captured, TES and the "
     "floor-breach flag.",
     schema(
         R"({"symbol":{"type":"string","description":"Underlying ticker"},)"
         R"("label":{"type":"string","enum":["HOLD","ROLL","CLOSE","ACCEPT ASSIGNMENT","LET EXPIRE"]}})",
         "[]")},
    {"check_signal_changes",
     "Exit-signal changes since the previous call, escalations flagged. Call it at the start of "
     "a conversation; the first call only stores a baseline.",
     schema(
         R"({"include_unchanged":{"type":"boolean","description":"Also list positions whose signal did not change - default false"}})",
         "[]")},
    {"evaluate_assignment",
     "Assignment mechanics of a short put (shares, effective cost basis, buying power) and a "
     "covered-call plan for the next wheel step.",
     position_id_schema()},
};

}  // namespace tamsel::orvell_tools
