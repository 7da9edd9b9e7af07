// The desk brief: golden files of an empty account and of a fixture desk with a position for
// each action, the synthesis thresholds, the section choice and the file it writes.
#include "common/json_instances.h"
#include "sidecar/Team/orvell.h"

#include "common/clock.h"
#include "tests/agents/brief_desk.h"
#include "tests/fakes/desk_fixture.h"
#include "tests/fakes/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace tamsel;
using namespace tamsel::test;

namespace {

const char* const kBriefDay = "2025-06-02";

// Compares with tests/fixtures/brief/<name>; TAMSEL_UPDATE_GOLDEN=1 rewrites the file.
void expect_golden(const std::string& name, const std::string& actual) {
  auto path = std::filesystem::path(TAMSEL_FIXTURES) / "brief" / name;
  if (std::getenv("TAMSEL_UPDATE_GOLDEN")) std::ofstream(path, std::ios::binary) << actual;
  EXPECT_EQ(actual, read_file(path)) << "golden file " << path;
}

class Brief : public DeskTest {
 protected:
  Brief() : pin_(clock::parse_utc("2025-06-02T12:00:00Z").value()) {}
  void SetUp() override {
    DeskTest::SetUp();
    ::unsetenv("FINNHUB_API_KEY");
  }
  clock::Pin pin_;
};

TEST_F(Brief, EmptyAccount) {
  {
    auto db = open_desk();
    db.execute("INSERT INTO accounts (account_number, label) VALUES (?, 'Roth IRA')", {kAccount});
    db.commit();
  }
  auto r = orvell::run_desk_briefing(kAccount);
  EXPECT_EQ(r.brief_path.filename(), "Portfolio_Report_Roth_IRA_2025-06-02.md");
  EXPECT_EQ(r.alert_count, 0);
  EXPECT_EQ(r.action_count, 0);
  expect_golden("empty_account.md", read_file(r.brief_path));
}

TEST_F(Brief, FixtureDeskListsEachPositionUnderItsAction) {
  {
    auto db = open_desk();
    build_brief_desk(db, kBriefDay);
    db.commit();
  }
  auto r = orvell::run_desk_briefing(kAccount);
  // Floor breach, cost-basis flag, expiring, earnings and 86.9% utilisation; close, roll and
  // monitor.
  EXPECT_EQ(r.alert_count, 5);
  EXPECT_EQ(r.action_count, 3);
  std::string text = read_file(r.brief_path);
  expect_golden("fixture_desk.md", text);
  EXPECT_NE(text.find("### CLOSE (2)\n| Underlying | Type | Strike | Expiry | DTE | Note |\n"
                      "|---|---|---|---|---|---|\n| **KO** | Put | $50.00 | 2025-06-22 | 20 | "
                      "\xE2\x9A\xA0 Floor breach \xE2\x80\x94 15% remaining |"),
            std::string::npos);
  // Replacing the day's brief keeps one file, and no temporary file is left behind.
  orvell::run_desk_briefing(kAccount);
  int files = 0;
  for (const auto& f : std::filesystem::directory_iterator(dir_ / "reports")) {
    (void)f;
    ++files;
  }
  EXPECT_EQ(files, 1);
}

TEST_F(Brief, SectionsLimitedToTheSignalSummary) {
  {
    auto db = open_desk();
    build_brief_desk(db, kBriefDay);
    db.commit();
  }
  auto r = orvell::run_desk_briefing(kAccount, std::set<std::string>{"signal_summary"});
  std::string text = read_file(r.brief_path);
  for (const char* gone : {"## Put Screen", "## Sector Distribution", "## All Positions",
                           "## P&L by Underlying"}) {
    EXPECT_EQ(text.find(gone), std::string::npos) << gone;
  }
  for (const char* kept : {"## Exit Signal Summary", "Expiring Within 7 Days", "## \xF0\x9F\x93\x85 Earnings Risk",
                           "| **XOM** | 2025-06-09 | 7d | \xE2\x80\x94 | Unconfirmed |"}) {
    EXPECT_NE(text.find(kept), std::string::npos) << kept;
  }
}

TEST_F(Brief, AlertAndNoteThresholds) {
  nlohmann::ordered_json zilo = nlohmann::ordered_json::object();
  struct Case {
    double util;
    double equity_unrealized;
    int alerts;
    std::size_t notes;
  };
  const Case cases[] = {{60.0, -5000, 0, 0}, {60.1, -5000.01, 1, 1}};
  for (const auto& c : cases) {
    quor::QuorSummary q;
    q.equity_unrealized = c.equity_unrealized;
    mirel::MirelSummary m;
    m.util_pct = c.util;
    auto s = orvell::synthesize(zilo, q, m);
    EXPECT_EQ(s.alert_count, c.alerts) << c.util;
    ASSERT_EQ(s.confidence_notes.size(), c.notes) << c.util;
    std::string text = orvell::render_desk_brief(kAccount, "L", kBriefDay, s, zilo, q, m, {});
    EXPECT_EQ(text.find("Capital Concentration") != std::string::npos, c.alerts == 1) << c.util;
    if (c.notes) {
      EXPECT_EQ(s.confidence_notes[0],
                "Equity unrealized loss is $-5,000.01. Covered calls are reducing cost basis "
                "\xE2\x80\x94 track effective_cost_basis per cycle in Quor reports.");
      EXPECT_NE(text.find("**Notes:**\n- Equity unrealized loss is $-5,000.01."),
                std::string::npos);
    }
  }
}

TEST(BriefSlug, LabelsBecomeSafeFileNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"Roth IRA", "Roth_IRA"},
      {"a/b\\c", "a_b_c"},
      {"../../etc", ".__.__etc"},
      {"Famille \xC3\x89lise", "Famille_\xC3\x89lise"},
  };
  for (const auto& [label, slug] : cases) EXPECT_EQ(orvell::label_slug(label), slug) << label;
}

}  // namespace
