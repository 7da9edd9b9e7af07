// The chat tools through their dispatcher on a fixture desk, with Tradier absent or played by
// the fake Tradier server on 127.0.0.1.
#include "common/json_instances.h"
#include "sidecar/Team/orvell_tools.h"

#include "sidecar/Team/db.h"
#include "sidecar/Team/fmp.h"
#include "sidecar/Team/iso_day.h"
#include "sidecar/Team/option_symbol.h"
#include "sidecar/Team/zilo.h"
#include "tests/fakes/analytics_fixture.h"
#include "tests/fakes/fake_tradier.h"
#include "tests/fakes/ledger_rows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

using namespace tamsel;
using namespace tamsel::test;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// The fixture day is 2025-06-02.
const std::string kPut70 = "KO    250718P00070000";
// A symbol is the root padded to six characters, then yymmdd, P or C, and the strike times 1000 in
// eight digits: 00050000 is 50.00. This put expires 18 days after the fixture day.
const std::string kPut50 = "KO    250620P00050000";
// Strike 75, expiring 46 days after the fixture day.
const std::string kCall = "KO    250718C00075000";

// Strike 10 + i keeps each symbol distinct, so 205 calls give 205 different puts with strikes from
// 10 to 214.
std::string ledger_symbol(int i) { return ledger::occ_symbol("ZZZ", "2025-07-18", 'P', 10 + i); }

// Shared fixture for the tool tests. A test writes rows through the helpers, then calls run with
// only a tool name and its input, so the rows reach the tool through the database and not through
// an object handed over. Tradier stays absent until a test connects a fake one.
class ToolsTest : public AnalyticsTest {
 protected:
  // The base set-up comes first because exec below opens the desk. The signal baseline is kept
  // outside the desk's rows, so it is cleared as well: otherwise one test's baseline would be the
  // "last look" of the next. The label is what records later show as the account.
  void SetUp() override {
    AnalyticsTest::SetUp();
    orvell_tools::_reset_signal_snapshot();
    exec("INSERT INTO accounts (account_number, label) VALUES (?, 'MAIN ROTH')", {kAccount});
  }
  // Clears the baseline again, so a later test of another fixture in the same process doesn't
  // start from this test's signals.
  void TearDown() override {
    orvell_tools::_reset_signal_snapshot();
    AnalyticsTest::TearDown();
  }

  // Opens a desk for the one statement and commits before the desk goes out of scope, so that the
  // connection a tool uses can see the change.
  void exec(const std::string& sql, const sql::Params& params = {}) {
    auto desk = open_desk();
    desk.execute(sql, params);
    desk.commit();
  }
  // Returns the new row's id, which the tests pass on as position_id. The commit comes before the
  // return for the same reason as in exec.
  std::int64_t position(const PositionFields& p) {
    auto desk = open_desk();
    auto id = add_position(desk, p);
    desk.commit();
    return id;
  }
  std::int64_t trade(const TradeFields& t) {
    auto desk = open_desk();
    auto id = add_trade(desk, t);
    desk.commit();
    return id;
  }
  // The latest Greeks snapshot: option mid, delta and the underlying's price.
  void greeks(std::int64_t id, std::optional<double> mid, std::optional<double> delta,
              std::optional<double> underlying = std::nullopt, int dte = 20) {
    // An absent mid, delta or underlying goes in as NULL. The dte is stored as given and isn't
    // derived from the symbol: a put with 46 calendar days left can carry a snapshot that says 20.
    // Theta, gamma and iv are fixed, since no expectation here reads them.
    exec(
        "INSERT INTO greeks_history (position_id, snapshot_at, option_price, delta, "
        "underlying_price, dte, theta, gamma, iv) VALUES (?, '2025-06-02 10:00:00', ?, ?, ?, ?, "
        "-0.02, 0.01, 0.3)",
        {id, mid, delta, underlying, dte});
  }

  static ordered_json run(const std::string& tool, const json& input = json::object()) {
    return orvell_tools::execute(tool, input);
  }

  // These members are built before SetUp and outlive TearDown, so they cover the whole test. A
  // test that wants Tradier declares its TradierConnection in its own body, after them.
  ScopedEnv no_token_{"TRADIER_TOKEN", nullptr};
  ScopedEnv no_base_{"TRADIER_BASE_URL", nullptr};
  // Company profiles come from the cache only: no key, so no request leaves the machine.
  ScopedEnv no_finnhub_{"FINNHUB_API_KEY", nullptr};
};

// ---- Tool list and dispatcher --------------------------------------------------------------

TEST(ToolList, ElevenToolsInTheirOrder) {
  std::vector<std::string> names;
  for (const auto& t : orvell_tools::TOOLS) {
    names.push_back(t.name);
    // The schema is held as text, so malformed JSON throws here and fails the test.
    auto schema = json::parse(t.input_schema);
    EXPECT_EQ(schema["type"], "object") << t.name;
    EXPECT_TRUE(schema["properties"].is_object()) << t.name;
    // A required key that isn't among the properties would ask the model for an argument it has no
    // description of. A schema with no "required" entry yields null here, which loops zero times
    // and counts as empty below.
    for (const auto& key : schema["required"]) {
      EXPECT_TRUE(schema["properties"].contains(key)) << t.name << " " << key;
    }
    // These four must be callable with an empty object. The comparison works both ways: a fifth
    // tool without required fields fails, and so does one of these four gaining a required field.
    bool optional_only = t.name == "list_positions" || t.name == "historical_trades" ||
                         t.name == "list_signals" || t.name == "check_signal_changes";
    EXPECT_EQ(schema["required"].empty(), optional_only) << t.name;
    EXPECT_FALSE(t.description.empty());
  }
  // ElementsAre compares position by position, so reordering the table fails as surely as adding
  // or dropping a tool.
  EXPECT_THAT(names, ::testing::ElementsAre("get_position_details", "compute_roll", "current_quote",
                                            "list_positions", "simulate_underlying_move",
                                            "suggest_roll_targets", "suggest_close_price",
                                            "historical_trades", "list_signals",
                                            "check_signal_changes", "evaluate_assignment"));
}

