// The one-symbol reads that the Intel page's dossier and the chat's symbol context share,
// and the symbol context itself: the Markdown block the chat adds to the system prompt when
// the user chats about one symbol.
#pragma once

#include "common/sqlite.h"

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace tamsel::api {

// The open positions of tracked accounts in the symbol (by `symbol` or underlying), ordered
// by account number, instrument type and expiration, with the account label, the latest
// Greeks (`delta`, `theta`, `iv`, `current_dte`, `underlying_price`, `option_price`) and the
// computed `unrealized_pnl` and `pct_captured`, signed by the side.
nlohmann::ordered_json symbol_positions(sql::Db& conn, const std::string& symbol);

// The put-screen rows of the symbol: only rows evaluated on the calendar day of its latest
// evaluation, one per suggested strike (the best score, then the highest id), the best five
// by score, then id. The Radar, the Intel page and the chat all show these.
nlohmann::ordered_json brask_puts(sql::Db& conn, const std::string& symbol);

// The covered-call rows of the symbol for tracked accounts, each account's rows of its latest
// evaluation, by account number and rank, with `account_label`; [] when the screen's table
// does not exist yet.
nlohmann::ordered_json zilo_radar_rows(sql::Db& conn, const std::string& symbol);

// The database part of the symbol context (title, positions, cost basis, screens, earnings);
// no outside call. Raises on database errors.
std::string symbol_context_from_db(sql::Db& conn, const std::string& symbol);

// The financials and EPS-history part from Finnhub ("" when it answers nothing); never
// raises.
std::string symbol_context_market(const std::string& symbol);

// Both parts, as one text; never raises: a failure gives
// "(Symbol context unavailable: <reason>)".
std::string _build_symbol_context(sql::Db& conn, const std::string& symbol);

}  // namespace tamsel::api
