// Latency of the analytics routes on generated desks: 2,000 positions over 300 underlyings
// with 10,000 and 100,000 trades. The application runs in this process on a loopback port
// and is called over HTTP; Tradier is a local fake quote server. One line per figure: the
// median of repeated calls of /api/positions (prices cached, and with a cold cache, which
// pays the Tradier client's pacing), /api/trades?limit=200, /api/pnl, /api/pnl/by-symbol,
// /api/summary, /api/metrics, /api/cost-basis and /api/calendar. The views whose answers are
// kept until the ledger changes are also timed right after a commit by another connection,
// each beside its floor: an ordered read of the columns that view reads, through the same
// SQLite in the same run, and the ratio of the two; and the five in turn after one change,
// beside the largest of their floors.
#include "common/memory_secret_store.h"
#include "common/sqlite.h"
#include "sidecar/Team/db.h"
#include "sidecar/Team/init_db.h"
#include "sidecar/Team/keychain.h"
#include "sidecar/api/app.h"
#include "sidecar/api/ledger/cat_db.h"
#include "sidecar/api/quotes/quote_cache.h"
#include "sidecar/api/state.h"
#include "sidecar/api/sync/sync_state.h"
#include "sidecar/http/server.h"
#include "sidecar/platform/allocator.h"

#include <sqlite3.h>

#include <date/date.h>
#include <fmt/format.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace tamsel;

namespace {

constexpr int kUnderlyings = 300;
constexpr int kPositions = 2000;
constexpr const char* kKey = "bench-key";
constexpr const char* kAccounts[] = {"5WX00001", "5WX00002"};

std::string ticker(int u) { return fmt::format("U{:03d}", u); }

std::string occ(const std::string& root, date::sys_days expiry, char type, double strike) {
  return fmt::format("{:<6}{}{}{:08d}", root, date::format("%y%m%d", expiry), type,
                     static_cast<long long>(strike * 1000));
}

std::string stamp(date::sys_days day, int second_of_day) {
  return date::format("%FT", day) + fmt::format("{:02d}:{:02d}:{:02d}Z", second_of_day / 3600,
                                                (second_of_day / 60) % 60, second_of_day % 60);
}

void quiet_schema(const fs::path& folder) {
  db::set_data_dir(folder);
  api::set_paths(api::paths_for(folder));
  auto conn = init_db::get_connection();
  std::fflush(stdout);
  int saved = dup(1);
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
  init_db::init_schema(conn);
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
}

struct Inserter {
  sql::Db& db;
  sql::Stmt trade{db,
                  "INSERT INTO trades (account_number, symbol, underlying_symbol, "
                  "instrument_type, option_type, strike, expiration_date, action, quantity, "
                  "fill_price, total_value, commission, fees, executed_at) "
                  "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"};
  int count = 0;

  void option(const char* account, const std::string& root, date::sys_days expiry, double strike,
              const char* action, int qty, double fill, date::sys_days day, int second) {
    double value = fill * qty * 100;
    trade.bind({account, occ(root, expiry, 'P', strike), root, "Equity Option", "P", strike,
                date::format("%F", expiry), action, qty, fill,
                std::string(action) == "STO" ? value - qty : -value - qty, -1.0 * qty, -0.1,
                stamp(day, second)})
        .run();
    ++count;
  }

