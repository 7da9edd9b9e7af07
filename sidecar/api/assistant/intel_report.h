// The Intel page's two written pieces: the Markdown report of a symbol's dossier saved into
// the reports folder, and the input of the AI fundamentals brief.
#pragma once

#include "common/sqlite.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace tamsel::api {

// The report of `data` (the dossier as GET /api/intel/{symbol} answers it; any shape is
// read leniently: a missing, null or mistyped value prints "—") dated `date`, with the
// fundamentals brief when it is not blank.
std::string render_intel_report(const std::string& symbol, const std::string& date,
                                const nlohmann::json& data,
                                const std::optional<std::string>& fundamentals);

// The trader's exposure to the symbol for the brief (positions, wheel cycle, next earnings);
// "" when there is none. Database reads only.
std::string brief_portfolio_snippet(sql::Db& conn, const std::string& symbol);

// The Finnhub figures for the brief ("**Live financial metrics (Finnhub):**" and
// "**Recent EPS history:**" blocks); "" when there are none. Never raises.
std::string brief_live_block(const std::string& symbol);

// The brief's system prompt for today's date.
std::string brief_system_prompt(const std::string& today);

// "Generate a fundamentals brief for **<SYMBOL>**." with the live data and the portfolio
// part when they are not empty.
std::string brief_user_message(const std::string& symbol, const std::string& live_block,
                               const std::string& snippet);

}  // namespace tamsel::api
