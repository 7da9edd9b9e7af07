// The positions view and its enrichment, shared with the other portfolio views (P&L
// overview, summary) that value open positions or attribute them to books.
#pragma once

#include "common/sqlite.h"

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamsel::api {

// Lifetimes in seconds of the per-position suggestion answers.
inline constexpr double _ROLL_SUGGESTIONS_TTL = 60;
inline constexpr double _CLOSE_SUGGESTIONS_TTL = 30;

// Empties the roll and close suggestion caches (tests, which share one process).
void _clear_suggestion_caches();

// "Equity" (an instrument type without "Option"), "Cash Secured Put" and "Covered Call"
// (short put / short other), "Long Call" and "Long Put" (long call / long other), "Option"
// (an option without a direction).
std::string _auto_position_type(std::string_view instrument_type,
                                const std::optional<std::string>& direction,
                                const std::optional<std::string>& option_type);

// Unrealised P&L of a position valued at `mark`, not rounded: options (instrument type with
// "Option") (open - mark) x quantity x 100 when Short, (mark - open) x quantity x 100
// otherwise; shares (mark - open) x quantity when Long (or no direction), (open - mark) x
// quantity otherwise.
double _unrealized_pnl(std::string_view instrument_type,
                       const std::optional<std::string>& direction, double quantity,
                       double open_price, double mark);

// Sets `book_ids`, `strategy`, `strategy_id` and `strategy_color` on every row (a position
// row or anything with `account_number` and `symbol`) from the books of the trades of its
// (account, symbol): one primary book that exists names the strategy; several primaries give
// "Mixed"; none (or a primary book that is gone) "Unassigned". Reads desk.db through `conn`
// and categories.db read-only; a missing categories.db counts as no books.
void _resolve_position_strategies(sql::Db& conn, nlohmann::ordered_json& rows);

// Closed positions rebuilt from the trades of the account filter (all when nullopt), one per
// (account, symbol) whose closed quantity covers the opened one, except the `excluded` keys.
// Fills stored twice by repeated syncs (same account, symbol, action, price, quantity and
// day) count once.
nlohmann::ordered_json _trades_closed_positions(
    sql::Db& conn, const std::optional<std::string>& account,
    const std::set<std::pair<std::string, std::string>>& excluded);

// The portfolios without broker positions of the account filter (all when nullopt): user
// portfolios (filled by imports) that hold no stored position, by account number.
std::vector<std::string> _lot_accounts(sql::Db& conn, const std::optional<std::string>& account);

// The open positions of the portfolios without broker positions (user portfolios that hold
// no stored position) of the account filter (all when nullopt): the open lots of each one's
// trades under the realised view's matching, one row per account, key (an option's symbol;
// shares: the underlying) and side, keyed as a stored row with a null `id`: the lots'
// quantity, their average opening price (4 decimals), the option's terms from its trades,
// `opened_at` and `open_fees` of the fills that opened what is open, and `realized_pnl` of the
// key in that account. `current_price` is the desk's stored mark (an open position's of the
// same symbol, or the underlying's stored quote), null when it has none; balances and Greeks
// stay null. Options come first, each account's keys in the order they were opened.
nlohmann::ordered_json _lot_positions(sql::Db& conn, const std::optional<std::string>& account);

// Enriches position rows in place with `unrealized_pnl`, `current_dte`, `dte_pct_elapsed`,
// `pct_captured`, `underlying_price` and `position_type`, using the live prices by
// underlying and today's local date (YYYY-MM-DD). A row's hidden key
// `_snapshot_underlying_price` (the underlying price of its latest Greeks snapshot) is read
// and removed.
void _enrich_positions(nlohmann::ordered_json& rows,
                       const std::map<std::string, double>& live_prices,
                       std::string_view today);

}  // namespace tamsel::api