  void shares(const char* account, const std::string& root, const char* action, int qty,
              double fill, date::sys_days day, int second) {
    trade.bind({account, root, root, "Equity", nullptr, nullptr, nullptr, action, qty, fill,
                std::string(action) == "Buy" ? -fill * qty : fill * qty, 0.0, -0.02,
                stamp(day, second)})
        .run();
    ++count;
  }
};

// 2,000 open positions (one opening trade each) and closed history filling the rest of the
// `trades`: option cycles (open, then a buy to close or an expiration) and share round trips,
// spread over two years, plus Greeks snapshots and a few books.
void generate(const fs::path& folder, int trades) {
  quiet_schema(folder);
  auto conn = db::get_connection();
  for (const char* a : kAccounts) {
    conn.execute("INSERT INTO accounts (account_number, label) VALUES (?, ?)", {a, a});
  }
  Inserter ins{conn};
  const date::sys_days start = date::sys_days(date::year{2023} / 6 / 1);
  const date::sys_days today = date::floor<date::days>(std::chrono::system_clock::now());
  int history = trades - kPositions;
  for (int i = 0; i + 1 < history; i += 2) {
    int u = (i / 2) % kUnderlyings;
    int cycle = (i / 2) / kUnderlyings;
    const char* account = kAccounts[u % 2];
    date::sys_days opened = start + date::days(static_cast<long>(i) * 700 / history);
    date::sys_days expiry = opened + date::days(30 + cycle % 3 * 7);
    double strike = 20 + (cycle * 7 + u) % 60;
    int qty = 1 + cycle % 3;
    double premium = 0.5 + (cycle % 40) / 20.0;
    int second = 34200 + (i % 20000);
    if (cycle % 10 == 9) {
      ins.shares(account, ticker(u), "Buy", 100, strike, opened, second);
      ins.shares(account, ticker(u), "Sell", 100, strike * 1.03, opened + date::days(20), second);
    } else {
      ins.option(account, ticker(u), expiry, strike, "STO", qty, premium, opened, second);
      if (cycle % 3 == 0) {
        ins.option(account, ticker(u), expiry, strike, "Expiration", qty, 0, expiry, 75600);
      } else {
        ins.option(account, ticker(u), expiry, strike, "BTC", qty, premium * 0.4,
                   opened + date::days(12), second);
      }
    }
  }
  for (int k = 0; k < kPositions && ins.count < trades; ++k) {
    int u = k % kUnderlyings;
    const char* account = kAccounts[u % 2];
    date::sys_days opened = today - date::days(5 + k % 20);
    if (k % 7 == 6) {
      ins.shares(account, ticker(u), "Buy", 100, 40 + k % 30, opened, 36000);
      conn.execute(
          "INSERT INTO positions (account_number, symbol, underlying_symbol, instrument_type, "
          "quantity, direction, open_price, current_price, status) "
          "VALUES (?, ?, ?, 'Equity', 100, 'Long', ?, ?, 'open')",
          {account, ticker(u), ticker(u), 40.0 + k % 30, 41.0 + k % 30});
      continue;
    }
    date::sys_days expiry = today + date::days(14 + k % 40);
    double strike = 25 + k % 50;
    ins.option(account, ticker(u), expiry, strike, "STO", 1, 1.2, opened, 36000);
    conn.execute(
        "INSERT INTO positions (account_number, symbol, underlying_symbol, instrument_type, "
        "option_type, strike, expiration_date, dte_at_entry, quantity, direction, open_price, "
        "current_price, status, wheel_phase) VALUES (?, ?, ?, 'Equity Option', 'P', ?, ?, ?, 1, "
        "'Short', 1.2, 0.6, 'open', 'put')",
        {account, occ(ticker(u), expiry, 'P', strike), ticker(u), strike,
         date::format("%F", expiry), 45});
    auto id = conn.last_insert_rowid();
    for (int s = 0; s < 3; ++s) {
      conn.execute(
          "INSERT INTO greeks_history (position_id, snapshot_at, delta, theta, iv, "
          "underlying_price, option_price) VALUES (?, ?, -0.25, -0.03, 0.4, ?, 0.6)",
          {id, stamp(today - date::days(s), 57600), strike * 1.1});
    }
  }
  conn.commit();

  api::_init_cat_db();
  auto cat = api::db_cat();
  for (int b = 1; b <= 3; ++b) {
    cat.execute("INSERT INTO books (id, account, name) VALUES (?, ?, ?)",
                {b, kAccounts[0], fmt::format("Book {}", b)});
  }
  for (int t = 1; t <= ins.count; t += 10) {
    cat.execute("INSERT INTO book_trades (book_id, trade_id, is_primary) VALUES (?, ?, ?)",
                {1 + t % 3, t, t % 20 == 1 ? 1 : 0});
  }
  cat.commit();
}

// Tradier's quotes endpoint: every requested symbol gets a price.
class FakeQuotes {
 public:
  FakeQuotes() {
    server_.Get("/markets/quotes", [](const httplib::Request& req, httplib::Response& res) {
      std::string symbols = req.get_param_value("symbols");
      std::string body = R"({"quotes":{"quote":[)";
      std::size_t start = 0;
      bool first = true;
      while (start <= symbols.size()) {
        auto comma = symbols.find(',', start);
        if (comma == std::string::npos) comma = symbols.size();
        if (!first) body += ',';
        first = false;
        body += fmt::format(R"({{"symbol":"{}","last":42.5,"change_percentage":0.8}})",
                            symbols.substr(start, comma - start));
        start = comma + 1;
      }
      body += "]}}";
      res.set_content(body, "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~FakeQuotes() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// The time of one answer, read whole. Its body goes into one buffer kept from call to call,
// as a client that reads into a buffer of its own (curl) does: the figure is then the
// sidecar's and the socket's, not that of growing a fresh string of megabytes here.
double time_call(httplib::Client& client, const std::string& target) {
  static std::string body;
  body.clear();
  auto started = Clock::now();
  auto res = client.Get(target, httplib::Headers{{"X-API-Key", kKey}},
                        [](const char* data, std::size_t length) {
                          body.append(data, length);
                          return true;
                        });
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  if (!res || res->status != 200 || body.empty()) {
    std::fprintf(stderr, "%s failed: %d\n", target.c_str(), res ? res->status : -1);
    std::exit(1);
  }
  return ms;
}

double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double median_ms(httplib::Client& client, const std::string& target, int runs,
                 bool cold_quotes = false) {
  for (int i = 0; i < 2 && !cold_quotes; ++i) time_call(client, target);
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    if (cold_quotes) api::_clear_quote_caches();
    times.push_back(time_call(client, target));
  }
  return median_of(times);
}

// A commit by another connection that changes one trade's fee, which every kept view reads:
// every kept answer and everything tallied from the ledger is out of date afterwards. Each
// change writes a fee not written before, so that no answer finds the trades as the one before
// it did (two values in turn, with a floor's change between two answers, would hand every
// answer the trades it had already tallied).
void change_ledger(sql::Db& writer) {
  static int n = 0;
  writer.execute("UPDATE trades SET fees = ? WHERE id = 1", {-0.1 - 0.01 * ++n});
  writer.commit();
}

// The floor of a view: every row of its queries stepped and every column read, on a fresh
// read-only connection as a request opens one.
double floor_ms(const std::vector<std::string>& queries) {
  auto started = Clock::now();
  auto conn = sql::Db::open(api::paths().db_path.string(), {.read_only = true});
  sqlite3* db = conn.handle();
  std::size_t bytes = 0;
  for (const auto& q : queries) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, q.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "floor query failed: %s\n", sqlite3_errmsg(db));
      std::exit(1);
    }
    int columns = sqlite3_column_count(stmt);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      for (int c = 0; c < columns; ++c) {
        if (sqlite3_column_type(stmt, c) == SQLITE_TEXT) {
          sqlite3_column_text(stmt, c);
          bytes += static_cast<std::size_t>(sqlite3_column_bytes(stmt, c));
        } else {
          bytes += static_cast<std::size_t>(sqlite3_column_double(stmt, c) != 0);
        }
      }
    }
    sqlite3_finalize(stmt);
  }
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  if (bytes == 0) std::exit(1);  // keeps the reads from being dropped
  return ms;
}

// What each view reads of the ledger, trades in the time order the views walk them.
struct KeptView {
  const char* route;
  std::vector<std::string> floor;
};

std::vector<KeptView> kept_views() {
  const std::string order = " FROM trades ORDER BY executed_at, id";
  const std::string open_positions =
      "SELECT id, account_number, symbol, underlying_symbol, instrument_type, direction, "
      "quantity, open_price, current_price FROM positions WHERE status = 'open'";
  const std::string fifo_columns =
      "SELECT id, account_number, action, instrument_type, symbol, underlying_symbol, "
      "executed_at, fill_price, quantity";
  return {
      {"/api/pnl",
       {fifo_columns + ", commission, fees, total_value" + order, open_positions}},
      {"/api/pnl/by-symbol", {fifo_columns + order, open_positions}},
      {"/api/metrics",
       {"SELECT symbol, account_number, underlying_symbol, action, instrument_type, "
        "executed_at, quantity, total_value" + order}},
      {"/api/cost-basis",
       {"SELECT underlying_symbol, account_number, quantity FROM positions WHERE status = "
        "'open' AND instrument_type = 'Equity' AND direction = 'Long' ORDER BY "
        "underlying_symbol",
        "SELECT account_number, underlying_symbol, action, instrument_type, executed_at, "
        "quantity, total_value" + order,
        "SELECT underlying_symbol, account_number, assignment_strike, started_at FROM "
        "wheel_cycles WHERE status = 'active'"}},
      {"/api/calendar", {fifo_columns + ", commission, fees" + order}},
  };
}

// Each kept view right after a change of the ledger, beside its floor timed in turn with it.
// The ratio is the median of each answer over the floor timed next to it: a pair sees the
// same load of the machine, which moves both figures of a run far more than it moves their
// ratio.
void measure_after_change(httplib::Client& client, const std::string& size, int runs) {
  auto writer = db::get_connection();
  for (const auto& view : kept_views()) {
    std::vector<double> answers, floors, ratios;
    for (int i = 0; i < runs; ++i) {
      change_ledger(writer);
      answers.push_back(time_call(client, view.route));
      change_ledger(writer);
      floors.push_back(floor_ms(view.floor));
      ratios.push_back(answers.back() / floors.back());
    }
    std::printf("%s: %s after a ledger change median %.1f ms, floor %.1f ms, ratio %.2f\n",
                size.c_str(), view.route, median_of(answers), median_of(floors),
                median_of(ratios));
  }
  // The page's poll after a sync: every kept view once, after one change, beside the largest
  // of their floors (one ordered scan of the trades and what else those views read).
  std::vector<double> polls, floors, ratios;
  for (int i = 0; i < runs; ++i) {
    change_ledger(writer);
    double total = 0;
    for (const auto& view : kept_views()) total += time_call(client, view.route);
    polls.push_back(total);
    change_ledger(writer);
    double largest = 0;
    for (const auto& view : kept_views()) largest = std::max(largest, floor_ms(view.floor));
    floors.push_back(largest);
    ratios.push_back(total / largest);
  }
  std::printf("%s: the five kept views in turn after one ledger change median %.1f ms, floor "
              "%.1f ms, ratio %.2f\n",
              size.c_str(), median_of(polls), median_of(floors), median_of(ratios));
}

void measure(int trades, const fs::path& folder) {
  generate(folder, trades);
  api::sync_state::load(folder);
  http::Server server;
  api::build_app(server);
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  server.wait_until_ready(std::chrono::seconds(5));
  httplib::Client client("127.0.0.1", port);
  client.set_keep_alive(true);

  api::_clear_quote_caches();
  std::string size = fmt::format("{} trades", trades);
  std::printf("%s: /api/positions (prices cached) median %.1f ms\n", size.c_str(),
              median_ms(client, "/api/positions", 21));
  std::printf("%s: /api/positions (cold price cache, 300 underlyings in 6 paced quote requests)"
              " median %.1f ms\n",
              size.c_str(), median_ms(client, "/api/positions", 3, true));
  std::printf("%s: /api/trades?limit=200 median %.1f ms\n", size.c_str(),
              median_ms(client, "/api/trades?limit=200", 21));
  std::printf("%s: /api/pnl median %.1f ms\n", size.c_str(), median_ms(client, "/api/pnl", 21));
  std::printf("%s: /api/pnl/by-symbol median %.1f ms\n", size.c_str(),
              median_ms(client, "/api/pnl/by-symbol", 21));
  for (const char* route : {"/api/summary", "/api/metrics", "/api/cost-basis", "/api/calendar"}) {
    std::printf("%s: %s median %.1f ms\n", size.c_str(), route, median_ms(client, route, 21));
  }
  measure_after_change(client, size, 15);
  std::fflush(stdout);
  server.stop();
  serving.join();
}

}  // namespace

int main() {
  // As the sidecar sets its allocator up before it serves.
  platform::keep_request_memory();
  fs::path root =
      fs::temp_directory_path() / ("tamsel-bench-analytics-" + std::to_string(getpid()));
  keychain::use_secret_store(std::make_unique<MemorySecretStore>());
  FakeQuotes quotes;
  std::string base = fmt::format("http://127.0.0.1:{}", quotes.port());
  setenv("TRADIER_BASE_URL", base.c_str(), 1);
  setenv("TRADIER_TOKEN", "bench-token", 1);
  setenv("TRADIER_ENV", "production", 1);
  api::set_api_key(kKey);
  for (int trades : {10000, 100000}) {
    fs::path folder = root / std::to_string(trades);
    fs::create_directories(folder);
    measure(trades, folder);
  }
  // BENCH_KEEP set: the generated desks stay for a closer look.
  if (!std::getenv("BENCH_KEEP")) fs::remove_all(root);
  else std::printf("desks kept in %s\n", root.c_str());
}
