// get_position_details and list_positions: the precomputed numbers of one open position, or
// of many in one call. Registered in the tool table of orvell_tools.cpp.
#include "sidecar/Team/orvell_tools_kit.h"

#include <algorithm>

namespace tamsel::orvell_tools {

using nlohmann::json;
using nlohmann::ordered_json;

ToolDefinition get_position_details_schema() {
  return {"get_position_details",
          "Full precomputed numbers of one open position: notional, breakeven, max loss, current "
          "mid, unrealized P&L, Greeks and the wheel exit analysis (TES, close threshold, action, "
          "floor breach). Use it for any question about one position's numbers instead of "
          "computing them. The id is the id=N shown on each position line of the portfolio "
          "context.",
          position_id_schema()};
}

// A missing position is answered with the error record that load made; an id that cannot be read
// raises before the database is opened.
ordered_json run_get_position_details(Ctx& ctx, const json& in) {
  auto loaded = load(ctx, position_id(in));
  if (auto* e = std::get_if<ordered_json>(&loaded)) return *e;
  return std::get<Loaded>(loaded).record;
}

// The required list is empty, so a call without input is valid and gives the first 50 open
// positions.
ToolDefinition list_positions_schema() {
  return {
      "list_positions",
      "Many open positions in one call, each with the same precomputed numbers as "
      "get_position_details. Use it instead of calling get_position_details repeatedly.",
      schema(
          R"({"symbol":{"type":"string","description":"Underlying ticker"},)"
          R"("account":{"type":"string","description":"Account label - case- and space-insensitive"},)"
          R"("direction":{"type":"string","enum":["Short","Long"]},)"
          R"("option_type":{"type":"string","enum":["P","C"]},)"
          R"("instrument":{"type":"string","enum":["option","equity"]},)"
          R"("limit":{"type":"integer","description":"At most this many positions - default 50, at most 200"}})",
          "[]")};
}

ordered_json run_list_positions(Ctx& ctx, const json& in) {
  // The enum values of the schema are not checked again here: a direction such as "sideways"
  // becomes a condition that no row meets, and the answer is an empty list.
  ListFilters f{.symbol = optional_text(in, "symbol"),
                .account = optional_text(in, "account"),
                .direction = optional_text(in, "direction"),
                .option_type = optional_text(in, "option_type"),
                .instrument = optional_text(in, "instrument"),
                .limit = limit_of(in, 50)};
  ordered_json positions = ordered_json::array();
  // One Ctx serves the whole list, so the score is not read again for each short option, and
  // positions in the same underlying share one sector lookup.
  for (const auto& t : filtered_positions(f)) positions.push_back(tool_position(ctx, t));
  // The filters are echoed as they were read, the limit after the same clamp the query used. The
  // count is that of the positions returned; a count equal to the limit may mean that more exist.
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

}  // namespace tamsel::orvell_tools