// Bad input has to come back as an object holding nothing but "error", whatever goes wrong: an
// unknown tool, a missing field, a wrong type, a lookup that finds nothing, or an exception from
// below.
TEST_F(ToolsTest, DispatcherAnswersErrorsInsteadOfRaising) {
  // The compute_roll cases name position 1, the id a first row gets in an empty table, so that
  // their refusal comes from the strike or the date and not from a missing position.
  position({.symbol = kPut50, .open_price = 1.0, .current_price = 0.5});
  struct Case {
    const char* name;
    std::string tool;
    json input;
    std::string error_prefix;
  };
  // Doubly braced pairs become a JSON object, while the array case has to be spelled out with
  // json::array. The last case shows that numeric text is converted: "7" gets as far as the lookup
  // and fails there, where "abc" is already refused as invalid input.
  const Case cases[] = {
      {"unknown tool", "x", json::object(), "unknown tool: x"},
      {"missing id", "get_position_details", json::object(),
       "missing required field: 'position_id'"},
      {"id as a word", "get_position_details", {{"position_id", "abc"}}, "invalid input: "},
      {"id null", "evaluate_assignment", {{"position_id", nullptr}}, "invalid input: "},
      {"strike as a word",
       "compute_roll",
       {{"position_id", 1}, {"new_strike", "high"}, {"new_exp", "2025-07-18"}},
       "invalid input: "},
      {"missing new_exp",
       "compute_roll",
       {{"position_id", 1}, {"new_strike", 48}},
       "missing required field: 'new_exp'"},
      {"limit as a word", "list_positions", {{"limit", "lots"}}, "invalid input: "},
      {"flag as a word",
       "check_signal_changes",
       {{"include_unchanged", "maybe"}},
       "invalid input: "},
      {"input not an object", "list_signals", json::array({1}), "invalid input: "},
      {"id as text is read",
       "get_position_details",
       {{"position_id", "7"}},
       "no open position with id 7"},
  };
  // The size check rules out half-filled answers that carry an error next to data. rfind with
  // position 0 tests for a prefix, because the text after "invalid input: " isn't pinned down.
  for (const auto& c : cases) {
    auto out = run(c.tool, c.input);
    ASSERT_TRUE(out.contains("error")) << c.name << ": " << out.dump();
    EXPECT_EQ(out.size(), 1u) << c.name;
    EXPECT_EQ(out["error"].get<std::string>().rfind(c.error_prefix, 0), 0u)
        << c.name << ": " << out.dump();
  }
  EXPECT_EQ(run("x").dump(), R"({"error":"unknown tool: x"})");

  // A failing service: the ledger file is gone.
  std::filesystem::remove(dir_ / "desk.db");
  // This step must come last, since the desk is of no use once its file is gone. The failure
  // surfaces while the tool runs, so it gets another prefix than bad input does.
  auto failed = run("list_positions");
  EXPECT_EQ(failed["error"].get<std::string>().rfind("tool execution failed: ", 0), 0u);
}

// ---- Position records -------------------------------------------------------------------

TEST_F(ToolsTest, PositionRecordsCarryTheirNumbers) {
  // This put has two prices on purpose, 0.55 in its row and 0.50 in the snapshot below, so each
  // expected number shows which of the two it was computed from.
  auto put =
      position({.symbol = kPut70, .open_price = 1.20, .current_price = 0.55, .dte_at_entry = 60});
  greeks(put, 0.50, -0.25);
  // The lower-case 'p' checks that the record reports the type in upper case.
  exec("UPDATE positions SET notes = 'rolled once', option_type = 'p' WHERE id = ?", {put});
  exec("INSERT INTO sector_map (symbol, sector) VALUES ('KO', 'Consumer Defensive')");
  auto call = position({.symbol = kCall, .quantity = 2, .open_price = 0.80, .current_price = 0.40});
  auto shares = position({.symbol = "KO",
                          .direction = "Long",
                          .quantity = 100,
                          .open_price = 60,
                          .current_price = 62.5,
                          .instrument_type = "Equity"});

  auto p = run("get_position_details", {{"position_id", put}});
  EXPECT_EQ(p["account"], "MAIN ROTH");
  EXPECT_EQ(p["option_type"], "P");
  // 70 x 100 shares x 1 contract.
  EXPECT_DOUBLE_EQ(p["notional"].get<double>(), 7000.0);
  // Strike less premium for a short put: 70 - 1.20 = 68.80. The maximum loss is that figure times
  // 100, the case of the shares falling to zero.
  EXPECT_DOUBLE_EQ(p["breakeven"].get<double>(), 68.8);
  EXPECT_DOUBLE_EQ(p["max_loss"].get<double>(), 6880.0);
  EXPECT_DOUBLE_EQ(p["current_mid"].get<double>(), 0.5);
  EXPECT_DOUBLE_EQ(p["unrealized_pnl"].get<double>(), 70.0);  // against the mid, not 0.60
  // (1.20 - 0.50) / 1.20 = 58.3%, from the snapshot mid. The exit formula further down uses 0.55
  // and so gets 54.2%: the two captures differ by design of this data.
  EXPECT_DOUBLE_EQ(p["pct_captured"].get<double>(), 58.3);
  EXPECT_EQ(p["sector"], "Consumer Defensive");
  EXPECT_EQ(p["notes"], "rolled once");
  // The snapshot's dte is reported here, though the calendar gives 46 days to expiration.
  EXPECT_EQ(p["dte"], 20);
  // The formula reads the stored price: capture 54.2 at 46 DTE, elapsed 14/60, TES 2.32.
  EXPECT_EQ(p["action"], zilo::HOLD_MONITOR);
  EXPECT_DOUBLE_EQ(p["close_threshold"].get<double>(), 66);
  // 14 of 60 days have passed, 23.3%, so 54.2 / 23.3 = 2.32.
  EXPECT_DOUBLE_EQ(p["tes"].get<double>(), 2.32);
  EXPECT_EQ(p["floor_breach"], false);

  auto c = run("get_position_details", {{"position_id", call}});
  // A short call has no highest loss, so the field holds a word in place of a number. Code reading
  // max_loss must expect both.
  EXPECT_EQ(c["max_loss"], "uncapped");
  // For a call the premium is added: 75 + 0.80.
  EXPECT_DOUBLE_EQ(c["breakeven"].get<double>(), 75.8);
  EXPECT_DOUBLE_EQ(c["notional"].get<double>(), 15000.0);
  // No Greeks were stored for the call, so the mid is null and the gain falls back to the row's
  // price: (0.80 - 0.40) x 100 x 2 = 80.
  EXPECT_TRUE(c["current_mid"].is_null());
  EXPECT_DOUBLE_EQ(c["unrealized_pnl"].get<double>(), 80.0);  // the stored price, 2 contracts

  auto s = run("get_position_details", {{"position_id", shares}});
  // Shares carry no contract multiplier: 60 x 100 shares is 6000, and a rise of 2.50 on 100 shares
  // is 250.
  EXPECT_DOUBLE_EQ(s["cost_basis_total"].get<double>(), 6000.0);
  EXPECT_DOUBLE_EQ(s["unrealized_pnl"].get<double>(), 250.0);
  EXPECT_DOUBLE_EQ(s["current_price"].get<double>(), 62.5);
  // The option-only fields are left out for shares, not set to null. Strike is the exception: it
  // is present and 0.
  EXPECT_FALSE(s.contains("tes"));
  EXPECT_FALSE(s.contains("notional"));
  EXPECT_DOUBLE_EQ(s["strike"].get<double>(), 0);

  // The row still exists, but the lookup covers open positions only, so a closed id gets the same
  // answer as one that was never there.
  exec("UPDATE positions SET status = 'closed' WHERE id = ?", {put});
  EXPECT_EQ(run("get_position_details", {{"position_id", put}})["error"],
            "no open position with id " + std::to_string(put));
}

