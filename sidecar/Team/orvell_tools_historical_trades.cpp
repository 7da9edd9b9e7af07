// historical_trades: the user's raw fills, newest first, narrowed by symbol, action and days.
// Registered in the tool table of orvell_tools.cpp.
#include "sidecar/Team/orvell_tools_kit.h"

#include "common/text.h"

#include <fmt/format.h>

#include <algorithm>

namespace tamsel::orvell_tools {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// An unset member adds no condition to the query; since and until are both inclusive days.
struct TradeFilters {
  std::optional<std::string> symbol = std::nullopt, action = std::nullopt, since = std::nullopt,
                             until = std::nullopt;
  int limit = 25;
};

ordered_json historical_trades(const TradeFilters& f) {
  // The days are compared as text in SQL, which matches calendar order only in zero-padded form:
  // "2025-3-05" would sort after "2025-12-01". Both are checked before the database is opened.
  for (const auto& [name, value] : {std::pair{"since", f.since}, std::pair{"until", f.until}}) {
    if (value && !is_iso_date(*value)) {
      return error(fmt::format("{} must be YYYY-MM-DD, got '{}'", name, *value));
    }
  }
  // Out-of-range limits are pulled in, not refused: 0 becomes 1 and 500 becomes 200. The record
  // reports the adjusted value.
  int limit = std::clamp(f.limit, 1, 200);
  // The always-true condition lets each filter append itself with AND. Placeholders are
  // positional, so each filter must add its text and its parameter together and in the same order.
  std::string where = " WHERE 1 = 1";
  sql::Params params;
  if (f.symbol) {
    where += " AND upper(t.underlying_symbol) = ?";
    // Upper case on both sides makes the ticker match in any letter case; the action below is
    // bound as given.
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
  // Cutting the timestamp to its first ten characters keeps the whole last day: uncut, "2025-03-05
  // 15:30" would sort after "2025-03-05" and be dropped.
  if (f.until) {
    where += " AND substr(t.executed_at, 1, 10) <= ?";
    params.emplace_back(*f.until);
  }
  // Has to be added last, because LIMIT holds the final placeholder of the statement.
  params.emplace_back(limit);
  auto conn = read_desk();
  ordered_json trades = ordered_json::array();
  // The left join keeps fills whose account has no row, with a null account name, and a blank
  // user_label falls back to label. Ordering by id after the time settles ties, so the same fills
  // survive the limit on each run.
  for (const auto& row : conn.query(
           "SELECT t.executed_at, COALESCE(NULLIF(a.user_label, ''), a.label) AS account, "
           "t.action, t.underlying_symbol, t.symbol, t.instrument_type, t.option_type, t.strike, "
           "t.expiration_date, t.quantity, t.fill_price, t.total_value, t.commission, t.fees, "
           "t.notes FROM trades t LEFT JOIN accounts a ON a.account_number = t.account_number" +
               where + " ORDER BY t.executed_at DESC, t.id DESC LIMIT ?",
           params)) {
    std::string action = row["action"].text_or("");
    // Stays null for actions that are neither an option opening nor closing code, such as
    // "Assignment" or "Buy".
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
  // count is the number of fills returned, not of all that match: 300 matches under a limit of 25
  // give 25.
  return {{"filters",
           {{"symbol", opt(f.symbol)},
            {"action", opt(f.action)},
            {"since", opt(f.since)},
            {"until", opt(f.until)},
            {"limit", limit}}},
          {"count", trades.size()},
          {"trades", trades}};
}

}  // namespace

// The empty required list makes every filter optional, so an empty input returns the latest 25
// fills. The limits named in the text must be kept in step with the clamp above and the default
// below.
ToolDefinition historical_trades_schema() {
  return {
      "historical_trades",
      "The user's raw fill history (not wheel cycles), newest first, with any notes the user "
      "wrote on a fill.",
      schema(
          R"({"symbol":{"type":"string","description":"Underlying ticker"},)"
          R"("action":{"type":"string","enum":["STO","BTC","STC","BTO","Buy","Sell","Assignment","Expiration","Exercise","Deliver"]},)"
          R"("since":{"type":"string","description":"First day, YYYY-MM-DD"},)"
          R"("until":{"type":"string","description":"Last day, YYYY-MM-DD"},)"
          R"("limit":{"type":"integer","description":"At most this many trades - default 25, at most 200"}})",
          "[]")};
}

// The context is unused because raw fills do not depend on the exit-formula thresholds.
ordered_json run_historical_trades(Ctx&, const json& in) {
  return historical_trades({.symbol = optional_text(in, "symbol"),
                            .action = optional_text(in, "action"),
                            .since = optional_text(in, "since"),
                            .until = optional_text(in, "until"),
                            .limit = limit_of(in, 25)});
}

}  // namespace tamsel::orvell_tools
