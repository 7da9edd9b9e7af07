/*
 * Checks how upcoming earnings dates get from a fake Finnhub into the earnings_calendar table.
 * Tests add positions, watch list items and calendar answers, run the sync, and then read back the
 * rows, the returned counts and the newest log event. The clock is pinned because the requested
 * date range and the choice of the next date both depend on today. The helpers open their own
 * connection and commit, so their rows are visible to the connection the sync uses.
 */
#include "sidecar/Team/earnings_sync.h"

#include "common/clock.h"
#include "tests/market/finnhub_desk.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace tamsel;
using test::FakeAnswer;
using test::FakeFinnhub;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Noon UTC, so the local date is 2025-06-02 in every zone the machines run in.
const clock::TimePoint kNoon = *clock::parse_utc("2025-06-02T12:00:00Z");

}  // namespace

// A desk at a fixed day with rows of positions and watch lists the test adds.
class EarningsSyncTest : public test::FinnhubDeskTest {
 protected:
  // Adds a share position whose symbol and underlying are the same. Notes may be null, which the
  // symbol selection has to tell apart from a note with text.
  void position(const std::string& underlying, const std::string& status,
                std::optional<std::string> notes) {
    auto conn = open_desk();
    conn.execute(
        "INSERT INTO positions (account_number, symbol, underlying_symbol, instrument_type, "
        "quantity, direction, status, notes) VALUES ('5WX01', ?, ?, 'Equity', 100, 'Long', ?, ?)",
        {underlying, underlying, status, notes});
    // Without the commit the row would vanish with this connection and the sync would not see it.
    conn.commit();
  }

  // Finds the owner's list or creates it, so several calls for one owner fill a single list.
  void list_item(const std::string& owner, const std::string& symbol, const std::string& status) {
    auto conn = open_desk();
    auto id = conn.scalar("SELECT id FROM watchlists WHERE owner = ?", {owner});
    if (!id) {
      conn.execute("INSERT INTO watchlists (name, owner) VALUES (?, ?)", {owner + " list", owner});
      // The id has to be read from the connection that did the insert, before another insert
      // replaces it.
      id = sql::Value(conn.last_insert_rowid());
    }
    conn.execute("INSERT INTO watchlist_items (watchlist_id, symbol, status) VALUES (?, ?, ?)",
                 {*id, symbol, status});
    conn.commit();
  }

  // (date, time of day, confirmed, source) of the symbol's rows, by date.
  std::vector<std::string> stored(const std::string& symbol) {
    // Null columns become a dash, so a missing value shows up in the comparison. A full row reads
    // like "2025-07-31 BMO 1 finnhub". ISO dates sort correctly as text.
    auto conn = open_desk();
    std::vector<std::string> out;
    for (const auto& r : conn.query(
             "SELECT earnings_date, time_of_day, confirmed, source FROM earnings_calendar "
             "WHERE symbol = ? ORDER BY earnings_date",
             {symbol})) {
      out.push_back(r[0].as_text() + " " + r[1].text_or("-") + " " + r[2].text_or("-") + " " +
                    r[3].text_or("-"));
    }
    return out;
  }

  // Takes the newest row by id, so a test should call it before anything else writes to the log.
  std::optional<sql::Row> last_event() {
    auto conn = open_desk();
    return conn.query_one(
        "SELECT agent, event_type, summary, detail FROM agent_log ORDER BY id DESC LIMIT 1");
  }

  // Holds the clock at noon for the whole life of the fixture, which makes the date range in the
  // requests predictable.
  clock::Pin noon_{kNoon};
};

TEST(EarningsTimeOfDay, ProviderHoursMapToThreeLabels) {
  // Letter case does not matter. Hours during the market, an empty text and unfamiliar words share
  // one label, so no provider value is stored as it came.
  const std::pair<const char*, const char*> cases[] = {
      {"bmo", "BMO"}, {"BMO", "BMO"}, {"amc", "AMC"},     {"AMC", "AMC"},
      {"dmh", "Unknown"}, {"", "Unknown"}, {"tbd", "Unknown"},
  };
  for (const auto& [hour, label] : cases) {
    EXPECT_EQ(earnings_sync::time_of_day(hour), label) << hour;
  }
}