TEST_F(ToolsTest, SectorFromTheProfileElseTheSectorMap) {
  {
    auto desk = open_desk();
    // The cache table has to exist before the insert below.
    fmp::_ensure_cache_table(desk);
    desk.execute(
        "INSERT INTO fmp_cache (symbol, company_name, sector, industry, mkt_cap, beta, "
        "price, cached_at) VALUES ('KO', 'Coca-Cola', 'Consumer Defensive', '', 0, 0, "
        "0, '2025-06-01T00:00:00+00:00'), ('PEP', 'PepsiCo', 'Unknown', '', 0, 0, 0, "
        "'2025-06-01T00:00:00+00:00')");
    desk.execute(
        "INSERT INTO sector_map (symbol, sector) VALUES ('KO', 'Beverages'), "
        "('PEP', 'Staples')");
    desk.commit();
  }
  // KO has both a profile and a map entry, and the profile wins. PEP's profile says 'Unknown',
  // which counts as no answer, so the map decides. XYZ has neither and reports null.
  auto ko = position({.symbol = kPut50, .open_price = 1, .current_price = 0.5});
  auto pep = position({.symbol = "PEP   250620P00140000", .open_price = 1, .current_price = 0.5});
  auto xyz = position({.symbol = "XYZ   250620P00020000", .open_price = 1, .current_price = 0.5});
  auto sector = [&](std::int64_t id) {
    return run("get_position_details", {{"position_id", id}})["sector"];
  };
  EXPECT_EQ(sector(ko), "Consumer Defensive");
  EXPECT_EQ(sector(pep), "Staples");
  EXPECT_TRUE(sector(xyz).is_null());
}

TEST_F(ToolsTest, ExitAnalysisSeesTheUnderlyingPrice) {
  // Strike 50 opened at 1.00, now 0.70, 4 DTE: 30% captured, in the money at 48.
  const std::string near = "KO    250606P00050000";
  // The three puts have the same terms but different roots, so a price stored for one can't leak
  // into another. Only the source of the underlying's price differs: the Greeks row here, the
  // quotes table for the next, nothing for the last.
  auto by_greeks =
      position({.symbol = near, .open_price = 1.0, .current_price = 0.7, .dte_at_entry = 30});
  greeks(by_greeks, 0.7, -0.6, 48.0);
  auto by_quote = position({.symbol = "PEP   250606P00050000",
                            .open_price = 1.0,
                            .current_price = 0.7,
                            .dte_at_entry = 30});
  // 49.5 is below the strike of 50, so this put is in the money as well. It has no Greeks row,
  // which makes the stored quote the only source.
  exec("INSERT INTO underlying_quotes (symbol, mid) VALUES ('PEP', 49.5)");
  auto unknown = position({.symbol = "XYZ   250606P00050000",
                           .open_price = 1.0,
                           .current_price = 0.7,
                           .dte_at_entry = 30});
  EXPECT_EQ(run("get_position_details", {{"position_id", by_greeks}})["action"],
            zilo::ACCEPT_ASSIGNMENT);
  EXPECT_EQ(run("get_position_details", {{"position_id", by_quote}})["action"],
            zilo::ACCEPT_ASSIGNMENT);
  // With no underlying price the put can't be seen as in the money, so the same 30% capture at 4
  // DTE leads to a roll and not to assignment.
  EXPECT_EQ(run("get_position_details", {{"position_id", unknown}})["action"], zilo::EVALUATE_ROLL);
}

TEST_F(ToolsTest, ListPositionsFiltersAndLimits) {
  // The label and user_label differ, so a match on "jointtaxable" below can only come from
  // user_label.
  exec(
      "INSERT INTO accounts (account_number, label, user_label) VALUES "
      "('5WX02', 'x', 'Joint Taxable')");
  position({.symbol = kPut50, .open_price = 1, .current_price = 0.5});
  position({.symbol = kCall, .open_price = 1, .current_price = 0.5});
  position({.symbol = "KO",
            .direction = "Long",
            .quantity = 100,
            .open_price = 60,
            .instrument_type = "Equity"});
  position(
      {.symbol = "PEP   250620P00140000", .open_price = 2, .current_price = 1, .account = "5WX02"});
  // A closed row for KO, which must not show up in a list or a count below.
  position({.symbol = "KO    250620P00045000", .open_price = 1, .status = "closed"});
  auto symbols = [](const ordered_json& out) {
    std::vector<std::string> s;
    for (const auto& p : out["positions"]) s.push_back(p["symbol"]);
    return s;
  };
  using ::testing::ElementsAre;
  // Case and spaces are ignored when an account is matched.
  EXPECT_THAT(symbols(run("list_positions", {{"account", "jointtaxable"}})),
              ElementsAre("PEP   250620P00140000"));
  // The order is by expiration, with shares first because they have none: KO, then June, then
  // July. The order of insertion was another.
  EXPECT_THAT(symbols(run("list_positions", {{"account", "Main Roth"}})),
              ElementsAre("KO", kPut50, kCall));
  // The filters narrow together and ignore case: of KO's open rows only the call is both short and
  // of type C.
  EXPECT_THAT(symbols(run("list_positions",
                          {{"symbol", "ko"}, {"direction", "short"}, {"option_type", "c"}})),
              ElementsAre(kCall));
  EXPECT_THAT(symbols(run("list_positions", {{"instrument", "equity"}})), ElementsAre("KO"));
  // An instrument that isn't known and an empty account both act as no filter, so all four open
  // positions are counted.
  EXPECT_EQ(run("list_positions", {{"instrument", "bonds"}, {"account", ""}})["count"], 4);
  // The echoed filters are the ones applied, not the ones sent: a limit of 0 becomes the default
  // of 50, and filters left out appear as null.
  auto filters = run("list_positions", {{"symbol", "KO"}, {"limit", 0}})["filters"];
  EXPECT_EQ(filters, ordered_json({{"symbol", "KO"},
                                   {"account", nullptr},
                                   {"direction", nullptr},
                                   {"option_type", nullptr},
                                   {"instrument", nullptr},
                                   {"limit", 50}}));

  {
    auto desk = open_desk();
    // With the four open rows from above this makes 209, more than the cap of 200, so the count
    // shows the cap at work and not the end of the data.
    for (int i = 0; i < 205; ++i) {
      add_position(desk, {.symbol = ledger_symbol(i), .open_price = 1, .current_price = 1});
    }
    desk.commit();
  }
  // 500 is cut to 200, and the echoed limit says so. Without a limit the default of 50 holds.
  auto capped = run("list_positions", {{"limit", 500}});
  EXPECT_EQ(capped["count"], 200);
  EXPECT_EQ(capped["filters"]["limit"], 200);
  EXPECT_EQ(run("list_positions")["count"], 50);
}

// ---- Roll model and quotes ------------------------------------------------------------

