/*
 * Scores the open short options of an account against exit rules and keeps the links between
 * trades, positions and wheel cycles in order. For a report, run_zilo has analyze_all_positions
 * load the account's rows, add sector and company data, and pass each short equity option through
 * compute_exit_analysis, whose action comes from determine_action; the results are then folded
 * into one JSON summary. The upkeep functions work on the open positions of all accounts instead
 * and write to the database: they link trades, correct the entry DTE and create or join wheel
 * cycles. The cycles matter to the report, since its cost basis and collected premium are read
 * from the cycle a position is linked to. The database is the shared state, reached through a
 * connection opened in each step, and results are also written as agent events.
 */
#include "sidecar/Team/zilo.h"

#include "common/clock.h"
#include "common/json_instances.h"
#include "common/pyfmt.h"
#include "sidecar/Team/db.h"
#include "sidecar/Team/fmp.h"
#include "sidecar/Team/iso_day.h"
#include "sidecar/Team/lifecycle.h"
#include "sidecar/Team/option_symbol.h"
#include "sidecar/Team/trade_actions.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace tamsel::zilo {

using nlohmann::ordered_json;

namespace {

const char* const kAgent = "Zilo";
const char* const kDash = "\xE2\x80\x94";

// Of the display order of the sectors, the first eight are the ones a diversified wheel book
// is expected to touch.
constexpr std::size_t kExpectedSectors = 8;

// ---- Small readers --------------------------------------------------------------------------

std::optional<double> opt_double(const sql::Row& row, const char* column) {
  // A column that the query did not select reads like a NULL one, so position_input can serve
  // queries with different column lists.
  return row.has(column) ? row[column].opt_double() : std::nullopt;
}

std::optional<std::string> opt_text(const sql::Row& row, const char* column) {
  return row.has(column) ? row[column].opt_text() : std::nullopt;
}

// NULL is tested before as_int, so a missing number stays distinct from a stored 0.
std::optional<int> opt_int(const sql::Row& row, const char* column) {
  if (!row.has(column) || row[column].is_null()) return std::nullopt;
  return static_cast<int>(row[column].as_int());
}

bool is_option(const std::string& instrument_type) {
  return ledger::is_option_instrument(instrument_type);
}

// A whole number as an integer in the JSON (quantities, thresholds), anything else as is.
ordered_json number(double value) {
  // The bound lies just below 2^53, up to which a double holds every whole number exactly, so the
  // cast loses nothing. 70.0 is written as 70 and 72.5 stays 72.5; a NaN fails the first test and
  // is passed on as a double.
  if (std::trunc(value) == value && std::fabs(value) < 9.0e15) {
    return static_cast<std::int64_t>(value);
  }
  return value;
}

// An empty optional becomes an explicit null, so the key is still present in the output.
template <typename T>
ordered_json opt_json(const std::optional<T>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

// ---- Exit formula steps --------------------------------------------------------------------

struct Elapsed {
  // Stays empty without a positive entry DTE. It can be 0 on the entry day, or negative when the
  // current DTE exceeds the recorded entry DTE; tes keeps 0.0 in all these cases.
  std::optional<double> pct;
  double tes = 0.0;
};

// Step 1: TES = capture / share of the entry DTE elapsed (0.0 without an elapsed share).
Elapsed time_efficiency(double capture, std::optional<int> dte_at_entry, int current_dte) {
  // Entered at 40 DTE with 30 left, 10 / 40 gives 25% elapsed; a capture of 50% then has a TES of
  // 50 / 25 = 2.0. Above 1 the premium decays faster than the time passes.
  Elapsed out;
  if (dte_at_entry && *dte_at_entry > 0) {
    // Held as a double so that the division below is not an integer one, which would give 0 for
    // any partly elapsed term.
    double elapsed_days = *dte_at_entry - current_dte;
    out.pct = elapsed_days / *dte_at_entry * 100.0;
  }
  // The test for a positive share also prevents a division by zero on the entry day.
  if (out.pct && *out.pct > 0) out.tes = capture / *out.pct;
  return out;
}

// Tests that strike and basis are present, not their values. Callers rely on it before they
// dereference either one.
bool call_with_basis(const PositionInput& p) {
  return p.option_type == "C" && p.strike && p.effective_cost_basis;
}

// Step 2: the close threshold by premium size and, for calls, strike against cost basis.
double close_threshold(const PositionInput& p, double total_premium, int current_dte,
                       const Thresholds& t) {
  // A call struck at or above the basis can be assigned without a loss on the shares, and its
  // target rises with the time left. The steps exclude each other, but the premium step adds to
  // them: a target of 70 at 30 DTE with 200 of premium gives 70 + 7 + 3 = 80.
  if (call_with_basis(p) && *p.strike >= *p.effective_cost_basis) {
    double threshold = t.cc_above_cb_close_target;
    if (current_dte >= 45) {
      threshold += 12;
    } else if (current_dte >= 28) {
      threshold += 7;
    } else if (current_dte >= 14) {
      threshold += 3;
    }
    if (total_premium > 150) threshold += 3;
    return threshold;
  }
  // Puts come here, as do calls below the basis and calls whose basis is unknown; the last use the
  // put target. With a put target of 70, a premium of 40 gives 60 and one of 200 gives 75, while
  // exactly 50 or 150 changes nothing.
  double threshold = call_with_basis(p) ? t.cc_below_cb_close_target : t.put_close_target;
  double small_cut = call_with_basis(p) ? 5 : 10;
  if (total_premium < 50) threshold -= small_cut;
  if (total_premium > 150) threshold += 5;
  return threshold;
}

// "Unknown" is excluded because it stands for missing data, so such positions must not count as
// sharing a concentrated sector.
bool in_sector_list(const std::string& sector, const std::vector<std::string>& sectors) {
  return sector != "Unknown" && std::find(sectors.begin(), sectors.end(), sector) != sectors.end();
}

}  // namespace

// Absent or NULL columns become empty optionals, or an empty string for the three plain text
// fields, so nothing is rejected here; compute_exit_analysis decides whether the data suffices.
// The account query selects no sector or company name, and analyze_all_positions fills those in
// afterwards.
PositionInput position_input(const sql::Row& row) {
  PositionInput p;
  if (row.has("id")) p.id = row["id"].int_or(0);
  p.symbol = opt_text(row, "symbol").value_or("");
  p.underlying_symbol = opt_text(row, "underlying_symbol").value_or("");
  p.instrument_type = opt_text(row, "instrument_type").value_or("");
  p.option_type = opt_text(row, "option_type");
  p.strike = opt_double(row, "strike");
  p.expiration_date = opt_text(row, "expiration_date");
  p.dte_at_entry = opt_int(row, "dte_at_entry");
  p.quantity = opt_double(row, "quantity");
  p.direction = opt_text(row, "direction");
  p.open_price = opt_double(row, "open_price");
  p.current_price = opt_double(row, "current_price");
  p.wheel_phase = opt_text(row, "wheel_phase");
  p.effective_cost_basis = opt_double(row, "effective_cost_basis");
  p.wheel_premium_collected = opt_double(row, "wheel_premium_collected");
  p.underlying_price = opt_double(row, "underlying_price");
  p.sector = opt_text(row, "sector");
  p.company_name = opt_text(row, "company_name");
  return p;
}

// The keys keep the order in which they are assigned, as ordered_json does not sort them. Quantity
// and threshold go through number() so that whole values show no decimal point.
ordered_json to_json(const ExitAnalysis& a) {
  ordered_json out;
  out["position_id"] = a.position_id;
  out["symbol"] = a.symbol;
  out["underlying_symbol"] = a.underlying_symbol;
  out["company_name"] = a.company_name;
  out["sector"] = a.sector;
  out["option_type"] = opt_json(a.option_type);
  out["strike"] = opt_json(a.strike);
  out["expiration_date"] = opt_json(a.expiration_date);
  out["direction"] = opt_json(a.direction);
  out["wheel_phase"] = opt_json(a.wheel_phase);
  out["quantity"] = number(a.quantity);
  out["open_price"] = a.open_price;
  out["current_price"] = a.current_price;
  out["total_premium"] = a.total_premium;
  out["pct_captured"] = a.pct_captured;
  out["pct_remaining"] = a.pct_remaining;
  out["dte_at_entry"] = opt_json(a.dte_at_entry);
  out["current_dte"] = a.current_dte;
  out["days_elapsed_pct"] = opt_json(a.days_elapsed_pct);
  out["tes"] = a.tes;
  out["close_threshold"] = number(a.close_threshold);
  out["floor_breach"] = a.floor_breach;
  out["brask_score"] = opt_json(a.brask_score);
  out["sector_overweight"] = a.sector_overweight;
  out["cc_above_cb"] = a.cc_above_cb;
  out["effective_cost_basis"] = opt_json(a.effective_cost_basis);
  out["assignment_cost_basis"] = opt_json(a.assignment_cost_basis);
  out["wheel_premium_collected"] = a.wheel_premium_collected;
  out["action"] = a.action;
  return out;
}

// The rules are tried from the top and the first match wins, so their order is part of the result.
// Each later rule may assume that the earlier ones failed: past the 50% block, for instance, the
// capture is known to be below 50.
std::string determine_action(const ActionInputs& in) {
  if (in.floor_breach) return FLOOR_BREACH;
  double threshold = in.close_threshold;
  // An overweight sector lowers the bar by 5 points, with 40 as the floor: 70 becomes 65, and 43
  // becomes 40. Only this local copy changes; the analysis reports the threshold as it was before.
  if (in.sector_overweight) threshold = std::max(threshold - 5, 40.0);
  if (in.pct_captured >= threshold) return CLOSE;
  // Reached with at least half the premium captured but the target not met. A fast capture closes
  // only if a replacement scoring 7 or more is on the list; otherwise the position is watched. A
  // missing score counts as no replacement.
  if (in.pct_captured >= 50) {
    if (in.tes > in.tes_close_threshold) {
      return in.brask_score && *in.brask_score >= 7 ? CLOSE : HOLD_MONITOR;
    }
    return HOLD;
  }
  // The comparison is strict: with a roll DTE of 21, day 20 is inside the window and day 21 is
  // not.
  bool inside_roll_window = in.current_dte < in.roll_dte;
  // A put at or in the money, with 25% up to 50% captured. This has to precede the roll rule,
  // which would otherwise claim those puts whose capture is under the roll ceiling. Without a
  // known underlying price the rule is skipped.
  if (in.option_type == "P" && in.underlying_price && in.strike &&
      *in.underlying_price <= *in.strike && inside_roll_window && in.pct_captured >= 25) {
    return ACCEPT_ASSIGNMENT;
  }
  if (inside_roll_window && in.pct_captured < in.roll_captured_ceiling) return EVALUATE_ROLL;
  // A candidate scoring 8 or more suggests a roll even outside the roll window, and whatever the
  // capture below 50%.
  if (in.brask_score && *in.brask_score >= 8) return EVALUATE_ROLL;
  return HOLD;
}

std::optional<ExitAnalysis> compute_exit_analysis(const PositionInput& position,
                                                  const std::vector<std::string>& overweight,
                                                  const Thresholds& thresholds) {
  // Queries the score on each call. For many positions, read it once and use the overload that
  // takes it, as analyze_all_positions does.
  return compute_exit_analysis(position, overweight, thresholds, _best_brask_score());
}

// Returns nothing unless the position is a short option with a positive open price, a current
// price and a readable expiry. The decision is made first on exact values; the output fields are
// filled in and rounded after it.
std::optional<ExitAnalysis> compute_exit_analysis(const PositionInput& p,
                                                  const std::vector<std::string>& overweight,
                                                  const Thresholds& t,
                                                  std::optional<double> brask_score) {
  // An empty direction also compares unequal to "Short", so it is turned away here without a
  // separate test.
  if (p.direction != "Short" || !is_option(p.instrument_type)) return std::nullopt;
  // The open price is the divisor of the capture, so zero must not get past this point. The checks
  // also make the dereferences below valid.
  if (!p.open_price || *p.open_price <= 0 || !p.current_price || !p.expiration_date) {
    return std::nullopt;
  }
  auto current_dte = ledger::compute_dte(*p.expiration_date);
  if (!current_dte) return std::nullopt;

  ExitAnalysis a;
  double open = *p.open_price;
  // Sold at 2.00 and now at 0.50, the capture is 75%. It turns negative when the option has become
  // dearer: at 3.00 it is -50%.
  double capture = (open - *p.current_price) / open * 100.0;
  Elapsed elapsed = time_efficiency(capture, p.dte_at_entry, *current_dte);
  // A missing or zero quantity is treated as one contract, so the premium size rules still have an
  // amount to work with.
  a.quantity = p.quantity && *p.quantity != 0 ? *p.quantity : 1.0;
  // Prices are per share and a contract covers 100 shares: 1.20 on 2 contracts is 240.
  a.total_premium = open * a.quantity * 100.0;
  a.close_threshold = close_threshold(p, a.total_premium, *current_dte, t);
  a.sector = p.sector && !p.sector->empty() ? *p.sector : "Unknown";
  a.sector_overweight = !overweight.empty() && in_sector_list(a.sector, overweight);
  // 100 minus the capture is the share of the premium still left. A position without a usable
  // entry DTE has a TES of 0.0 and so meets the second condition on its own.
  a.floor_breach = 100.0 - capture < t.floor_breach_threshold && elapsed.tes < 0.8;
  a.brask_score = brask_score;
  // Takes the unrounded capture and TES. A capture of 69.96 is displayed as 70.0 but does not
  // reach a threshold of 70, so the action cannot be recomputed reliably from the reported fields.
  a.action = determine_action({.pct_captured = capture,
                               .tes = elapsed.tes,
                               .close_threshold = a.close_threshold,
                               .current_dte = *current_dte,
                               .brask_score = brask_score,
                               .floor_breach = a.floor_breach,
                               .sector_overweight = a.sector_overweight,
                               .roll_dte = t.roll_dte,
                               .roll_captured_ceiling = t.roll_captured_ceiling,
                               .tes_close_threshold = t.tes_close_threshold,
                               .option_type = p.option_type,
                               .underlying_price = p.underlying_price,
                               .strike = p.strike});

  a.position_id = p.id;
  a.symbol = p.symbol;
  a.underlying_symbol = p.underlying_symbol;
  a.company_name = p.company_name.value_or("");
  a.option_type = p.option_type;
  a.strike = p.strike;
  a.expiration_date = p.expiration_date;
  a.direction = p.direction;
  a.wheel_phase = p.wheel_phase;
  a.open_price = open;
  a.current_price = *p.current_price;
  a.pct_captured = pyfmt::round_half_even(capture, 1);
  a.pct_remaining = pyfmt::round_half_even(100.0 - capture, 1);
  a.dte_at_entry = p.dte_at_entry;
  a.current_dte = *current_dte;
  // Left empty rather than 0 when the entry DTE is unknown, so that the output can tell the two
  // apart.
  if (elapsed.pct) a.days_elapsed_pct = pyfmt::round_half_even(*elapsed.pct, 1);
  a.tes = pyfmt::round_half_even(elapsed.tes, 2);
  a.cc_above_cb = call_with_basis(p) && *p.strike >= *p.effective_cost_basis;
  a.effective_cost_basis = p.effective_cost_basis;
  a.wheel_premium_collected = p.wheel_premium_collected.value_or(0.0);
  // For a put, the cost per share if it is assigned: the strike less the collected premium spread
  // over 100 shares, never below 0. A strike of 50 with 120 collected gives 48.80. Other positions
  // carry the basis of their cycle.
  if (p.option_type == "P" && p.strike) {
    double basis = std::max(0.0, *p.strike - a.wheel_premium_collected / 100.0);
    a.assignment_cost_basis = pyfmt::round_half_even(basis, 2);
  } else {
    a.assignment_cost_basis = p.effective_cost_basis;
  }
  return a;
}

// ---- Upkeep ----------------------------------------------------------------------------------

LinkResult link_trades_to_positions() {
  // Trades are matched to open positions by symbol and account. Positions are taken in id order,
  // so if two share both, the first takes all the unlinked trades. A position without an account
  // number matches none, as "=" is not true for NULL in SQL.
  LinkResult r;
  auto conn = db::get_connection();
  for (const auto& pos : conn.query(
           "SELECT id, symbol, account_number FROM positions WHERE status = 'open' ORDER BY id")) {
    // Counted before the update, because afterwards the rows no longer have a NULL position_id and
    // could not be told from the older links.
    sql::Params key = {pos["symbol"], pos["account_number"]};
    auto unlinked = conn.scalar(
                            "SELECT count(*) FROM trades WHERE symbol = ? AND account_number = ? "
                            "AND position_id IS NULL",
                            key)
                        ->as_int();
    // Older links are counted only for positions with nothing new to link, so a position with both
    // kinds of trade adds to linked alone.
    if (unlinked == 0) {
      r.already_linked += static_cast<int>(
          conn.scalar("SELECT count(*) FROM trades WHERE symbol = ? AND position_id = ?",
                      {pos["symbol"], pos["id"]})
              ->as_int());
      continue;
    }
    conn.execute(
        "UPDATE trades SET position_id = ? WHERE symbol = ? AND account_number = ? "
        "AND position_id IS NULL",
        {pos["id"], pos["symbol"], pos["account_number"]});
    r.linked += static_cast<int>(unlinked);
  }
  // Committed before the event is logged, so the log reports changes that are already stored.
  conn.commit();
  db::log_agent_event(
      kAgent, "analysis",
      fmt::format("Trade linking: {} linked, {} already linked", r.linked, r.already_linked));
  return r;
}

namespace {

// Days from the calendar date written in a trade's time stamp to the expiry, not below 0;
// none when either does not read as a date.
std::optional<int> entry_dte(const std::string& executed_at, const std::string& expiration) {
  // Only the first ten characters of the expiry are parsed, which drops a time part if there is
  // one. A trade on the 3rd with an expiry on the 17th of the same month gives 14.
  auto traded = ledger::parse_iso_day(executed_at);
  auto expires = ledger::parse_iso_day(expiration.substr(0, 10));
  if (!traded || !expires) return std::nullopt;
  return std::max(0, static_cast<int>((*expires - *traded).count()));
}

}  // namespace

// Recomputes the entry DTE of each open option from its earliest opening trade and writes only the
// values that differ. Running it again on unchanged data therefore updates nothing.
DteResult fix_dte_at_entry() {
  DteResult r;
  auto conn = db::get_connection();
  for (const auto& pos :
       conn.query("SELECT id, symbol, account_number, expiration_date, dte_at_entry FROM positions "
                  "WHERE status = 'open' AND instr(instrument_type, 'Option') > 0 "
                  "AND expiration_date IS NOT NULL AND expiration_date != '' ORDER BY id")) {
    // Trades are looked up by symbol and account, not by position_id, so this does not depend on
    // the linking step. The oldest STO or BTO wins, so later additions to the position do not
    // shift its entry DTE.
    auto opened = conn.scalar(
        "SELECT executed_at FROM trades WHERE symbol = ? AND account_number = ? "
        "AND action IN ('STO', 'BTO') ORDER BY executed_at LIMIT 1",
        {pos["symbol"], pos["account_number"]});
    auto dte = opened && !opened->is_null()
                   ? entry_dte(opened->as_text(), pos["expiration_date"].as_text())
                   : std::nullopt;
    // Also counts positions whose trade time or expiry cannot be read as a date; their stored
    // value is left alone.
    if (!dte) {
      ++r.no_trade_found;
    } else if (pos["dte_at_entry"].opt_int() == *dte) {
      ++r.unchanged;
    } else {
      conn.execute("UPDATE positions SET dte_at_entry = ? WHERE id = ?", {*dte, pos["id"]});
      ++r.corrected;
    }
  }
  conn.commit();
  db::log_agent_event(kAgent, "analysis",
                      fmt::format("DTE correction: {} corrected, {} unchanged, {} no trade found",
                                  r.corrected, r.unchanged, r.no_trade_found));
  return r;
}

namespace {

// An open position as the cycle grouping needs it. NULL texts are read as empty strings, which
// match none of the type or direction tests below; linked tells whether the row already had a
// cycle when it was read.
struct GroupPosition {
  std::int64_t id = 0;
  std::string instrument_type, option_type, direction;
  std::optional<double> open_price, quantity;
  bool linked = false;
};

bool long_shares(const GroupPosition& p) {
  return p.instrument_type == "Equity" && p.direction == "Long";
}
bool short_option(const GroupPosition& p, const char* type) {
  return p.instrument_type == "Equity Option" && p.option_type == type && p.direction == "Short";
}

// Judges the group as a whole, with shares ranking above puts: shares plus a short put is still
// "shares", and shares plus a short call is "covered_call". A short call without long shares gives
// no phase by itself, so it cannot start a cycle.
std::optional<std::string> group_phase(const std::vector<GroupPosition>& group) {
  auto any = [&](auto pred) { return std::any_of(group.begin(), group.end(), pred); };
  bool shares = any(long_shares);
  bool calls = any([](const GroupPosition& p) { return short_option(p, "C"); });
  bool puts = any([](const GroupPosition& p) { return short_option(p, "P"); });
  if (shares && calls) return "covered_call";
  if (shares) return "shares";
  if (puts) return "put";
  return std::nullopt;
}

// The wheel phase a position stands for by itself; none for a long option or short shares,
// which sit beside a cycle without being one of its legs.
std::optional<std::string> own_phase(const GroupPosition& p) {
  if (long_shares(p)) return "shares";
  if (short_option(p, "C")) return "covered_call";
  if (short_option(p, "P")) return "put";
  return std::nullopt;
}

// Stores the position's own phase, not that of its cycle. A long option is thus linked with a NULL
// phase, which overwrites whatever was there.
void link_position(sql::Db& conn, const GroupPosition& p, std::int64_t cycle_id) {
  auto phase = own_phase(p);
  conn.execute("UPDATE positions SET wheel_cycle_id = ?, wheel_phase = ? WHERE id = ?",
               {cycle_id, phase ? sql::Value(*phase) : sql::Value(), p.id});
}

// Earlier links gave such positions their cycle's phase (a long call read "put"): clear it.
void clear_borrowed_phases(sql::Db& conn) {
  // The condition repeats in SQL the cases for which own_phase gives a value. The two must change
  // together, or phases written by link_position would be wiped on the next run.
  conn.execute(
      "UPDATE positions SET wheel_phase = NULL WHERE status = 'open' AND wheel_phase IS NOT NULL "
      "AND NOT ((instrument_type = 'Equity' AND direction = 'Long') OR "
      "(instrument_type = 'Equity Option' AND direction = 'Short' AND option_type IN ('C', 'P')))");
}

std::int64_t insert_cycle(sql::Db& conn, const sql::Value& account, const std::string& underlying,
                          const std::string& phase, const std::vector<GroupPosition>& group) {
  // Both stay at zero and empty for a put cycle, where no shares are held yet. Otherwise they come
  // from the first long share position of the group, which is the one with the lowest id.
  double shares_held = 0;
  std::optional<double> assignment_strike;
  auto first_shares = std::find_if(group.begin(), group.end(), long_shares);
  if (phase != "put" && first_shares != group.end()) {
    shares_held = first_shares->quantity.value_or(0);
    assignment_strike = first_shares->open_price;
  }
  // A wheel found already under way (the first sync of an account) starts where its trades
  // show it began and carries what it has taken in since; now only when the ledger cannot
  // tell.
  std::optional<std::string> holder = account.opt_text();
  std::string started =
      lifecycle::wheel_opening_time(conn, holder, underlying).value_or(clock::now_utc_sql());
  // Needs the start time found above, since that bounds the premium counted. The cost basis in the
  // insert is in turn derived from this premium.
  double premium = lifecycle::cycle_premium(conn, holder, underlying, started);
  conn.execute(
      "INSERT INTO wheel_cycles (underlying_symbol, account_number, status, phase, shares_held, "
      "assignment_strike, total_premium_collected, effective_cost_basis, started_at) "
      "VALUES (?, ?, 'active', ?, ?, ?, ?, ?, ?)",
      {underlying, account, phase, shares_held, assignment_strike, premium,
       lifecycle::effective_cost_basis(assignment_strike, shares_held, premium), started});
  // Has to be read before anything else is inserted on this connection, as it refers to the latest
  // insert.
  return conn.last_insert_rowid();
}

}  // namespace

// Sorts the open positions into groups by account and underlying, then gives each group its active
// cycle: an existing one is brought to the current phase and joined, a missing one is created if
// the group has a phase. Everything is committed together at the end.
CycleResult create_wheel_cycles() {
  CycleResult r;
  auto conn = db::get_connection();
  // Runs before the linking, so stale phases are also cleared on positions that are already linked
  // and that the loop below skips.
  clear_borrowed_phases(conn);
  using GroupKey = std::pair<std::string, std::string>;
  // The map sorts by key, so this list keeps the order in which the groups first appear and cycles
  // are created by lowest position id.
  std::vector<GroupKey> order;
  std::map<GroupKey, std::vector<GroupPosition>> groups;
  for (const auto& row : conn.query(
           "SELECT id, underlying_symbol, instrument_type, option_type, direction, open_price, "
           "quantity, wheel_cycle_id, account_number FROM positions WHERE status = 'open' "
           "ORDER BY id")) {
    // A NULL account becomes an empty string so that it can serve as a key; it is turned back into
    // NULL before it reaches the database.
    GroupKey key{row["account_number"].text_or(""), row["underlying_symbol"].text_or("")};
    if (!groups.count(key)) order.push_back(key);
    groups[key].push_back({row["id"].as_int(), row["instrument_type"].text_or(""),
                           row["option_type"].text_or(""), row["direction"].text_or(""),
                           row["open_price"].opt_double(), row["quantity"].opt_double(),
                           !row["wheel_cycle_id"].is_null()});
  }
  for (const auto& key : order) {
    const auto& [account, underlying] = key;
    const auto& group = groups[key];
    auto phase = group_phase(group);
    sql::Value account_value = account.empty() ? sql::Value() : sql::Value(account);
    // "IS ?" instead of "=" lets a NULL account find its own cycle. With "=" such a group would
    // never match and would get a new cycle on each run.
    auto cycle = conn.query_one(
        "SELECT id, phase FROM wheel_cycles WHERE underlying_symbol = ? AND account_number IS ? "
        "AND status = 'active' ORDER BY id LIMIT 1",
        {underlying, account_value});
    if (cycle) {
      std::int64_t id = (*cycle)["id"].as_int();
      std::string cycle_phase = (*cycle)["phase"].text_or("");
      // A group without a phase, for example one with only a long option left, keeps the phase its
      // cycle already has.
      if (phase && *phase != cycle_phase) {
        conn.execute("UPDATE wheel_cycles SET phase = ? WHERE id = ?", {*phase, id});
      }
      for (const auto& p : group) {
        // Positions that already have a cycle are not moved, even if it is a different one.
        if (p.linked) continue;
        link_position(conn, p, id);
        ++r.updated_positions;
      }
      continue;
    }
    if (!phase) continue;
    std::int64_t id = insert_cycle(conn, account_value, underlying, *phase, group);
    ++r.created;
    // Unlike the branch above, this links the whole group, including positions that still point to
    // another cycle. They are not added to updated_positions, which counts only those that joined
    // an existing cycle.
    for (const auto& p : group) link_position(conn, p, id);
  }
  conn.commit();
  db::log_agent_event(
      kAgent, "analysis",
      fmt::format("Wheel cycles: {} created, {} positions linked", r.created, r.updated_positions));
  return r;
}

sync::UpkeepHooks upkeep_hooks() {
  // Each hook reduces its result to the one count that stands for changes made: trades linked,
  // entry DTEs corrected, cycles created.
  return {[] { return link_trades_to_positions().linked; },
          [] { return fix_dte_at_entry().corrected; },
          [] { return create_wheel_cycles().created; }};
}

// ---- Account analysis ------------------------------------------------------------------------

std::optional<double> _best_brask_score() {
  auto conn = db::get_connection();
  return _best_brask_score(conn);
}

std::optional<double> _best_brask_score(sql::Db& conn) {
  // max() over no rows still returns one row, holding NULL, so an empty list comes out as no score
  // rather than 0.
  auto best = conn.scalar(
      "SELECT max(i.brask_score) FROM watchlist_items i JOIN watchlists w ON w.id = i.watchlist_id "
      "WHERE w.owner = 'brask' AND i.status = 'active'");
  return best ? best->opt_double() : std::nullopt;
}

// Counts underlyings per sector, each once whatever its size or number of positions. From these
// counts come the overweight sectors and the expected ones that are absent.
SectorContext _get_sector_context(const std::string& account_number) {
  SectorContext ctx;
  std::vector<std::string> underlyings;
  {
    // The inner block limits the connection to the query, so it is not held during the company
    // lookups that follow.
    auto conn = db::get_connection();
    for (const auto& row : conn.query(
             "SELECT DISTINCT underlying_symbol FROM positions WHERE account_number = ? "
             "AND status = 'open' AND underlying_symbol IS NOT NULL AND underlying_symbol != '' "
             "ORDER BY underlying_symbol",
             {account_number})) {
      underlyings.push_back(row[0].as_text());
    }
  }
  // The company-data module answers every symbol and never raises; a symbol it knows
  // nothing about has the sector "Unknown".
  auto profiles = fmp::get_profiles_bulk(underlyings);
  std::map<std::string, int> counts;
  for (const auto& symbol : underlyings) {
    std::string sector = "Unknown";
    if (auto it = profiles.find(symbol); it != profiles.end()) {
      ctx.company_names[symbol] = it->second.company_name;
      if (!it->second.sector.empty()) sector = it->second.sector;
    }
    ctx.sectors[symbol] = sector;
    // Adds a sector when it is first met, so by_sector follows the alphabetical order of the
    // underlyings; the zero is a placeholder until the counts are complete.
    if (counts[sector]++ == 0) ctx.by_sector.emplace_back(sector, 0);
  }
  for (auto& [sector, count] : ctx.by_sector) count = counts[sector];
  ctx.total_underlyings = static_cast<int>(underlyings.size());
  for (const auto& [sector, count] : ctx.by_sector) {
    // Strictly more than 30%: of 10 underlyings, 3 in one sector pass and 4 are overweight. With
    // three or fewer, a single one is enough, since 1 > 0.9. Unknown sectors cannot be overweight
    // but still count in the total.
    if (sector != "Unknown" && count > 0.3 * ctx.total_underlyings) {
      ctx.overweight.push_back(sector);
    }
  }
  // An account without open positions has no counts, so all the expected sectors are listed as
  // missing.
  for (std::size_t i = 0; i < kExpectedSectors; ++i) {
    std::string sector(fmp::SECTOR_ORDER[i]);
    if (!counts.count(sector)) ctx.missing_sectors.push_back(sector);
  }
  return ctx;
}

// Sorts the open positions of the account into four lists, each position going to exactly one, and
// analyzes the short equity options on the way.
AccountAnalysis analyze_all_positions(const std::string& account_number, const Thresholds& t) {
  AccountAnalysis out;
  std::vector<PositionInput> positions;
  {
    auto conn = db::get_connection();
    // The left joins keep positions that have no cycle or no greeks. The subquery picks the latest
    // snapshot, with the higher id deciding a tie. NULLIF turns a price of 0 into NULL; otherwise
    // a put would look in the money and could be advised for assignment.
    for (const auto& row :
         conn.query("SELECT p.id, p.symbol, p.underlying_symbol, p.instrument_type, p.option_type, "
                    "p.strike, p.expiration_date, p.dte_at_entry, p.quantity, p.direction, "
                    "p.open_price, p.current_price, p.wheel_phase, w.effective_cost_basis, "
                    "w.total_premium_collected AS wheel_premium_collected, "
                    "NULLIF(g.underlying_price, 0) AS underlying_price "
                    "FROM positions p LEFT JOIN wheel_cycles w ON w.id = p.wheel_cycle_id "
                    "LEFT JOIN greeks_history g ON g.id = (SELECT h.id FROM greeks_history h "
                    "WHERE h.position_id = p.id ORDER BY h.snapshot_at DESC, h.id DESC LIMIT 1) "
                    "WHERE p.account_number = ? AND p.status = 'open' "
                    "ORDER BY p.underlying_symbol, p.expiration_date, p.id",
                    {account_number})) {
      positions.push_back(position_input(row));
    }
  }
  out.sector_context = _get_sector_context(account_number);
  // One read of the put-screen list serves the whole run.
  auto brask = _best_brask_score();
  // Sector and company name are set before the analysis, because the overweight rule reads the
  // sector from the position itself.
  for (auto& p : positions) {
    const auto& ctx = out.sector_context;
    auto sector = ctx.sectors.find(p.underlying_symbol);
    p.sector = sector != ctx.sectors.end() ? sector->second : "Unknown";
    auto name = ctx.company_names.find(p.underlying_symbol);
    p.company_name = name != ctx.company_names.end() ? name->second : "";
    if (p.instrument_type == "Equity Option" && p.direction == "Short") {
      if (auto a = compute_exit_analysis(p, ctx.overweight, t, brask)) {
        out.short_options.push_back(std::move(*a));
      } else {
        // A short option that cannot be analyzed, say for lack of a current price, is kept here,
        // so it still shows in the totals of the log entry.
        out.other.push_back(p);
      }
    } else if (p.instrument_type == "Equity Option") {
      out.long_options.push_back(p);
    } else if (p.instrument_type == "Equity") {
      out.equity.push_back(p);
    } else {
      out.other.push_back(p);
    }
  }
  db::log_agent_event(
      kAgent, "analysis",
      fmt::format("Analysis complete: {} short options analyzed, {} equity, {} long options, {} "
                  "other",
                  out.short_options.size(), out.equity.size(), out.long_options.size(),
                  out.other.size()),
      "account=" + account_number);
  return out;
}

namespace {

// Shared by the alert's detail and the summary, so both show a flag in the same form.
ordered_json flag_json(const CostBasisFlag& f) {
  return {{"symbol", f.symbol},
          {"underlying", f.underlying},
          {"cc_strike", f.cc_strike},
          {"effective_cb", f.effective_cb},
          {"gap", f.gap},
          {"expiration_date", opt_json(f.expiration_date)}};
}

}  // namespace

// Finds the short calls struck below their cycle's cost basis, where assignment would sell the
// shares under cost. The inner join leaves out positions without a cycle, as they have no basis to
// compare with.
std::vector<CostBasisFlag> check_cost_basis_flags(const std::string& account_number) {
  std::vector<CostBasisFlag> flags;
  {
    auto conn = db::get_connection();
    for (const auto& row :
         conn.query("SELECT p.symbol, p.underlying_symbol, p.strike, p.expiration_date, "
                    "w.effective_cost_basis FROM positions p JOIN wheel_cycles w "
                    "ON w.id = p.wheel_cycle_id WHERE p.account_number = ? AND p.status = 'open' "
                    "AND p.instrument_type = 'Equity Option' AND p.option_type = 'C' "
                    "AND p.direction = 'Short' AND w.effective_cost_basis IS NOT NULL "
                    "AND p.strike IS NOT NULL ORDER BY p.id",
                    {account_number})) {
      double strike = row["strike"].as_double();
      double basis = row["effective_cost_basis"].as_double();
      // A strike equal to the basis is not flagged, which agrees with cc_above_cb in the exit
      // analysis.
      if (strike >= basis) continue;
      // The gap is negative by construction: a strike of 45 against a basis of 47.50 gives -2.50.
      flags.push_back({row["symbol"].text_or(""), row["underlying_symbol"].text_or(""), strike,
                       basis, strike - basis, row["expiration_date"].opt_text()});
    }
  }
  // The alert is logged only when there is something to flag, so a run without findings leaves no
  // empty alert.
  if (!flags.empty()) {
    ordered_json detail = ordered_json::array();
    for (const auto& f : flags) detail.push_back(flag_json(f));
    db::log_agent_event(
        kAgent, "alert",
        fmt::format("Cost basis flags: {} CC position(s) below effective cost basis", flags.size()),
        detail.dump());
  }
  return flags;
}

namespace {

ordered_json short_entry(const ExitAnalysis& a) {
  return {{"underlying", a.underlying_symbol},
          {"symbol", a.symbol},
          {"option_type", opt_json(a.option_type)},
          {"strike", opt_json(a.strike)},
          {"expiration", opt_json(a.expiration_date)},
          {"dte", a.current_dte},
          {"pct_captured", a.pct_captured},
          {"total_premium", a.total_premium}};
}

ordered_json full_entry(const ExitAnalysis& a) {
  return {{"underlying", a.underlying_symbol},
          {"company_name", a.company_name},
          {"sector", a.sector},
          {"sector_overweight", a.sector_overweight},
          {"symbol", a.symbol},
          {"option_type", opt_json(a.option_type)},
          {"strike", opt_json(a.strike)},
          {"expiration", opt_json(a.expiration_date)},
          {"dte", a.current_dte},
          {"pct_captured", a.pct_captured},
          {"tes", a.tes},
          {"action", a.action},
          {"total_premium", a.total_premium}};
}

// Keeps the order of the analysis: underlying, then expiry, then id. Without a match the result is
// an empty array, not null.
ordered_json entries_with_action(const std::vector<ExitAnalysis>& all, const char* action) {
  ordered_json out = ordered_json::array();
  for (const auto& a : all) {
    if (a.action == action) out.push_back(short_entry(a));
  }
  return out;
}

}  // namespace

// Runs the analysis and the cost basis check, then builds the summary that is both returned and,
// in a shortened form, logged. It changes no positions or cycles, so links and phases are reported
// as the last upkeep left them.
ordered_json run_zilo(const std::string& account_number, const Thresholds& t) {
  db::log_agent_event(kAgent, "analysis",
                      fmt::format("Zilo analysis started {} account {}", kDash, account_number));
  auto analysis = analyze_all_positions(account_number, t);
  auto flags = check_cost_basis_flags(account_number);
  const auto& shorts = analysis.short_options;
  // determine_action gives each short option exactly one action, so the six counts below add up to
  // short_options.
  auto count = [&](const char* action) {
    return std::count_if(shorts.begin(), shorts.end(),
                         [&](const ExitAnalysis& a) { return a.action == action; });
  };

  ordered_json s;
  s["account_number"] = account_number;
  s["short_options"] = shorts.size();
  s["equity_positions"] = analysis.equity.size();
  s["long_options"] = analysis.long_options.size();
  s["floor_breaches"] = count(FLOOR_BREACH);
  s["close_recs"] = count(CLOSE);
  s["roll_recs"] = count(EVALUATE_ROLL);
  s["hold_monitor"] = count(HOLD_MONITOR);
  s["accept_assign_recs"] = count(ACCEPT_ASSIGNMENT);
  s["hold_recs"] = count(HOLD);
  s["cost_basis_flags"] = flags.size();
  ordered_json distribution = ordered_json::object();
  // Filled pair by pair to keep the order of by_sector, which a sorted object would lose.
  for (const auto& [sector, n] : analysis.sector_context.by_sector) distribution[sector] = n;
  s["sector_distribution"] = distribution;
  s["overweight_sectors"] = analysis.sector_context.overweight;
  s["missing_sectors"] = analysis.sector_context.missing_sectors;
  s["floor_list"] = entries_with_action(shorts, FLOOR_BREACH);
  s["close_list"] = entries_with_action(shorts, CLOSE);
  s["roll_list"] = entries_with_action(shorts, EVALUATE_ROLL);
  s["accept_assign_list"] = entries_with_action(shorts, ACCEPT_ASSIGNMENT);
  s["hold_monitor_list"] = entries_with_action(shorts, HOLD_MONITOR);
  s["cb_flags_list"] = ordered_json::array();
  for (const auto& f : flags) s["cb_flags_list"].push_back(flag_json(f));
  s["all_short_options"] = ordered_json::array();
  for (const auto& a : shorts) s["all_short_options"].push_back(full_entry(a));
  s["equity_positions_list"] = ordered_json::array();
  for (const auto& p : analysis.equity) {
    s["equity_positions_list"].push_back({{"underlying", p.underlying_symbol},
                                          {"quantity", opt_json(p.quantity)},
                                          {"open_price", opt_json(p.open_price)},
                                          {"current_price", opt_json(p.current_price)}});
  }

  // A copy is trimmed so that the returned summary keeps all its lists. The dropped action lists
  // can be rebuilt from all_short_options, which stays, and the cost basis flags have their own
  // alert.
  ordered_json detail = s;
  for (const char* key :
       {"floor_list", "close_list", "roll_list", "hold_monitor_list", "cb_flags_list"}) {
    detail.erase(key);
  }
  // The message has no figure for HOLD_MONITOR, so its counts can add up to less than the number
  // analyzed. The replace handler puts a substitute character for invalid UTF-8, for example in a
  // company name, where dump would otherwise throw and end the run.
  db::log_agent_event(
      kAgent, "analysis",
      fmt::format("Zilo complete | {} analyzed | \xF0\x9F\x9A\xA8{} \xF0\x9F\x9F\xA2{} "
                  "\xF0\x9F\x94\xB4{} \xE2\x9C\x85{} \xE2\x9A\xAA{}",
                  shorts.size(), count(FLOOR_BREACH), count(CLOSE), count(EVALUATE_ROLL),
                  count(ACCEPT_ASSIGNMENT), count(HOLD)),
      detail.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
  return s;
}

}  // namespace tamsel::zilo