TEST_F(EarningsSyncTest, SymbolsAreOpenHoldingsAndActivePutScreenItems) {
  position("AAPL", "open", std::nullopt);            // no notes: synced
  position("TSLA", "open", "rolled twice");          // other notes: synced
  position("MSFT", "open", "manually_tracked");      // left out
  position("XOM", "open", "manually_tracked");       // left out here, but on the put screen
  position("NVDA", "closed", std::nullopt);          // not held
  position("BTC/USD", "open", std::nullopt);         // not a stock
  position("AAPL", "open", std::nullopt);            // a second lot counts once
  list_item("brask", "XOM", "active");
  list_item("brask", "KO", "active");
  list_item("brask", "PEP", "removed");
  list_item("brask", "ABC/WS", "active");
  list_item("user", "AMD", "active");                // only the put screen's lists count

  // Four names in alphabetical order. XOM is excluded as a holding but comes back through the put
  // screen, so the exclusion applies to the position and not to the symbol.
  EXPECT_THAT(earnings_sync::symbols_to_sync(), ElementsAre("AAPL", "KO", "TSLA", "XOM"));
}

TEST_F(EarningsSyncTest, NearestUpcomingDateReplacesTheSymbolsOtherRows) {
  {
    auto conn = open_desk();
    // Two older rows, one past and one upcoming on a different date. Both must go, or the symbol
    // would keep a date the provider no longer gives.
    conn.execute("INSERT INTO earnings_calendar (symbol, earnings_date, time_of_day, confirmed, "
                 "source) VALUES ('AAPL', '2025-05-01', 'AMC', 0, 'manual'), "
                 "('AAPL', '2025-07-01', 'AMC', 0, 'estimate')");
    conn.commit();
  }
  // The five entries are a past date, a later one, one without a date, one that is no date, and
  // the wanted one. It stands last, so taking the first usable entry would fail.
  finnhub_.set_calendar("AAPL", R"([
      {"date":"2025-05-20","hour":"amc","symbol":"AAPL"},
      {"date":"2025-10-30","hour":"amc","symbol":"AAPL"},
      {"hour":"bmo","symbol":"AAPL"},
      {"date":"soon","hour":"bmo","symbol":"AAPL"},
      {"date":"2025-07-31","hour":"BMO","symbol":"AAPL"}])");

  // The lower-case symbol has to become upper case for the request as well as for the stored row.
  auto r = earnings_sync::sync_earnings(std::vector<std::string>{"aapl"});

  EXPECT_EQ(r.updated, 1);
  EXPECT_THAT(r.not_found, IsEmpty());
  EXPECT_THAT(stored("AAPL"), ElementsAre("2025-07-31 BMO 1 finnhub"));
  auto req = finnhub_.requests("/calendar/earnings").at(0);
  EXPECT_EQ(req.query_value("symbol"), "AAPL");
  EXPECT_EQ(req.query_value("from"), "2025-06-02");
  // 120 days after 2025-06-02: 28 days to the end of June, then 31, 31 and 30.
  EXPECT_EQ(req.query_value("to"), "2025-09-30");
}

TEST_F(EarningsSyncTest, TheSameDateAgainIsUpdatedInPlace) {
  {
    auto conn = open_desk();
    // Seeds the very date the provider will return, so the write meets an existing row with other
    // values.
    conn.execute("INSERT INTO earnings_calendar (symbol, earnings_date, time_of_day, confirmed, "
                 "source, added_at) VALUES ('KO', '2025-07-22', 'Unknown', 0, 'manual', "
                 "'2020-01-01 00:00:00')");
    conn.commit();
  }
  finnhub_.set_calendar("KO", R"([{"date":"2025-07-22","hour":"bmo"}])");
  earnings_sync::sync_earnings(std::vector<std::string>{"KO"});
  EXPECT_THAT(stored("KO"), ElementsAre("2025-07-22 BMO 1 finnhub"));
  auto conn = open_desk();
  // The update also renews added_at, so the column tells when the row was last written.
  EXPECT_NE(conn.scalar("SELECT added_at FROM earnings_calendar WHERE symbol = 'KO'")->as_text(),
            "2020-01-01 00:00:00");
}

TEST_F(EarningsSyncTest, FailedOrEmptyAnswersCountAsNotFoundAndTheSummaryIsLogged) {
  finnhub_.set_calendar("AAPL", R"([{"date":"2025-07-31","hour":"amc"}])");
  finnhub_.set_calendar("OLD", R"([{"date":"2025-01-30","hour":"amc"}])");  // only past dates
  finnhub_.fail("LIM", FakeFinnhub::limit_reached());
  // A refused request and an unreadable body take different paths in the client, yet both must end
  // in the same list.
  finnhub_.fail("BAD", FakeAnswer::malformed_json());

  auto r = earnings_sync::sync_earnings(
      std::vector<std::string>{"AAPL", "LIM", "BAD", "OLD", "ZZZ"});

  EXPECT_EQ(r.updated, 1);
  // The order of the request is kept, and an unanswered symbol stands beside one that has only
  // past dates.
  EXPECT_THAT(r.not_found, ElementsAre("LIM", "BAD", "OLD", "ZZZ"));
  EXPECT_THAT(r.errors, IsEmpty());
  auto event = last_event();
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)["agent"].as_text(), "Earnings");
  EXPECT_EQ((*event)["event_type"].as_text(), "sync");
  EXPECT_EQ((*event)["summary"].as_text(), "Earnings sync: 1 updated, 4 not found, 0 errors");
  // The detail is text with single quotes, not JSON, so a JSON parser cannot read it.
  EXPECT_EQ((*event)["detail"].as_text(),
            "{'not_found': ['LIM', 'BAD', 'OLD', 'ZZZ'], 'errors': []}");
}