TEST_F(ToolsTest, ComputeRoll) {
  // Two contracts make a lost quantity factor visible, and the mid of 0.40 against the stored 0.50
  // shows which price the buy-back uses.
  auto put = position({.symbol = kPut50, .quantity = 2, .open_price = 1.0, .current_price = 0.5});
  greeks(put, 0.40, -0.3);
  auto plain =
      run("compute_roll", {{"position_id", put}, {"new_strike", 48}, {"new_exp", "2025-07-18"}});
  // 0.40 x 100 x 2 = 80. The stored price would have given 100.
  EXPECT_DOUBLE_EQ(plain["current"]["buyback_cost"].get<double>(), 80.0);
  EXPECT_DOUBLE_EQ(plain["current"]["notional"].get<double>(), 10000.0);
  EXPECT_DOUBLE_EQ(plain["current"]["breakeven"].get<double>(), 49.0);
  EXPECT_DOUBLE_EQ(plain["rolled"]["notional"].get<double>(), 9600.0);
  EXPECT_DOUBLE_EQ(plain["rolled"]["delta_strike"].get<double>(), -2.0);
  // From 2025-06-20 to 2025-07-18 is 28 days. Both deltas are new minus current, so a lower strike
  // gives -2.
  EXPECT_EQ(plain["rolled"]["delta_dte"], 28);
  // Without an estimated credit the net can't be known, so its keys are absent, not zero or null.
  EXPECT_FALSE(plain.contains("net_credit_total"));
  EXPECT_FALSE(plain["rolled"].contains("estimated_credit_total"));

  // The strike arrives as text here and is read as a number, unlike "high" in the dispatcher test.
  auto credited = run("compute_roll", {{"position_id", put},
                                       {"new_strike", "48"},
                                       {"new_exp", "2025-07-18"},
                                       {"estimated_credit", 1.10}});
  // 1.10 x 200 shares = 220. The new breakeven is 48 - 1.10 = 46.90, from the new credit alone
  // without the old premium, and the maximum loss is 46.90 x 200 = 9380.
  EXPECT_DOUBLE_EQ(credited["rolled"]["estimated_credit_total"].get<double>(), 220.0);
  EXPECT_DOUBLE_EQ(credited["rolled"]["breakeven"].get<double>(), 46.9);
  EXPECT_DOUBLE_EQ(credited["rolled"]["max_loss"].get<double>(), 9380.0);
  // 220 received less the 80 buy-back. The per-contract figure is in the unit of an option price:
  // 140 / 200 = 0.70, or 1.10 - 0.40.
  EXPECT_DOUBLE_EQ(credited["net_credit_total"].get<double>(), 140.0);
  EXPECT_DOUBLE_EQ(credited["net_credit_per_contract"].get<double>(), 0.7);

  auto longs = position({.symbol = kCall, .direction = "Long", .open_price = 1});
  auto shares = position({.symbol = "KO",
                          .direction = "Long",
                          .quantity = 100,
                          .open_price = 60,
                          .instrument_type = "Equity"});
  // A roll that succeeds has no "error" and gives an empty string here, so a missing refusal shows
  // up as a mismatch and not as an exception.
  auto roll = [&](std::int64_t id, const char* exp) {
    return run("compute_roll", {{"position_id", id}, {"new_strike", 48}, {"new_exp", exp}})
        .value("error", "");
  };
  EXPECT_EQ(roll(put, "07/18/2025"), "new_exp must be YYYY-MM-DD, got '07/18/2025'");
  EXPECT_EQ(roll(longs, "2025-07-18"), "compute_roll only models short-option rolls");
  EXPECT_EQ(roll(shares, "2025-07-18"), "compute_roll only applies to option positions");
}

TEST_F(ToolsTest, CurrentQuoteLiveThenSnapshot) {
  exec(
      "INSERT INTO underlying_quotes (symbol, mid, snapshot_at) VALUES "
      "('KO', 60.0, '2025-06-01 20:00:00')");
  ordered_json snapshot = {{"symbol", "KO"},
                           {"last", 60.0},
                           {"as_of", "2025-06-01 20:00:00"},
                           {"source", "underlying_quotes (last sync, not live)"}};
  // The symbol is upper-cased before the lookup. The stored row has no bid, ask or change, so
  // those keys are absent, and the source tells the reader that the price isn't live.
  EXPECT_EQ(run("current_quote", {{"symbol", "ko"}}), snapshot);
  EXPECT_EQ(run("current_quote", {{"symbol", "PEP"}})["error"], "no quote available for PEP");

  FakeTradier tradier;
  // Declared after the server it points at, so it is destroyed first and the settings never
  // outlast the fake.
  TradierConnection connected(tradier);
  tradier.set_quote("KO", 61.5, 1.2);
  auto live = run("current_quote", {{"symbol", "ko"}});
  // The live price wins over the stored 60.0, even though that row is still there.
  EXPECT_EQ(live, ordered_json({{"symbol", "KO"},
                                {"last", 61.5},
                                {"change_pct", 1.2},
                                {"bid", 61.49},
                                {"ask", 61.51},
                                {"as_of", "2025-06-02T16:00:00Z"},
                                {"source", "tradier"}}));
  // A failing server leads back to the stored quote, not to an error. The whole object is
  // compared, so nothing of the live answer may remain in it.
  tradier.fail_quotes(500);
  EXPECT_EQ(run("current_quote", {{"symbol", "KO"}}), snapshot);
}

TEST_F(ToolsTest, SimulateAMoveOfTheUnderlying) {
  // No quote for KO is stored yet, so this answer and the next show that the arguments are checked
  // before a price is looked up.
  EXPECT_EQ(run("simulate_underlying_move",
                {{"symbol", "KO"}, {"pct_change", -5}, {"target_price", 40}})["error"],
            "provide only one of pct_change, target_price, or use_earnings_move");
  // A null pct_change counts as not given.
  EXPECT_EQ(run("simulate_underlying_move", {{"symbol", "KO"}, {"pct_change", nullptr}})["error"],
            "must provide one of pct_change, target_price, or use_earnings_move=true");
  // The quote lookup's own error text is passed on behind the prefix.
  EXPECT_EQ(run("simulate_underlying_move", {{"symbol", "XYZ"}, {"pct_change", -5}})["error"],
            "could not fetch current price for XYZ: no quote available for XYZ");

  exec("INSERT INTO underlying_quotes (symbol, mid) VALUES ('KO', 50.0)");
  auto put = position({.symbol = kPut50, .open_price = 1.0, .current_price = 0.5});
  greeks(put, 0.40, -0.5);
  position({.symbol = kCall, .open_price = 1.0, .current_price = 0.5});
  position({.symbol = "KO",
            .direction = "Long",
            .quantity = 100,
            .open_price = 60,
            .current_price = 50,
            .instrument_type = "Equity"});

  // A move of -20% takes 50 to 40, which puts the 50 put 10 in the money and leaves the 75 call
  // far out.
  auto out = run("simulate_underlying_move", {{"symbol", "ko"}, {"pct_change", -20}});
  EXPECT_DOUBLE_EQ(out["target_price"].get<double>(), 40.0);
  EXPECT_EQ(out["scenario_type"], "pct_change");
  EXPECT_TRUE(out["earnings"].is_null());
  ASSERT_EQ(out["positions"].size(), 3u);
  const auto& shares = out["positions"][0];  // no expiration sorts first
  // (50 - 60) x 100 now and (40 - 60) x 100 at the target, so the shares add -1000 to the total
  // change.
  EXPECT_DOUBLE_EQ(shares["current_unrealized"].get<double>(), -1000.0);
  EXPECT_DOUBLE_EQ(shares["projected_unrealized"].get<double>(), -2000.0);
  const auto& p = out["positions"][1];
  EXPECT_EQ(p["current_status"], "ATM");
  EXPECT_EQ(p["projected_status"], "ITM");
  EXPECT_EQ(p["crossed_to_itm"], true);
  // (50 - 40) x 100, what the put is worth at expiration at the target.
  EXPECT_DOUBLE_EQ(p["intrinsic_total_at_target"].get<double>(), 1000.0);
  EXPECT_DOUBLE_EQ(p["projected_option_mid"].get<double>(), 5.4);  // 0.40 - 0.5 x -10
  // The option goes from 0.40 to 5.40, and a short position loses that rise: -5.00 x 100.
  EXPECT_DOUBLE_EQ(p["estimated_pnl_change"].get<double>(), -500.0);
  EXPECT_EQ(p["would_be_assigned_at_expiry"], true);
  const auto& c = out["positions"][2];
  EXPECT_EQ(c["current_status"], "OTM");
  EXPECT_TRUE(c["estimated_pnl_change"].is_null());  // no mid or delta
  // Measured from the current price: (75 - 50) / 50. Measured from the target of 40 it would be
  // 87.5.
  EXPECT_DOUBLE_EQ(c["distance_to_strike_pct"].get<double>(), 50.0);
  // The change is -1000 from the shares and -500 from the put. The call has no estimate and adds
  // nothing, yet it still counts as a position.
  EXPECT_EQ(out["summary"], ordered_json({{"position_count", 3},
                                          {"positions_crossing_to_itm", 1},
                                          {"total_intrinsic_at_target", 1000.0},
                                          {"estimated_total_pnl_change", -1500.0}}));

  auto target = run("simulate_underlying_move", {{"symbol", "KO"}, {"target_price", 50.4}});
  // The percentage is worked back from the target: 0.4 / 50 = 0.8%.
  EXPECT_DOUBLE_EQ(target["pct_change"].get<double>(), 0.8);
  EXPECT_EQ(target["positions"][1]["projected_status"], "ATM");  // within 1% of 50
}

