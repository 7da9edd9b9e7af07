// A sync killed with SIGKILL at a stall point leaves desk.db intact, and the next sync completes
// the work without duplicates. The sync runs in a forked child of the test, so the kill hits a
// process in the middle of real work.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "sidecar/Team/db.h"
#include "sidecar/Team/sync.h"
#include "sidecar/Team/tasty_client.h"
#include "tests/fakes/fake_tastytrade.h"
#include "tests/fakes/sidecar_process.h"
#include "tests/ledger/paper_account.h"

using namespace tamsel;
using namespace tamsel::test;

namespace {

// Runs `body` in a child process with its standard output discarded; `ready` waits until the
// child has reached its stall point (given the read end of a pipe the child may write to).
// Then the child is killed with SIGKILL and reaped.
void run_and_kill(const std::function<void(int signal_fd)>& body,
                  const std::function<bool(int wait_fd)>& ready) {
  // fds[0] is the read end the parent waits on, fds[1] the write end the child signals through.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Text still buffered would be copied into the child by the fork and could be written twice.
  std::fflush(stdout);
  // The child gets a copy of the test's memory. Hooks it sets and changes it makes to a fixture's
  // broker stay in that copy, so a later sync in the parent runs without the stall. Threads are
  // not copied: a fake server keeps running in the parent, and the child reaches it over its
  // socket.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    if (!std::freopen("/dev/null", "w", stdout)) _exit(4);
    try {
      // Every way out of the child is _exit, so it neither runs the rest of the test nor the
      // cleanup of objects the parent still owns.
      body(fds[1]);
    } catch (...) {
      _exit(3);
    }
    _exit(0);  // finishing means the stall point was never reached
  }
  // With the parent's copy of the write end closed, a child that dies early causes an end of file,
  // and byte_arrives gives up at once instead of waiting for its timeout.
  close(fds[1]);
  bool reached = ready(fds[0]);
  // Sent even if the stall point was not reached, so that waitpid cannot hang on a child that is
  // still running.
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  close(fds[0]);
  ASSERT_TRUE(reached) << "the child never reached its stall point";
  // A child that had already exited by itself, with 0, 3, 4 or 5, is not reported as signalled and
  // fails here.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

// The child writes one byte when it reaches the stall point, then waits to be killed.
void stall(int signal_fd) {
  char byte = 1;
  if (write(signal_fd, &byte, 1) != 1) _exit(5);
  // pause() returns after a handled signal, hence the loop; stall() never returns to its caller.
  for (;;) pause();
}

bool byte_arrives(int wait_fd) {
  pollfd p{wait_fd, POLLIN, 0};
  // Waits up to 60 seconds. An end of file also wakes poll, and read then returns 0, which counts
  // as no byte.
  if (poll(&p, 1, 60000) != 1) return false;
  char byte = 0;
  return read(wait_fd, &byte, 1) == 1;
}

// An account with one position and 300 transactions (200 fills, 100 money movements): the
// first page of its history is served, the second stalls. Answers the transactions path.
std::string stall_on_second_page(FakeTastyTrade& tasty) {
  const std::string account = "5WX01";
  tasty.add_account(account);
  tasty.add_equity_position(account, "MSFT", 100, 400, 410);
  json first_page = json::array();
  for (int i = 0; i < 300; ++i) {
    // The day cycles through 01 to 28, so it is valid for any i: 0 gives 2025-05-01, 27 gives
    // 2025-05-28, and 28 starts over.
    std::string day = fmt::format("2025-05-{:02d}", 1 + i % 28);
    // Multiples of 3 become money movements, 100 of the 300, and the other 200 are fills. Ids run
    // from 50000 to 50299 without repeats, so a duplicate on the desk can only come from the sync.
    json row = i % 3 == 0 ? paper::money(std::to_string(50000 + i), 100 + i, day)
                          : paper::fill(std::to_string(50000 + i), "MSFT", "Buy", 1, 400 + i,
                                        day + fmt::format("T15:{:02d}:00.000Z", i % 60));
    row["account-number"] = account;
    // The fake also keeps each row in its own history, from which the later, undisturbed syncs are
    // answered.
    tasty.add_transaction(account, row);
    // The last 50 rows are missing from the first page, so a complete result needs the second one.
    if (i < 250) first_page.push_back(row);
  }
  const std::string path = std::string("/accounts/") + account + "/transactions";
  // Page 0 as the broker sends it; page 1 never comes.
  tasty.fail_next(
      "GET", path,
      {FakeAnswer::json(tasty_data({{"items", first_page}, {"pagination", {{"total-pages", 2}}}})),
       FakeAnswer::json("{}").with_delay(std::chrono::seconds(60))});
  return path;
}

// True once the second page of `path` was asked for.
bool second_page_asked(FakeTastyTrade& tasty, const std::string& path) {
  // At most 600 waits of 50 ms, 30 seconds. That is shorter than the 60-second delay of the page,
  // so the answer is still outstanding when the request is noticed.
  for (int i = 0; i < 600; ++i) {
    for (const auto& req : tasty.server().requests("GET", path)) {
      // Offsets count from zero, so "1" is the second page.
      if (req.query_value("page-offset") == "1") return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Checks the desk from the parent after the child has died. The first connection opened then is
// also where SQLite rolls back whatever transaction the kill cut off.
class KillTest : public LedgerTest {
 protected:
  void expect_intact() const {
    auto conn = open_desk();
    EXPECT_EQ(conn.scalar("PRAGMA integrity_check")->as_text(), "ok");
    EXPECT_EQ(conn.scalar("PRAGMA foreign_key_check"), std::nullopt);
  }
  sync::SyncResult sync_now(broker_client::BrokerClient& client) {
    ::testing::internal::CaptureStdout();
    // Runs in the test's own process, unlike the killed sync, so its counts can be compared.
    auto result = sync::run_full_sync(client, kAccount);
    ::testing::internal::GetCapturedStdout();
    return result;
  }
};

// ---- Stalled in the middle of the paged transaction history ---------------------------------

TEST_F(KillTest, KilledWhileTheBrokerStallsMidTransactions) {
  FakeTastyTrade tasty;
  const std::string path = stall_on_second_page(tasty);

  run_and_kill(
      [&](int) {
        // The client is made inside the child, so parent and child share no connection. The pipe
        // is not needed here, because the parent sees the request in the fake's log.
        auto client = tasty.client();
        sync::run_full_sync(*client, kAccount);
      },
      [&](int) { return second_page_asked(tasty, path); });

  expect_intact();
  // Snapshot and position are committed before the history is fetched and survive the kill. Of the
  // history nothing is stored, although 250 rows had already been served: the trades and cash
  // below stay at zero.
  EXPECT_EQ(count("SELECT count(*) FROM account_snapshots"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM positions WHERE status = 'open'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM trades"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM cash_transactions"), 0);
  // The marker must not get ahead of the rows, or it would vouch for a history the desk does not
  // hold.
  EXPECT_FALSE(db::get_config("cash_history_backfilled_5WX01"));

  auto client = tasty.client();
  auto resumed = sync_now(*client);
  EXPECT_EQ(resumed.trades_inserted, 200);
  EXPECT_EQ(resumed.cash_inserted, 100);
  // The position stored by the killed sync is found again and updated, not inserted a second time.
  EXPECT_EQ(resumed.positions_updated, 1);
  // A further sync over the same history must recognise every row it already has.
  auto again = sync_now(*client);
  EXPECT_EQ(again.trades_inserted + again.cash_inserted, 0);
  EXPECT_EQ(count("SELECT count(*) FROM trades"), 200);
  EXPECT_EQ(count("SELECT count(*) FROM cash_transactions"), 100);
  EXPECT_EQ(count("SELECT count(*) FROM positions"), 1);
  expect_intact();
}

// ---- A real orvell-api killed while POST /api/sync runs -------------------------------------

class Sidecar {
 public:
  Sidecar(const std::map<std::string, std::string>& env, const std::filesystem::path& logs)
      : process_(orvell_api_path(), {"--port", std::to_string(port_)}, env, logs) {
    // Blocks until the process answers over HTTP, so requests can follow directly. It is an EXPECT
    // because ASSERT macros return and cannot be used in a constructor.
    EXPECT_TRUE(process_.wait_for_http(port_, std::chrono::seconds(20))) << process_.stderr_text();
  }
  std::string post_sync() {
    // The answer comes when the sync has started, not when it has ended; finished_state() waits
    // for the end.
    auto answer = client().Post("/api/sync", {{"X-API-Key", "k"}}, "{}", "application/json");
    return answer ? json::parse(answer->body).value("status", "") : "no answer";
  }
  // The sync state once the running sync has ended (its status "syncing" otherwise).
  json finished_state() {
    json state;
    // Up to 1200 waits of 50 ms, 60 seconds. Failed requests are retried; if none succeeds the
    // returned state is null.
    for (int i = 0; i < 1200; ++i) {
      auto answer = client().Get("/api/sync/status", {{"X-API-Key", "k"}});
      if (answer && answer->status == 200) {
        state = json::parse(answer->body);
        if (state.value("status", "") != "syncing") return state;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return state;
  }
  SidecarProcess& process() { return process_; }

 private:
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_connection_timeout(5);
    return c;
  }

  // Declared before `process_` because members are initialised in this order and the process takes
  // the port as an argument.
  int port_ = free_port();
  SidecarProcess process_;
};

std::int64_t count_in(const std::filesystem::path& desk, const std::string& sql) {
  // Opens the file by path, since this desk belongs to the sidecar's data directory and not to a
  // fixture.
  auto conn = sql::Db::open(desk.string());
  return conn.scalar(sql)->as_int();
}

TEST(KillSidecar, OrvellApiKilledMidSyncIsCompletedByTheNextOne) {
  // Declared first so that both directories outlive the processes using them. Both sidecars share
  // `data`, which is how the second one finds the desk the first left behind.
  TempDir data, home;
  FakeTastyTrade tasty;
  const std::string path = stall_on_second_page(tasty);
  const std::map<std::string, std::string> env = {
      {"ORVELL_DATA_DIR", data.path().string()},
      {"ORVELL_LOG_DIR", ""},
      {"HOME", home.path().string()},
      // Never the user's own Secret Service: with no bus the environment serves.
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"},
      {"API_KEY", "k"},
      {"TASTYTRADE_BASE_URL", tasty.base_url()},
      {"TASTYTRADE_CLIENT_ID", FakeTastyTrade::kClientId},
      {"TASTYTRADE_CLIENT_SECRET", FakeTastyTrade::kClientSecret},
      {"TASTYTRADE_REFRESH_TOKEN", FakeTastyTrade::kRefreshToken},
      {"TASTYTRADE_ENV", "sandbox"}};
  const auto desk = data.path() / "desk.db";

  {
    Sidecar first(env, home.path());
    ASSERT_EQ(first.post_sync(), "syncing");
    ASSERT_TRUE(second_page_asked(tasty, path));
    ::kill(first.process().pid(), SIGKILL);
    // A negative result means death by that signal, so a sidecar that exited by itself would fail
    // here.
    ASSERT_EQ(first.process().wait(std::chrono::seconds(10)), -SIGKILL);
  }
  {
    // The scope closes this connection before the second sidecar opens the desk.
    auto conn = sql::Db::open(desk.string());
    EXPECT_EQ(conn.scalar("PRAGMA integrity_check")->as_text(), "ok");
  }
  EXPECT_EQ(count_in(desk, "SELECT count(*) FROM trades"), 0);
  EXPECT_EQ(count_in(desk, "SELECT count(*) FROM cash_transactions"), 0);

  Sidecar second(env, home.path());
  // Asked before any new sync is posted: a status left at "syncing" by the killed process would
  // still be returned after the wait and fail.
  EXPECT_EQ(second.finished_state()["status"], "idle") << "the cut-off sync is not still running";
  ASSERT_EQ(second.post_sync(), "syncing");
  auto state = second.finished_state();
  EXPECT_EQ(state["status"], "idle") << state.dump();
  EXPECT_EQ(count_in(desk, "SELECT count(*) FROM trades"), 200);
  EXPECT_EQ(count_in(desk, "SELECT count(*) FROM cash_transactions"), 100);
  // The third sync sees the same 300 rows, so the counts below must not move.
  ASSERT_EQ(second.post_sync(), "syncing");
  EXPECT_EQ(second.finished_state()["status"], "idle");
  EXPECT_EQ(count_in(desk, "SELECT count(*) FROM trades"), 200);
  EXPECT_EQ(count_in(desk, "SELECT count(*) FROM cash_transactions"), 100);
  EXPECT_EQ(count_in(desk, "SELECT count(*) FROM positions"), 1);
  auto conn = sql::Db::open(desk.string());
  EXPECT_EQ(conn.scalar("PRAGMA integrity_check")->as_text(), "ok");
}

// ---- Stalled at the later steps -------------------------------------------------------------

enum class StallAt { lifecycle_fetch, backfill_fetch, upkeep };

// Uses a PaperAccount instead of a server, so there is no request log to watch: the stall is
// announced through the pipe, from a hook running inside the child.
class KillAtStep : public KillTest, public ::testing::WithParamInterface<StallAt> {
 protected:
  // A wheel completed in the spring, a put that expired on Friday, some cash.
  void SetUp() override {
    KillTest::SetUp();
    // The assigned put brings in 100 KO shares at 40 and the assigned call sells them at 45, which
    // closes the wheel. The sale that opened the put is not in the history, so the only premium of
    // the cycle is that of the call.
    const std::string old_put = paper::occ("KO", "2025-03-21", 'P', 40);
    const std::string old_call = paper::occ("KO", "2025-05-16", 'C', 45);
    const std::string expired = paper::occ("PEP", "2025-05-30", 'P', 150);
    // Ids 1 to 7 become seven trades, and the last two rows two cash entries. The interest row has
    // no id, so recognising it on a second sync cannot depend on one.
    broker.transactions = json::array(
        {paper::option_event("1", old_put, "Assignment", 1, "2025-03-21T21:00:00Z"),
         paper::share_leg("2", "KO", "Buy to Open", "Buy to Open", 100, 40, "2025-03-21T21:00:00Z"),
         paper::fill("3", old_call, "Sell to Open", 1, 1.25, "2025-04-01T15:00:00Z"),
         paper::option_event("4", old_call, "Assignment", 1, "2025-05-16T21:00:00Z"),
         paper::share_leg("5", "KO", "Sell to Close", "Sell to Close", 100, 45,
                          "2025-05-16T21:00:00Z"),
         paper::fill("6", expired, "Sell to Open", 1, 2.0, "2025-05-20T15:00:00Z"),
         paper::option_event("7", expired, "Expiration", 1, "2025-05-30T21:00:00Z"),
         paper::money("8", 2500, "2025-05-20"),
         paper::money("", 1.5, "2025-05-30", "Credit Interest", "INTEREST")});
    // The broker listed the put until it expired.
    exec(
        "INSERT INTO positions (account_number, symbol, underlying_symbol, instrument_type, "
        "option_type, strike, expiration_date, quantity, direction, open_price) "
        "VALUES (?, ?, 'PEP', 'Equity Option', 'P', 150, '2025-05-30', 1, 'Short', 2.0)",
        {kAccount, expired});
  }

  // Filled before the fork, so the child works on its own copy; the parent's `before_transactions`
  // stays empty.
  PaperAccount broker;
};

TEST_P(KillAtStep, NextSyncCompletesWithoutDuplicates) {
  const StallAt at = GetParam();
  run_and_kill(
      [&](int signal_fd) {
        if (at == StallAt::upkeep) {
          // Only the first of the three callbacks is set, and it stalls. Its return is never
          // reached but gives the lambda its int result.
          sync::set_zilo_upkeep({[signal_fd]() -> int {
                                   stall(signal_fd);
                                   return 0;
                                 },
                                 {},
                                 {}});
        } else {
          // Numbers of the get_transactions calls within one sync, counted from 1 because `starts`
          // is empty at the fork. Another fetch added earlier in the sync would shift them.
          int call = at == StallAt::lifecycle_fetch ? 2 : 3;
          broker.before_transactions = [signal_fd, call](int n) {
            if (n == call) stall(signal_fd);
          };
        }
        sync::run_full_sync(broker, kAccount);
      },
      byte_arrives);
  expect_intact();
  // The ingest was committed before any of the stall points.
  EXPECT_EQ(count("SELECT count(*) FROM trades"), 7);
  EXPECT_EQ(count("SELECT count(*) FROM cash_transactions"), 2);

  // Runs on the parent's broker and hooks, which the child's stall settings never touched.
  auto resumed = sync_now(broker);
  auto again = sync_now(broker);

  // The killed sync had stored all rows, so the resumed one has only the later steps left to do.
  EXPECT_EQ(resumed.trades_inserted + resumed.cash_inserted, 0);
  EXPECT_EQ(again.trades_inserted + again.cash_inserted, 0);
  EXPECT_EQ(count("SELECT count(*) FROM trades"), 7);
  EXPECT_EQ(count("SELECT count(*) FROM cash_transactions"), 2);
  // The put expired on 2025-05-30, before the pinned 2025-06-02, so the open row seeded in SetUp
  // has to be closed, and it stays the only position.
  EXPECT_EQ(count("SELECT count(*) FROM positions WHERE status = 'expired' AND "
                  "close_reason = 'expired_worthless'"),
            1);
  EXPECT_EQ(count("SELECT count(*) FROM positions"), 1);
  auto cycles = rows("SELECT * FROM wheel_cycles");
  ASSERT_EQ(cycles.size(), 1u);
  EXPECT_EQ(cycles[0]["status"].as_text(), "completed");
  // One contract at 1.25 times 100 gives 125; the PEP put's premium of 200 does not belong to this
  // cycle.
  EXPECT_DOUBLE_EQ(cycles[0]["total_premium_collected"].as_double(), 125.0);
  // The marker holds the pinned day, and once it is set the second sync backfills no further
  // cycles.
  EXPECT_EQ(db::get_config("cycles_history_backfilled_5WX01"), "2025-06-02");
  EXPECT_EQ(again.cycles_backfilled, 0);
  expect_intact();
}

INSTANTIATE_TEST_SUITE_P(StallPoints, KillAtStep,
                         ::testing::Values(StallAt::lifecycle_fetch, StallAt::backfill_fetch,
                                           StallAt::upkeep),
                         [](const auto& param_info) {
                           // The returned text becomes part of the test name, so each must be
                           // unique and free of spaces and punctuation.
                           switch (param_info.param) {
                             case StallAt::lifecycle_fetch:
                               return std::string("LifecycleFetch");
                             case StallAt::backfill_fetch:
                               return std::string("BackfillFetch");
                             case StallAt::upkeep:
                               return std::string("Upkeep");
                           }
                           // Gives the lambda a return value on the path after the switch, which
                           // the compiler cannot rule out for an enum.
                           return std::string();
                         });

}  // namespace
