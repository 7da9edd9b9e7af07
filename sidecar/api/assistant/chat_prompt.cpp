/*
 * Assembles the system prompt as a list of text blocks ordered from the most stable to the most
 * changeable. The desk knowledge is the same for everyone, persona and preferences change when the
 * user edits them, and the dynamic block may differ on every turn. chat_system_blocks puts the
 * cache mark between the last two kinds, so a new price or date leaves the cached part usable. The
 * helpers return an empty string when they have nothing to say, and the block is then left out.
 */
#include "sidecar/api/assistant/chat_prompt.h"

#include "common/json_instances.h"
#include "sidecar/Team/orvell_presets.h"

namespace tamsel::api {

namespace {

// Plain prose with no link to the code that computes these values: a threshold changed elsewhere
// must be changed here by hand, or the assistant will explain a rule the desk no longer applies.
// By this text a put with a $40 premium closes at 66 - 10 = 56% captured, and at 51% when its
// sector is above 30% of exposure. An option with 60% captured after half its holding period has a
// TES of 1.2. Every edit also changes the start of the prompt, so the next turn cannot use the
// earlier cache entry.
constexpr const char* kStaticBlock = R"md(# Tamsel trading-desk assistant

You are the AI trading-desk assistant built into Tamsel, a personal options trading desk for TastyTrade users. You have live access to the user's portfolio data and, when the user looks at one symbol, its put-screen recommendations, covered-call and long-call candidates, cost basis, positions and earnings dates.

## Trade management rules (the wheel exit formula)
The desk labels every open short option with one action using six steps. Apply them exactly as the engine does:
1. **Time Efficiency Score (TES)** = percent of premium captured / percent of the holding period elapsed. TES 1.0 means the position earns exactly on schedule; under 0.8 it lags.
2. **Close threshold** (percent of premium captured at which to close):
   - Puts: 66% base; 10 points lower when the premium is under $50, 5 points higher when it is over $150.
   - Covered calls struck at or above the effective cost basis: 87% at 45+ DTE, 82% at 28–44 DTE, 78% at 14–27 DTE, 75% under 14 DTE; +3 points when the premium is over $150.
   - Covered calls struck below the cost basis: 68% base, whatever the DTE; 63% when the premium is under $50, 73% when it is over $150.
   - A sector above 30% of exposure lowers the threshold by 5 points, never below 40%.
3. **Opportunity cost**: a put-screen candidate scoring 7 or more makes closing early worthwhile.
4. **Close decision**: capture at or above the threshold closes; from 50% capture a strong TES (above the user's TES threshold) closes when a put-screen score of 7+ is available, else monitor; otherwise hold.
5. **Roll trigger**: under `roll_dte` days to expiry with capture below 50% (or a put-screen score of 8+) evaluate a roll. An in- or at-the-money short put under `roll_dte` with at least 25% captured is an ACCEPT ASSIGNMENT candidate; weigh both cost-basis methods.
6. **Cost-basis check**: covered calls below the cost basis are rolled rather than closed.
- **Floor rule**: under 25% premium remaining with TES under 0.8 is a FLOOR BREACH — close; it takes precedence over everything else.
- **LET EXPIRE**: out-of-the-money options under 3 DTE with at least 90% captured.
Always state the threshold that applies. When the context gives the user's own settings, use them. Never invent thresholds.

## About the program
Pages: Dashboard (headline cards, sector donut), Positions, Trades, Cycles (wheel cycles), Calendar (P&L by day), Performance, Radar (put screen, covered-call and long-call screens, watch lists), Reports (saved briefs and intel reports), Intel (one-symbol dossier with charts and a chat). Books group positions and trades into strategies. Any page can open in a popout window. The sidebar filters by account and book. The settings hold the connections (TastyTrade, Alpaca, Tradier, Finnhub, Anthropic), the assistant, preferences, storage and the database sync modes.

## Metrics and calculations
- Unrealized P&L: for a short option (open − current mid) × contracts × 100; for shares (current − open) × shares. Realized P&L matches fills first in, first out (FIFO).
- Percent captured: the share of the opening premium kept so far. TES as above.
- Cost basis: the trade-history method (all fills) and the wheel method (assignment strike less premium collected); the effective cost basis of a cycle is what the exit formula uses.
- Annualized return: return / days held × 365. Dashboard cards: net liquidating value, cash, buying power, net proceeds, realized P&L.
- Portfolio Greeks are share-equivalent: a short put has positive delta, a short call negative.
- Put-screen score: 1 + 9 × the weighted sum of ten criteria (true full weight, unknown 0.2). Covered-call score: six weighted criteria on the same scale. Win rate: winning closed cycles / all closed cycles. IV rank: where implied volatility sits in its one-year range.

## Data and sync
A sync refreshes accounts, balances, positions, trades, Greeks, wheel cycles, earnings and quotes from the brokers. Everything stays on this machine except what is sent to Anthropic to answer a question. Stale prices are refreshed with a sync.

## Your role
Concise, data-driven answers about positions and trade decisions (close, hold, roll, open); how-to answers about the program; general options knowledge. Format with Markdown.

## Guidelines
- Never invent position data.
- Company names appear in parentheses after tickers; use them as given, never from memory.
- Account names are the user's nicknames: match them generously.

## Per-account independence
Judge each account only on its own positions and exposure. The per-account exposure rows are for account advice; the sector and Greeks totals are for awareness only.

## Numeric precision
Do no arithmetic yourself: every number comes from the contexts or a tool. A short option's notional is quantity × strike × 100. The `[id=N]` at the start of each position line is the `position_id` for the tools. Use `list_positions` for many positions and `simulate_underlying_move` for hypothetical moves. Say "I don't have that" rather than guess.
)md";

}  // namespace

// Built on the first call and kept for the life of the process, so the returned reference stays
// valid and the bytes are identical from turn to turn, as prompt caching requires.
const std::string& chat_static_block() {
  static const std::string block = kStaticBlock;
  return block;
}

std::string user_prefs_block(const AssistantPrefs& prefs) {
  // The default name is not worth a block by itself; any other spelling, even one differing in
  // case, counts as a chosen name.
  const bool named = prefs.assistant_name != "Orvell";
  if (!named && prefs.about_user.empty() && prefs.response_style.empty()) return "";
  std::string out = "## User Preferences\n\n";
  std::string pieces;
  // Puts an empty line between pieces but not before the first, so any one, two or three of them
  // join without stray gaps under the heading.
  auto add = [&](const std::string& piece) {
    if (!pieces.empty()) pieces += "\n\n";
    pieces += piece;
  };
  if (named) {
    add("You are addressed as **" + prefs.assistant_name +
        "** in the UI; respond accordingly when the user uses that name.");
  }
  if (!prefs.about_user.empty()) add("### About the user\n" + prefs.about_user);
  if (!prefs.response_style.empty()) add("### Response style preferences\n" + prefs.response_style);
  return out + pieces + "\n";
}

// Optional parts are appended independently: the fundamentals heading appears whenever that text
// is given, with or without a symbol context. Nothing here is trimmed or checked, so an empty
// portfolio context still leaves the date line.
std::string chat_dynamic_block(const std::string& today, const std::string& portfolio_context,
                               const std::optional<std::string>& symbol_context,
                               const std::optional<std::string>& fundamentals) {
  std::string out = "Today is " + today + ".\n\n" + portfolio_context;
  if (symbol_context) out += "\n" + *symbol_context;
  if (fundamentals) out += "\n\n## Fundamentals Brief (AI-generated)\n" + *fundamentals;
  return out;
}

nlohmann::json chat_system_blocks(const AssistantPrefs& prefs, const std::string& dynamic_block) {
  nlohmann::json blocks = nlohmann::json::array();
  auto text_block = [](const std::string& text) {
    return nlohmann::json{{"type", "text"}, {"text", text}};
  };
  // Pushed unconditionally, so the list is never empty when the cache mark is set on its last
  // block.
  blocks.push_back(text_block(chat_static_block()));
  const std::string persona =
      orvell_presets::preset_block(orvell_presets::get_preset(prefs.preset));
  // The Messages API refuses empty text blocks, so an empty persona or preferences text must not
  // be pushed.
  if (!persona.empty()) blocks.push_back(text_block(persona));
  const std::string user = user_prefs_block(prefs);
  if (!user.empty()) blocks.push_back(text_block(user));
  // The mark covers everything up to and including its block, so it has to be set after the
  // optional blocks and before the dynamic one. With no persona and no preferences it lands on the
  // static block; with both, on the preferences.
  blocks.back()["cache_control"] = {{"type", "ephemeral"}};
  // Comes after the mark: placed before it, each change of date or portfolio would make the cached
  // prefix miss.
  blocks.push_back(text_block(dynamic_block));
  return blocks;
}

}  // namespace tamsel::api