TEST_F(ToolsTest, EarningsMoveFromTheFrontStraddle) {
  exec("INSERT INTO underlying_quotes (symbol, mid) VALUES ('KO', 50.2)");
  // 74 days after the fixture day, outside the 45-day window, so the first call finds no earnings
  // although the symbol has a row.
  exec(
      "INSERT INTO earnings_calendar (symbol, earnings_date, time_of_day, confirmed) VALUES "
      "('KO', '2025-08-15', 'bmo', 1)");
  auto earnings = [&] {
    return run("simulate_underlying_move", {{"symbol", "KO"}, {"use_earnings_move", true}});
  };
  EXPECT_EQ(earnings()["error"],
            "no upcoming earnings (within 45 days) found for KO; supply pct_change or "
            "target_price instead");
  // 38 days ahead, inside the window. The search now succeeds and the next step fails, because the
  // straddle needs Tradier.
  exec(
      "INSERT INTO earnings_calendar (symbol, earnings_date, time_of_day, confirmed) VALUES "
      "('KO', '2025-07-10', 'amc', 0)");
  EXPECT_EQ(earnings()["error"],
            "could not compute IV-implied move for KO (Tradier unavailable or no ATM straddle "
            "quotes)");

  FakeTradier tradier;
  TradierConnection connected(tradier);
  tradier.set_quote("KO", 50.2);
  // The first date lies in the past and must be skipped, which leaves 2025-06-06 as the nearest.
  // The request checked below proves the choice.
  tradier.server().on("GET", "/markets/options/expirations",
                      FakeAnswer::json(R"({"expirations":{"date":["2025-05-30","2025-06-06",
                          "2025-06-13"]}})"));
  // Only strike 50 has both a call and a put, and it is also the nearest to 50.2. The mids are
  // 1.10 and 0.90, a straddle of 2.00.
  tradier.server().on("GET", "/markets/options/chains", FakeAnswer::json(R"({"options":{"option":[
      {"option_type":"call","strike":49,"bid":1.6,"ask":1.8},
      {"option_type":"call","strike":50,"bid":1.0,"ask":1.2},
      {"option_type":"put","strike":50,"bid":0.8,"ask":1.0},
      {"option_type":"put","strike":51,"bid":1.2,"ask":1.4}]}})"));
  auto out = earnings();
  EXPECT_EQ(tradier.server().last("GET", "/markets/options/chains").query_value("expiration"),
            "2025-06-06");
  EXPECT_EQ(out["scenario_type"], "earnings_implied");
  EXPECT_DOUBLE_EQ(out["pct_change"].get<double>(), -3.98);  // straddle 2.00 / 50.2
  // The rounded percentage is applied: 50.2 x (1 - 0.0398) = 48.202. Taking the straddle straight
  // off the price would give 48.2.
  EXPECT_DOUBLE_EQ(out["target_price"].get<double>(), 48.202);
  EXPECT_EQ(out["earnings"]["earnings_date"], "2025-07-10");
  EXPECT_EQ(out["earnings"]["confirmed"], false);
  // An implied move has no direction of its own. The fall is the side modeled, hence the negative
  // pct_change above next to the positive pct below.
  EXPECT_EQ(out["earnings"]["modeled_side"], "downside");
  EXPECT_EQ(out["earnings"]["iv_implied_move"], ordered_json({{"pct", 3.98},
                                                              {"expiration", "2025-06-06"},
                                                              {"atm_strike", 50.0},
                                                              {"call_mid", 1.1},
                                                              {"put_mid", 0.9},
                                                              {"straddle_cost", 2.0}}));
}

// ---- Roll candidates and close price ---------------------------------------------------

class RollTargets : public ToolsTest {
 protected:
  // Sets up both answers a roll search needs. Seen from the fixture day the dates are 18, 25, 31,
  // 39 and 46 days out, so the first and the last fall outside the 21 to 45 day range.
  void chains(const std::map<std::string, std::string>& by_expiration) {
    tradier.server().on("GET", "/markets/options/expirations",
                        FakeAnswer::json(R"({"expirations":{"date":["2025-06-20","2025-06-27",
                            "2025-07-03","2025-07-11","2025-07-18"]}})"));
    // The map is captured by value because the handler runs long after this call has returned. An
    // expiration that isn't in the map answers with a server error, so an empty map makes each
    // chain request fail.
    tradier.server().on(
        "GET", "/markets/options/chains", [by_expiration](const ReceivedRequest& req) {
          auto found = by_expiration.find(req.query_value("expiration").value_or(""));
          if (found == by_expiration.end()) return FakeAnswer::server_error();
          return FakeAnswer::json(R"({"options":{"option":)" + found->second + "}}");
        });
  }
  // Keeps the order of the answer, which lets ElementsAre check the ranking too.
  static std::vector<std::string> labels(const ordered_json& out) {
    std::vector<std::string> l;
    for (const auto& c : out["candidates"]) l.push_back(c["label"]);
    return l;
  }

  // The server exists for the whole test but isn't used until a test adds a TradierConnection, so
  // a call before that still sees no credentials.
  FakeTradier tradier;
};

