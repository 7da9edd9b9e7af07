// evaluate_assignment: what assignment of a short put delivers and costs, and the covered call
// that continues the wheel. Registered in the tool table of orvell_tools.cpp.
#include "sidecar/Team/orvell_tools_kit.h"

#include "sidecar/Team/lifecycle.h"

#include <fmt/format.h>

namespace tamsel::orvell_tools {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Loads the position, refuses anything but a short put, then derives shares, cost basis and cash
// from the stored row and adds a live price if there is one. With 2 contracts, a stored basis of
// 48.50 and 300 of premium: 200 shares, 9700 of buying power and 1.50 of premium per share.
ordered_json evaluate_assignment(Ctx& ctx, std::int64_t id) {
  auto loaded = load(ctx, id);
  // load answers with either a finished error record, passed on as it is, or the loaded position.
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
  // One contract covers 100 shares; the absolute quantity keeps the count positive for a short
  // position.
  double shares = abs_quantity(t) * 100;
  double premium = t.pos.wheel_premium_collected.value_or(0.0);
  // The stored basis wins; without it the basis is computed from strike, shares and premium, and
  // if that gives no value the bare strike stands in.
  double basis = t.pos.effective_cost_basis
                     ? *t.pos.effective_cost_basis
                     : lifecycle::wheel_cost_basis(strike, shares, premium).value_or(strike);
  // Multiplies the unrounded basis: 48.3333 x 100 gives 4833.33, while rounding the basis to cents
  // first would give 4833.00.
  double buying_power = r(basis * shares, 2);
  std::optional<double> price;
  auto quote = current_quote(underlying_of(t));
  // A failed quote, or a last price that is absent or zero, leaves price empty. The answer is
  // still given, only without the two price-based guidance entries.
  if (!is_error(quote) && num(quote, "last") && *num(quote, "last") != 0) {
    price = num(quote, "last");
  }

  // The day range is split into two literals because a hex escape swallows all hex digits after
  // it: \x93 directly followed by 45 would be read as one longer escape.
  ordered_json guidance = {
      {"strategy", "Sell a covered call above your effective cost basis to continue the wheel"},
      {"min_strike", r(basis, 2)},
      {"target_dte",
       "21\xE2\x80\x93"
       "45 days"}};
  if (price) {
    guidance["current_underlying_price"] = *price;
    // The 1% strike is taken from the market price, not from the basis: at a price of 45 it is
    // 45.45, below a basis of 48.50, and the note covers that case.
    guidance["suggested_strike_range"] = {
        {"at_or_above_cost_basis", r(basis, 2)},
        {"~1pct_otm", r(*price * 1.01, 2)},
        {"note",
         "Choose a strike above your effective cost basis. If the stock is trading below cost "
         "basis, selling ATM/slightly ITM generates income while you wait for recovery."}};
  }
  // A quantity of zero gives 0 per share instead of a division by zero.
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

}  // namespace

ToolDefinition evaluate_assignment_schema() {
  return {"evaluate_assignment",
          "Assignment mechanics of a short put (shares, effective cost basis, buying power) and a "
          "covered-call plan for the next wheel step.",
          position_id_schema()};
}

ordered_json run_evaluate_assignment(Ctx& ctx, const json& in) {
  return evaluate_assignment(ctx, position_id(in));
}

}  // namespace tamsel::orvell_tools
