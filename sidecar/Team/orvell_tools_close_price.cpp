// suggest_close_price: the limit price to close a short option at, and why its CLOSE signal
// fired. Registered in the tool table of orvell_tools.cpp.
#include "sidecar/Team/orvell_tools_kit.h"

#include "sidecar/Team/tradier_client.h"

#include <fmt/format.h>

namespace tamsel::orvell_tools {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Tests the floor breach first, so a breached position is explained by the breach even when a
// captured percentage is known.
std::string close_reason(const ordered_json& rec) {
  auto captured = num(rec, "pct_captured");
  if (rec.value("floor_breach", false)) {
    // Remaining is the complement of captured: 37.5 captured reads "62.5% remaining". Without a
    // figure the text becomes "unknown % remaining", which is why that word carries its own
    // trailing blank.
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
      // Bid and ask are taken only as a pair. The code below relies on this: it tests bid alone
      // and then reads ask too.
      if (quote && num(*quote, "bid") && num(*quote, "ask")) {
        bid = num(*quote, "bid");
        ask = num(*quote, "ask");
        source = "tradier";
      }
    }
  } catch (const std::exception&) {
  }
  // An exception from the quote service was swallowed above, so it ends here as well, on the
  // stored mid, with the source still "snapshot".
  std::optional<double> mid = bid ? std::optional((*bid + *ask) / 2) : pos.row.current_mid;
  // The limit starts from the live bid, or from the stored mid; with neither, recommended_limit is
  // null and the record is still returned.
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

}  // namespace

ToolDefinition suggest_close_price_schema() {
  return {"suggest_close_price",
          "Bid, ask, mid and a recommended close limit (bid x 1.05) for a short option, with a "
          "one-line reason why the CLOSE signal fired.",
          position_id_schema()};
}

ordered_json run_suggest_close_price(Ctx& ctx, const json& in) {
  return suggest_close_price(ctx, position_id(in));
}

// Runs the same code as the chat tool but not through execute, so exceptions reach the caller
// instead of becoming error records.
ordered_json _suggest_close_price(std::int64_t position_id, const zilo::Thresholds& thresholds) {
  Ctx ctx(thresholds);
  return suggest_close_price(ctx, position_id);
}

}  // namespace tamsel::orvell_tools