TEST_F(RollTargets, PutCandidatesRankedByNetCredit) {
  auto put = position({.symbol = kPut50, .open_price = 1.0, .current_price = 0.5});
  greeks(put, 0.40, -0.3);  // buy-back 40.00
  EXPECT_EQ(run("suggest_roll_targets", {{"position_id", put}})["error"],
            "option chain data requires Tradier credentials");

  TradierConnection connected(tradier);
  // The 45 put and the call are there to be passed over. The 48 put has no bid, so it has no mid
  // to work with.
  chains({{"2025-06-27", R"([
              {"option_type":"put","strike":45,"bid":0.3,"ask":0.4},
              {"option_type":"put","strike":47.5,"bid":0.6,"ask":0.7,"greeks":{"delta":-0.212345}},
              {"option_type":"call","strike":50,"bid":3.0,"ask":3.2},
              {"option_type":"put","strike":48,"ask":0.8}])"},
          {"2025-07-03", R"([
              {"option_type":"put","strike":50,"bid":0.25,"ask":0.35},
              {"option_type":"put","strike":47.5,"bid":0.9,"ask":1.0}])"}});
  auto out = run("suggest_roll_targets", {{"position_id", put}});
  // 06-27 lacks the current strike; 95% of 50 is 47.5. The same-strike roll of 07-03 loses
  // 10.00 and is still listed.
  EXPECT_THAT(labels(out), ::testing::ElementsAre("$47.5 exp 2025-07-03 (31 DTE)",
                                                  "$47.5 exp 2025-06-27 (25 DTE)",
                                                  "$50.0 exp 2025-07-03 (31 DTE)"));
  // Mid 0.95 makes 95.00 less the 40.00 buy-back. The others are 65 - 40 = 25 and 30 - 40 = -10,
  // which gives the order above.
  EXPECT_DOUBLE_EQ(out["candidates"][0]["net_credit_total"].get<double>(), 55.0);
  // The delta is rounded to four places, from -0.212345.
  EXPECT_DOUBLE_EQ(out["candidates"][1]["delta"].get<double>(), -0.2123);
  EXPECT_DOUBLE_EQ(out["candidates"][1]["mid"].get<double>(), 0.65);
  EXPECT_DOUBLE_EQ(out["candidates"][2]["net_credit_total"].get<double>(), -10.0);
  EXPECT_EQ(out["current_strike"], 50.0);
  EXPECT_EQ(out["option_type"], "P");
  // 2025-07-11 is in range as well, but its chain isn't requested.
  EXPECT_EQ(tradier.server().count("GET", "/markets/options/chains"), 2u);  // two nearest only
}

TEST_F(RollTargets, CallTargetsAndEmptyAnswers) {
  // The cost basis of 80 lies above the call's strike of 75, so it adds a target of its own. The
  // position is tied to it through wheel_cycle_id.
  exec(
      "INSERT INTO wheel_cycles (account_number, underlying_symbol, effective_cost_basis) "
      "VALUES (?, 'KO', 80)",
      {kAccount});
  auto call =
      position({.symbol = kCall, .open_price = 1.0, .current_price = 0.5, .wheel_cycle_id = 1});
  greeks(call, 0.50, 0.3);
  TradierConnection connected(tradier);
  // 105% of 75 is 78.75, halfway between 77.5 and 80: the lower one. 80 is the lowest strike
  // at or above the cost basis. 82.5 is no target; a mid below 0.05 and a loss of more than
  // 5.00 at another strike are dropped.
  chains({{"2025-06-27", R"([
              {"option_type":"call","strike":75,"bid":0.9,"ask":1.1},
              {"option_type":"call","strike":77.5,"bid":0.6,"ask":0.8},
              {"option_type":"call","strike":80,"bid":0.5,"ask":0.6},
              {"option_type":"call","strike":82.5,"bid":0.3,"ask":0.4}])"},
          {"2025-07-03", R"([
              {"option_type":"call","strike":77.5,"bid":0.0,"ask":0.06},
              {"option_type":"call","strike":80,"bid":0.1,"ask":0.12}])"}});
  // The buy-back costs 50.00, so the mids of 1.00, 0.70 and 0.55 net 50, 20 and 5. On 2025-07-03
  // the 77.5 call has a mid of 0.03, and the 80 call would net 11 - 50 = -39.
  EXPECT_THAT(
      labels(run("suggest_roll_targets", {{"position_id", call}})),
      ::testing::ElementsAre("$75.0 exp 2025-06-27 (25 DTE)", "$77.5 exp 2025-06-27 (25 DTE)",
                             "$80.0 exp 2025-06-27 (25 DTE)"));

  // Each chain request now fails while the expirations still load. That yields an empty list with
  // a message, not an error.
  chains({});
  auto none = run("suggest_roll_targets", {{"position_id", call}});
  EXPECT_EQ(none["candidates"], ordered_json::array());
  // The bytes are a UTF-8 en dash. The literal is split because a hex escape runs on through any
  // hex digits, and the "45" would be read as part of it.
  EXPECT_EQ(none["message"],
            "No qualifying roll candidates found in the 21\xE2\x80\x93"
            "45 DTE range");
  // Four days out, below the range, so the search ends before any chain is needed and the message
  // names that earlier step.
  tradier.server().on("GET", "/markets/options/expirations",
                      FakeAnswer::json(R"({"expirations":{"date":["2025-06-06"]}})"));
  EXPECT_EQ(run("suggest_roll_targets", {{"position_id", call}})["message"],
            "No expirations found in 21\xE2\x80\x93"
            "45 DTE range for KO");
  // Failing to get the expirations is an error, while failing to get single chains, as above, is
  // not.
  tradier.server().on("GET", "/markets/options/expirations", FakeAnswer::server_error());
  EXPECT_EQ(run("suggest_roll_targets", {{"position_id", call}})["error"].get<std::string>().rfind(
                "could not fetch expirations for KO: ", 0),
            0u);
}

TEST_F(ToolsTest, ClosePriceAndItsReason) {
  // Expired 13 days ago with 10 days at entry: elapsed 230%, capture 80, TES 0.35: a floor.
  const std::string late = "KO    250520P00050000";
  // The symbol's date is in the past but the row is open, so it is still judged. Capture 80 over
  // elapsed 230 gives 0.35.
  auto floor =
      position({.symbol = late, .open_price = 1.0, .current_price = 0.2, .dte_at_entry = 10});
  greeks(floor, 0.20, -0.9);
  // Has no Greeks row on purpose, so a reason can be given but no price.
  auto target =
      position({.symbol = kPut50, .open_price = 1.0, .current_price = 0.3, .dte_at_entry = 30});
  auto longs = position({.symbol = kCall, .direction = "Long", .open_price = 1});

  auto out = run("suggest_close_price", {{"position_id", floor}});
  EXPECT_EQ(out["reason"], "Floor breached \xE2\x80\x94 20.0% remaining with TES 0.35");
  EXPECT_EQ(out["price_source"], "snapshot");
  EXPECT_DOUBLE_EQ(out["mid"].get<double>(), 0.2);
  // With a snapshot the limit starts from the mid: 0.20 x 1.05 = 0.21. There is no bid to start
  // from, as the next check shows.
  EXPECT_DOUBLE_EQ(out["recommended_limit"].get<double>(), 0.21);
  EXPECT_TRUE(out["bid"].is_null());
  EXPECT_EQ(out["underlying"], "KO");

  auto hit = run("suggest_close_price", {{"position_id", target}});
  EXPECT_EQ(hit["reason"], "Close target hit \xE2\x80\x94 70.0% captured");
  EXPECT_TRUE(hit["recommended_limit"].is_null());  // no mid and no live prices
  EXPECT_EQ(run("suggest_close_price", {{"position_id", longs}})["error"],
            "suggest_close_price only applies to short option positions");

  FakeTradier tradier;
  TradierConnection connected(tradier);
  // The quote is set for the option's own symbol, not for the underlying.
  tradier.set_quote(late, 0.30);  // bid 0.29, ask 0.31
  auto live = run("suggest_close_price", {{"position_id", floor}});
  EXPECT_EQ(live["price_source"], "tradier");
  EXPECT_DOUBLE_EQ(live["mid"].get<double>(), 0.3);
  // 0.3045 is rounded to 0.30. Starting from the mid, as with a snapshot, would give 0.315.
  EXPECT_DOUBLE_EQ(live["recommended_limit"].get<double>(), 0.3);  // 0.29 x 1.05
}