TEST_F(EarningsSyncTest, RequestsAreSpacedAndEmptySymbolsAreNeverAsked) {
  auto r = earnings_sync::sync_earnings(std::vector<std::string>{"A", " ", "B", "C"});
  EXPECT_THAT(finnhub_.symbols_asked("/calendar/earnings"), ElementsAre("A", "B", "C"));
  // Three requests have two gaps. There is no pause before the first or after the last, and the
  // blank symbol adds none.
  EXPECT_THAT(pauses(), ElementsAre(earnings_sync::REQUEST_SPACING_SEC,
                                    earnings_sync::REQUEST_SPACING_SEC));
  // The blank symbol is dropped entirely and is not counted as not found.
  EXPECT_EQ(r.not_found.size(), 3u);
}

TEST_F(EarningsSyncTest, AFailedWriteIsCollectedAndTheOthersAreStillWritten) {
  {
    auto conn = open_desk();
    // The trigger makes SQLite abort the insert for one symbol, which imitates a failing write
    // without touching the others.
    conn.exec_script(
        "CREATE TRIGGER refuse_bad BEFORE INSERT ON earnings_calendar WHEN NEW.symbol = 'BAD' "
        "BEGIN SELECT RAISE(ABORT, 'disk is full'); END;");
    conn.commit();
  }
  finnhub_.set_calendar("BAD", R"([{"date":"2025-07-01","hour":"amc"}])");
  finnhub_.set_calendar("KO", R"([{"date":"2025-07-22","hour":"bmo"}])");

  auto r = earnings_sync::sync_earnings(std::vector<std::string>{"BAD", "KO"});

  EXPECT_EQ(r.updated, 1);
  // The error carries the symbol and the database's own message, so the cause can be read from the
  // result.
  EXPECT_THAT(r.errors, ElementsAre("BAD: disk is full"));
  EXPECT_THAT(stored("KO"), ElementsAre("2025-07-22 BMO 1 finnhub"));
  // A write that failed counts as an error and not as not found, since the provider did answer.
  EXPECT_EQ((*last_event())["summary"].as_text(), "Earnings sync: 1 updated, 0 not found, 1 errors");
}

TEST_F(EarningsSyncTest, WithoutAKeyNothingIsAskedAndAnErrorEventIsLogged) {
  test::ScopedEnv no_key("FINNHUB_API_KEY", nullptr);
  // A held symbol gives the sync something to do, so the absence of requests can only come from
  // the missing key.
  position("AAPL", "open", std::nullopt);

  auto r = earnings_sync::sync_earnings();

  EXPECT_EQ(r.updated, 0);
  EXPECT_THAT(r.not_found, IsEmpty());
  EXPECT_THAT(r.errors, ElementsAre("FINNHUB_API_KEY not set"));
  EXPECT_TRUE(finnhub_.server().requests().empty());
  EXPECT_TRUE(pauses().empty());
  auto event = last_event();
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)["event_type"].as_text(), "error");
  EXPECT_EQ((*event)["summary"].as_text(), "FINNHUB_API_KEY not set — earnings sync skipped");
}

TEST_F(EarningsSyncTest, PipelineStepSyncsHeldSymbolsAndCountsTheMissing) {
  position("AAPL", "open", std::nullopt);
  position("ZZZ", "open", std::nullopt);
  finnhub_.set_calendar("AAPL", R"([{"date":"2025-07-31","hour":"amc"}])");

  // Takes no symbols: the step collects them from the open positions itself. ZZZ has no calendar
  // at the provider and is counted as missing.
  auto outcome = earnings_sync::pipeline_step();

  EXPECT_EQ(outcome.updated, 1);
  EXPECT_EQ(outcome.not_found, 1);
  EXPECT_THAT(stored("AAPL"), ElementsAre("2025-07-31 AMC 1 finnhub"));
}