// ---- Fill history ------------------------------------------------------------------------

TEST_F(ToolsTest, HistoricalTradesFiltersNewestFirst) {
  // The stored total differs from price times 100, here and in the next trade, so a gross that was
  // recomputed could be told from one that was read.
  trade({.action = "STO",
         .symbol = kPut50,
         .fill_price = 1.0,
         .executed_at = "2025-05-01T15:00:00Z",
         .total_value = 99});
  trade({.action = "BTC",
         .symbol = kPut50,
         .fill_price = 0.3,
         .executed_at = "2025-05-20T15:00:00+00:00",
         .total_value = -31});
  trade({.action = "Buy",
         .symbol = "KO",
         .quantity = 100,
         .fill_price = 60,
         .executed_at = "2025-05-21T15:00:00Z",
         .instrument_type = "Equity"});
  // One day before the window used below and of another symbol.
  trade({.action = "STO",
         .symbol = "PEP   250620P00140000",
         .fill_price = 2,
         .executed_at = "2025-04-30T15:00:00Z"});
  exec("UPDATE trades SET notes = 'first fill' WHERE action = 'STO' AND symbol = ?", {kPut50});

  EXPECT_EQ(run("historical_trades", {{"since", "05/01/2025"}})["error"],
            "since must be YYYY-MM-DD, got '05/01/2025'");
  // Month and day need two digits each. The loose form is refused and not repaired.
  EXPECT_EQ(run("historical_trades", {{"until", "2025-5-1"}})["error"],
            "until must be YYYY-MM-DD, got '2025-5-1'");

  // Both ends are inclusive: the fills at 15:00 on May 1 and on May 20 both count, so the end date
  // covers its whole day. The share purchase of May 21 falls outside.
  auto window = run("historical_trades",
                    {{"symbol", "ko"}, {"since", "2025-05-01"}, {"until", "2025-05-20"}});
  // Asserted, not just expected, because the lines below index the first two trades.
  ASSERT_EQ(window["count"], 2);
  const auto& close = window["trades"][0];
  EXPECT_EQ(close["action"], "BTC");
  EXPECT_EQ(close["open_close"], "Close");
  EXPECT_EQ(close["account"], "MAIN ROTH");
  // The stored total, -31, and not 0.30 x 100.
  EXPECT_DOUBLE_EQ(close["gross"].get<double>(), -31);
  EXPECT_EQ(window["trades"][1]["open_close"], "Open");
  EXPECT_EQ(window["trades"][1]["notes"], "first fill");

  auto buys = run("historical_trades", {{"action", "Buy"}});
  // A plain "Buy" doesn't say whether it opens or closes, so the field is null.
  EXPECT_EQ(buys["trades"][0]["open_close"], nullptr);
  EXPECT_EQ(buys["count"], 1);
  // All four trades qualify, since the empty action is no filter, and the limit keeps the newest,
  // the one of May 21.
  auto newest = run("historical_trades", {{"limit", 1}, {"action", ""}});
  EXPECT_EQ(newest["trades"][0]["symbol"], "KO");
  EXPECT_EQ(newest["filters"], ordered_json({{"symbol", nullptr},
                                             {"action", nullptr},
                                             {"since", nullptr},
                                             {"until", nullptr},
                                             {"limit", 1}}));
}

// ---- Signals -----------------------------------------------------------------------------

class Signals : public ToolsTest {
 protected:
  // A short put opened at 1.00 with 30 days at entry; `dte` days to go.
  std::int64_t put(const std::string& root, int dte, double current) {
    // The expiration is derived from the days to go, so the formula sees the wanted DTE on the
    // fixture day. The strike is 50 throughout.
    auto expiry = ledger::shift_iso_date("2025-06-02", dte).value();
    return position({.symbol = ledger::occ_symbol(root, expiry, 'P', 50),
                     .open_price = 1.0,
                     .current_price = current,
                     .dte_at_entry = 30});
  }
  // Changes the stored price, which is what moves a signal here: these positions have no Greeks
  // row.
  void mark(std::int64_t id, double current) {
    exec("UPDATE positions SET current_price = ? WHERE id = ?", {current, id});
  }
  std::map<std::int64_t, std::string> signals(const json& input = json::object()) {
    std::map<std::int64_t, std::string> out;
    // The answer is kept in a variable because looping straight over run(...)["signals"] would,
    // before C++23, walk through a temporary already destroyed. The map is keyed by id, so the
    // order of the list plays no part in the comparisons.
    auto listed = run("list_signals", input);
    for (const auto& s : listed["signals"]) out[s["position_id"]] = s["signal"];
    return out;
  }
};

TEST_F(Signals, FormulaLabelsBecomeTheFiveSignals) {
  // Capture 70 is above the threshold of 66.
  auto close = put("AAA", 20, 0.3);    // CLOSE
  auto floor = put("BBB", 20, 0.1);    // capture 90 >= 66, but remaining 10 with TES 2.7: CLOSE
  auto roll = put("CCC", 5, 0.85);     // EVALUATE ROLL
  // Capture 60 stays below 66.
  auto monitor = put("DDD", 20, 0.4);  // HOLD — MONITOR
  // With 0 days at entry there is no span to measure elapsed time against, and the position must
  // still get a signal.
  auto breach = position({.symbol = "EEE   250620P00050000",
                          .open_price = 1.0,
                          .current_price = 0.2,
                          .dte_at_entry = 0});  // FLOOR BREACH
  // A long position gets no signal, which is why the count below is 5 with six positions open.
  position({.symbol = "FFF   250620P00050000",
            .direction = "Long",
            .open_price = 1,
            .current_price = 1});
  EXPECT_EQ(signals(), (std::map<std::int64_t, std::string>{{close, "CLOSE"},
                                                            {floor, "CLOSE"},
                                                            {roll, "ROLL"},
                                                            {monitor, "HOLD"},
                                                            {breach, "CLOSE"}}));
  auto all = run("list_signals");
  // Compared as text so that the order of the keys counts too.
  EXPECT_EQ(all["signal_counts"].dump(), R"({"CLOSE":3,"ROLL":1,"HOLD":1})");
  EXPECT_EQ(all["count"], 5);
  EXPECT_EQ(signals({{"label", "ROLL"}}), (std::map<std::int64_t, std::string>{{roll, "ROLL"}}));
  // The label filter matches the signals handed out, not the formula's own labels, so this finds
  // nothing where "ROLL" finds one.
  EXPECT_TRUE(signals({{"label", "EVALUATE ROLL"}}).empty());
  EXPECT_EQ(signals({{"symbol", "ddd"}}), (std::map<std::int64_t, std::string>{{monitor, "HOLD"}}));
}

TEST_F(Signals, ChangesSinceTheLastLook) {
  auto close = put("AAA", 20, 0.3);
  auto hold = put("BBB", 20, 0.4);  // HOLD — MONITOR
  auto roll = put("CCC", 5, 0.85);
  // The first call has nothing to compare with, so it saves a baseline and says so in a note. The
  // zero changes are therefore not a finding.
  auto first = run("check_signal_changes");
  EXPECT_EQ(first["note"],
            "No prior snapshot existed. Signals for 3 position(s) saved as "
            "baseline. Call again to detect changes.");
  EXPECT_EQ(first["changes_count"], 0);
  auto second = run("check_signal_changes");
  EXPECT_FALSE(second.contains("note"));
  EXPECT_EQ(second["changes_count"], 0);
  // The list of unchanged positions is left out unless asked for.
  EXPECT_FALSE(second.contains("unchanged"));

  mark(close, 0.6);  // capture 40 at 20 DTE: HOLD
  mark(hold, 0.2);   // capture 80: CLOSE
  exec("UPDATE positions SET status = 'closed' WHERE id = ?", {roll});
  put("DDD", 20, 0.3);  // new since the baseline: not reported
  auto third = run("check_signal_changes", {{"include_unchanged", true}});
  // Both moves count as changes, but only HOLD to CLOSE is an escalation. CLOSE to HOLD is listed
  // with escalated false.
  EXPECT_EQ(third["changes_count"], 2);
  EXPECT_EQ(third["escalations_count"], 1);
  ASSERT_EQ(third["escalations"].size(), 1u);
  EXPECT_EQ(third["escalations"][0]["position_id"], hold);
  EXPECT_EQ(third["escalations"][0]["old_signal"], "HOLD");
  EXPECT_EQ(third["escalations"][0]["new_signal"], "CLOSE");
  EXPECT_EQ(third["changes"][0]["position_id"], close);
  EXPECT_EQ(third["changes"][0]["escalated"], false);
  // Nothing is left for this list: two positions changed, one was closed and one is new. Asked
  // for, it is present and empty.
  EXPECT_EQ(third["unchanged"], ordered_json::array());

  // The closed roll left the snapshot: reopened, it counts as new.
  exec("UPDATE positions SET status = 'open' WHERE id = ?", {roll});
  // The number 1 is accepted as true, where "maybe" is refused. Each look replaces the baseline,
  // so the three put there by the third call are now unchanged. The reopened roll is open too but
  // appears in neither list.
  auto fourth = run("check_signal_changes", {{"include_unchanged", 1}});
  EXPECT_EQ(fourth["changes_count"], 0);
  EXPECT_EQ(fourth["unchanged"].size(), 3u);
}

// ---- Assignment ----------------------------------------------------------------------------

TEST_F(ToolsTest, AssignmentOfAShortPut) {
  // Only the premium is given, so the cost basis has to be derived at first.
  exec(
      "INSERT INTO wheel_cycles (account_number, underlying_symbol, total_premium_collected) "
      "VALUES (?, 'KO', 320)",
      {kAccount});
  auto put = position({.symbol = kPut50,
                       .quantity = 2,
                       .open_price = 1.0,
                       .current_price = 0.5,
                       .wheel_cycle_id = 1});
  auto out = run("evaluate_assignment", {{"position_id", put}});
  EXPECT_EQ(out["shares_on_assignment"], 200.0);
  // 320 spread over 200 shares is 1.60 a share, and 50 - 1.60 = 48.40. The buying power is 48.40 x
  // 200 = 9680.
  EXPECT_DOUBLE_EQ(out["effective_cost_basis"].get<double>(), 48.4);
  EXPECT_DOUBLE_EQ(out["buying_power_required"].get<double>(), 9680.0);
  EXPECT_DOUBLE_EQ(out["wheel_premium_collected"].get<double>(), 320.0);
  EXPECT_EQ(out["assignment_analysis"]["premium_offset"],
            "$320.00 total premium reduces cost basis by $1.6000/sh");
  EXPECT_DOUBLE_EQ(out["assignment_analysis"]["total_cost"].get<double>(), 9680.0);
  EXPECT_DOUBLE_EQ(out["next_cc_guidance"]["min_strike"].get<double>(), 48.4);
  // A strike range needs the underlying's price, and none is stored yet.
  EXPECT_FALSE(out["next_cc_guidance"].contains("suggested_strike_range"));

  exec("INSERT INTO underlying_quotes (symbol, mid) VALUES ('KO', 49.0)");
  // Once the cycle has its own cost basis, it takes the place of the derived 48.40, and the buying
  // power follows: 47.25 x 200 = 9450.
  exec("UPDATE wheel_cycles SET effective_cost_basis = 47.25");
  auto quoted = run("evaluate_assignment", {{"position_id", put}});
  EXPECT_DOUBLE_EQ(quoted["effective_cost_basis"].get<double>(), 47.25);
  EXPECT_DOUBLE_EQ(quoted["buying_power_required"].get<double>(), 9450.0);
  EXPECT_DOUBLE_EQ(quoted["next_cc_guidance"]["current_underlying_price"].get<double>(), 49.0);
  // 49.00 x 1.01 = 49.49, which lies above the cost basis.
  EXPECT_DOUBLE_EQ(quoted["next_cc_guidance"]["suggested_strike_range"]["~1pct_otm"].get<double>(),
                   49.49);

  auto shares = position({.symbol = "KO",
                          .direction = "Long",
                          .quantity = 100,
                          .open_price = 60,
                          .instrument_type = "Equity"});
  auto long_put =
      position({.symbol = "KO    250620P00045000", .direction = "Long", .open_price = 1});
  auto call = position({.symbol = kCall, .open_price = 1, .current_price = 0.5});
  auto refusal = [&](std::int64_t id) {
    return run("evaluate_assignment", {{"position_id", id}})["error"].get<std::string>();
  };
  // The three refusals follow a narrowing order: an option, then short, then a put. The long put
  // passes the first check and fails the second, and the short call gets as far as the third.
  EXPECT_EQ(refusal(shares), "evaluate_assignment only applies to option positions");
  EXPECT_EQ(refusal(long_put), "evaluate_assignment only applies to short option positions");
  EXPECT_EQ(refusal(call),
            "evaluate_assignment only applies to short put positions (assignment delivers "
            "shares)");
}

}  // namespace
