// orvell-api as a real process: command line, start-up files, the key check over a socket.
#include "common/json_instances.h"
#include "sidecar/Team/init_db.h"
#include "tests/fakes/sidecar_process.h"
#include "tests/fakes/temp_dir.h"
#include "tests/http/test_server.h"

#include "common/listen_port.h"
#include "common/sqlite.h"

#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

using namespace tamsel;
using test::file_mode;
using namespace std::chrono_literals;

namespace {

using Env = std::map<std::string, std::string>;

// One running orvell-api with its own home folder. Construction starts it and waits until it
// answers, so a test can send requests at once. Members are destroyed in reverse order, so the
// process handle goes before the folder it works in.
struct Sidecar {
  test::TempDir dir;
  int port = test::free_port();
  std::unique_ptr<test::SidecarProcess> proc;

  // emplace leaves a key that is already present alone, so a value passed by the test wins over
  // these defaults. With `data` the desk lives in a folder the caller owns and outlasts this
  // object, which lets a second Sidecar start on the same desk.
  explicit Sidecar(Env env, test::TempDir* data = nullptr) {
    env.emplace("ORVELL_DATA_DIR", (data ? data->path() : dir.path()).string());
    env.emplace("ORVELL_LOG_DIR", "");
    env.emplace("HOME", dir.path().string());
    // Never the user's own Secret Service: with no bus the store fails and the file serves.
    env.emplace("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    proc = std::make_unique<test::SidecarProcess>(
        test::orvell_api_path(), std::vector<std::string>{"--port", std::to_string(port)}, env,
        dir.path());
    // A non-fatal check, since a constructor cannot use ASSERT; the child's error output is added
    // to explain a failed start.
    EXPECT_TRUE(proc->wait_for_http(port, 20s)) << proc->stderr_text();
  }
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port);
    c.set_connection_timeout(5);
    return c;
  }
};

// The port of the log's "serving on 127.0.0.1:<port>" line, once the whole line is there.
std::optional<int> serving_port(const std::string& log) {
  const std::string_view mark = "serving on 127.0.0.1:";
  // Goes on to the next mark when one is not followed by a complete number, so an unfinished line
  // does not hide a later one.
  for (auto at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
    const std::size_t digits = at + mark.size();
    std::size_t end = digits;
    while (end < log.size() && std::isdigit(static_cast<unsigned char>(log[end]))) ++end;
    if (end > digits && end < log.size() && log[end] == '\n') {
      return std::stoi(log.substr(digits, end - digits));
    }
  }
  return std::nullopt;
}

// "Backup now" on a running sidecar; the answer's path, or "" with a test failure.
std::string backup_now(httplib::Client& c, const httplib::Headers& key) {
  auto backup = c.Post("/api/backup/now", key, "", "application/json");
  EXPECT_TRUE(backup && backup->status == 200) << (backup ? backup->body : "no answer");
  // Callers must check for the empty string before they use the path.
  return backup && backup->status == 200
             ? nlohmann::json::parse(backup->body)["path"].get<std::string>()
             : std::string();
}

// Restores `path` and waits for the sidecar to end, as a restore does.
void restore_and_wait(Sidecar& s, httplib::Client& c, const httplib::Headers& key,
                      const std::string& path) {
  auto r = c.Post("/api/backup/restore", key, nlohmann::json({{"path", path}}).dump(),
                  "application/json");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  // The answer comes before the process ends, so the exit is awaited separately. Only then is
  // desk.db free to be opened or served by the next start.
  auto status = s.proc->wait(10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
}

}  // namespace

TEST(SidecarStart, ServesPingWithTheKeyOnly) {
  const std::string key = "test-key-0123456789abcdefghijklmnopqrstuvwx";
  Sidecar s(Env{{"API_KEY", key}});
  auto c = s.client();
  auto ok = c.Get("/api/ping", {{"X-API-Key", key}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, R"({"ok":true,"version":"2.0.0"})");
  auto no = c.Get("/api/ping");
  ASSERT_TRUE(no);
  EXPECT_EQ(no->status, 401);
  EXPECT_EQ(no->body, R"({"detail":"Invalid or missing API key"})");
  // The right key with one character added: a match on the beginning alone must not pass.
  auto wrong = c.Get("/api/ping", {{"X-API-Key", key + "x"}});
  EXPECT_EQ(wrong->status, 401);
  EXPECT_FALSE(std::filesystem::exists(s.dir / "secrets.env"))
      << "a key from the environment is not written anywhere";
}

TEST(SidecarStart, CorsPreflightAnsweredBeforeTheKeyCheck) {
  Sidecar s(Env{{"API_KEY", "k"}});
  auto c = s.client();
  // Browsers send a preflight without the key itself, only naming the header they want to use, so
  // a 401 here would block every call from the app's page.
  auto pre = c.Options("/api/ping", {{"Origin", "tamsel://localhost"},
                                     {"Access-Control-Request-Method", "GET"},
                                     {"Access-Control-Request-Headers", "x-api-key"}});
  ASSERT_TRUE(pre);
  EXPECT_EQ(pre->status, 200);
  EXPECT_EQ(pre->get_header_value("Access-Control-Allow-Origin"), "tamsel://localhost");
  auto denied = c.Get("/api/ping", {{"Origin", "http://localhost:5173"}});
  EXPECT_EQ(denied->status, 401);
  // The refusal carries the origin header too; without it the browser would hide the 401 from the
  // page.
  EXPECT_EQ(denied->get_header_value("Access-Control-Allow-Origin"), "http://localhost:5173");
}

TEST(SidecarStart, FirstStartMakesKeyAndFilesSecondStartReusesThem) {
  test::TempDir data;
  std::string key;
  {
    // The first of two starts on one data folder. The inner block ends this sidecar before the
    // next one opens the same files.
    Sidecar s(Env{{"API_KEY", ""}}, &data);
    std::string secrets = test::read_file(data / "secrets.env");
    ASSERT_THAT(secrets, testing::MatchesRegex("API_KEY=[A-Za-z0-9_-]{43}\n"));
    key = secrets.substr(std::string_view("API_KEY=").size(), 43);
    struct stat st {};
    stat((data / "secrets.env").c_str(), &st);
    // The mask drops the file type bits that st_mode also holds and leaves only the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(s.client().Get("/api/ping", {{"X-API-Key", key}})->status, 200);
    EXPECT_TRUE(std::filesystem::is_directory(data / "reports"));
    EXPECT_TRUE(std::filesystem::exists(data / "categories.db"));
    EXPECT_NE(s.proc->stdout_text().find("[Orvell] Schema initialized at: " +
                                         (data / "desk.db").string()),
              std::string::npos);
    std::string log = test::read_file(data / "logs" / "orvell-api.log");
    EXPECT_THAT(log, testing::ContainsRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} "
                                            "[0-9]{2}:[0-9]{2}:[0-9]{2},[0-9]{3} INFO orvell: "));
    EXPECT_EQ(log.find(key), std::string::npos) << "the key never reaches the log";
  }
  {
    Sidecar s(Env{{"API_KEY", ""}}, &data);
    EXPECT_EQ(s.client().Get("/api/ping", {{"X-API-Key", key}})->status, 200);
    // The file is compared whole: the second start neither makes a new key nor adds a second line.
    EXPECT_EQ(test::read_file(data / "secrets.env"), "API_KEY=" + key + "\n");
  }
  auto conn = sql::Db::open((data / "desk.db").string(), {.read_only = true});
  // Two lists after two starts, not four: making them is not repeated on a desk that has them.
  EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM watchlists")->as_int(), 2);
  EXPECT_TRUE(conn.table_exists("chat_messages"));
  // The clean-up leaves its result as a config row; on a new desk it found nothing to remove.
  EXPECT_EQ(conn.scalar("SELECT value FROM config WHERE key='sync_null_dup_cleanup_v2'")->as_text(),
            "dupes=0;cycles=0");
}

// A backup, a sync (sync_state.json) and a write: every kind of file the desk keeps.
void make_every_file(const Sidecar& s, const std::string& key) {
  auto c = s.client();
  httplib::Headers headers = {{"X-API-Key", key}};
  ASSERT_EQ(c.Post("/api/backup/now", headers, "", "application/json")->status, 200);
  // Changing a setting is the write, which goes through desk.db and its WAL.
  ASSERT_EQ(c.Put("/api/backup/keep-days", headers, R"({"keep_days": 9})", "application/json")
                ->status,
            200);
  ASSERT_EQ(c.Post("/api/sync", headers, "", "application/json")->status, 200);
  // The sync runs in the background after the POST is answered. This polls up to 500 times with 10
  // ms between, about five seconds plus the requests, and goes on as soon as the log says it is no
  // longer running.
  for (int i = 0; i < 500; ++i) {
    auto log = nlohmann::json::parse(c.Get("/api/sync/log", headers)->body);
    if (!log["running"].get<bool>()) break;
    std::this_thread::sleep_for(10ms);
  }
}

// The files of a desk, each of which must be for its owner only. The -wal and -shm files are
// there while a connection is open: `reader` keeps one.
std::vector<std::filesystem::path> desk_files(const std::filesystem::path& data,
                                              std::optional<sql::Db>& reader) {
  // The connection is handed to the caller through `reader`, because the -wal and -shm files must
  // still be there when the caller looks at their modes after this returns.
  reader.emplace(sql::Db::open((data / "desk.db").string(), {.read_only = true}));
  // SQLite does not touch the file until the first statement, so opening alone would not bring the
  // -wal and -shm files into being.
  reader->scalar("SELECT count(*) FROM config");
  std::vector<std::filesystem::path> out = {data / "desk.db", data / "desk.db-wal",
                                            data / "desk.db-shm", data / "categories.db",
                                            data / "sync_state.json", data / "secrets.env",
                                            data / "logs" / "orvell-api.log"};
  // Backup names contain their time, so the folder is listed instead of naming them; whatever else
  // lies in it is checked as well.
  for (const auto& backup : std::filesystem::directory_iterator(data / "backups")) {
    out.push_back(backup.path());
  }
  // A missing file is reported here, so a mode check further on cannot fail for that reason
  // without a hint.
  for (const auto& f : out) EXPECT_TRUE(std::filesystem::exists(f)) << f;
  return out;
}

const Env kNoBroker = {{"TASTYTRADE_REFRESH_TOKEN", ""}, {"ALPACA_API_KEY_ID", ""}};

Env with(Env env, const Env& more) {
  // insert keeps what is already in `env`, so on a shared name the first argument wins over
  // `more`.
  env.insert(more.begin(), more.end());
  return env;
}

// Under the usual umask of a desktop session, a new desk is still private: folders 0700,
// files 0600.
TEST(SidecarStart, ANewDeskIsForItsOwnerOnly) {
  test::TempDir home;
  // Neither level exists yet: the sidecar has to create both, and the parent is checked for 0700
  // as well.
  const auto data = home / "share" / "Tamsel";
  // A child process inherits the umask, so it is set around the start alone and put back for the
  // rest of the test program. With 022, files made without an explicit mode would come out
  // readable to everyone.
  mode_t old = ::umask(022);
  Sidecar s(with({{"API_KEY", ""}, {"ORVELL_DATA_DIR", data.string()}}, kNoBroker));
  ::umask(old);
  // Without a session bus there is no credential store: one warning says so, no error line,
  // and the new key is kept in secrets.env.
  std::string err = s.proc->stderr_text();
  // Counting newlines counts lines: the warning has to be the only one.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find("[warning] keychain: credential store unavailable ("), std::string::npos)
      << err;
  EXPECT_NE(err.find("); using the fallback (secrets.env and the environment)"),
            std::string::npos)
      << err;
  // "API_KEY=" is 8 characters long and the key is the 43 after it.
  std::string key = test::read_file(data / "secrets.env").substr(8, 43);

  // Must come before the checks, since the backup and sync_state.json exist only after these
  // calls.
  make_every_file(s, key);
  for (const auto& folder : {data.parent_path(), data, data / "logs", data / "backups",
                             data / "reports"}) {
    EXPECT_EQ(file_mode(folder), 0700u) << folder;
  }
  std::optional<sql::Db> reader;
  // `reader` is declared outside the loop and stays open through it, which keeps the -wal and -shm
  // files in place.
  for (const auto& file : desk_files(data, reader)) EXPECT_EQ(file_mode(file), 0600u) << file;
}

// A desk an older build left readable to everyone: its files are made private, the folder the
// user chose keeps the mode they gave it.
TEST(SidecarStart, FilesOfAnOlderDeskAreMadePrivate) {
  test::TempDir data;
  std::vector<std::filesystem::path> files;
  {
    Sidecar s(with({{"API_KEY", ""}}, kNoBroker), &data);
    std::string key = test::read_file(data / "secrets.env").substr(8, 43);
    make_every_file(s, key);
    // Declared last in the block, so it closes before the sidecar is taken down and does not hold
    // the desk open into the second start.
    std::optional<sql::Db> reader;
    files = desk_files(data.path(), reader);
    // Loosened while the first sidecar still runs and the reader is open, so that the -wal and
    // -shm files get the wide mode as well.
    std::filesystem::permissions(data.path(), std::filesystem::perms(0755));
    for (const auto& file : files) std::filesystem::permissions(file, std::filesystem::perms(0644));
  }
  Sidecar s(with({{"API_KEY", "k"}}, kNoBroker), &data);
  EXPECT_EQ(s.client().Get("/api/ping", {{"X-API-Key", "k"}})->status, 200);
  // 0755 as set above: start-up tightens the files it knows, not the folder itself.
  EXPECT_EQ(file_mode(data.path()), 0755u);
  for (const auto& file : files) {
    // SQLite may remove the -wal and -shm files when the last connection closes, so a file that is
    // gone is not a failure.
    if (std::filesystem::exists(file)) {
      EXPECT_EQ(file_mode(file), 0600u) << file;
    }
  }
}

TEST(SidecarStart, CommandLineErrors) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* stderr_has;
  };
  // The last four rows show that after --mode each program reads the remaining arguments itself:
  // "--bogus" after brask answers with that program's own usage text, not the service's.
  const Case cases[] = {
      {{"--mode", "serve"}, 2, "invalid choice: 'serve'"},
      {{"--bogus"}, 2, "error"},
      {{"--port", "x"}, 2, "error"},
      {{"--mode", "brask", "--bogus"}, 2, "usage: brask_report"},
      {{"--mode", "brief", "--bogus"}, 2, "unrecognized arguments: --bogus"},
      {{"--mode", "zilo", "--cc-mode", "covered"}, 2, "invalid choice: 'covered'"},
      {{"--mode", "zilo_lc", "--stray"}, 2, "unrecognized arguments: --stray"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    test::SidecarProcess p(test::orvell_api_path(), c.args,
                           {{"ORVELL_DATA_DIR", dir.path().string()}}, dir.path());
    // A process that wrongly accepted its arguments and started serving would not end, and the
    // time limit turns that into a failure.
    auto status = p.wait(20s);
    ASSERT_TRUE(status) << c.args[0];
    EXPECT_EQ(*status, c.status) << c.args[0];
    EXPECT_NE(p.stderr_text().find(c.stderr_has), std::string::npos) << p.stderr_text();
  }
}

TEST(SidecarStart, DataFolderFromTildeAndSchemaWarningDoesNotStopStartUp) {
  test::TempDir home;
  // The folder is made first so that the broken desk.db can be in place before the sidecar starts.
  // No shell is involved in the start, so it is the sidecar that has to turn "~/desk" into a path
  // under HOME.
  std::filesystem::create_directories(home / "desk");
  // A desk.db that is not a database: the schema step warns and the service still serves.
  std::ofstream(home / "desk" / "desk.db") << "this is not a database file at all, not at all";
  int port = test::free_port();
  test::SidecarProcess p(test::orvell_api_path(), {"--port", std::to_string(port)},
                         {{"ORVELL_DATA_DIR", "~/desk"}, {"HOME", home.path().string()},
                          {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"},
                          {"API_KEY", "k"}, {"ORVELL_LOG_DIR", ""}},
                         home.path());
  ASSERT_TRUE(p.wait_for_http(port, 20s)) << p.stderr_text();
  httplib::Client c("127.0.0.1", port);
  EXPECT_EQ(c.Get("/api/ping", {{"X-API-Key", "k"}})->status, 200);
  EXPECT_NE(p.stdout_text().find("[orvell] DB init warning: "), std::string::npos)
      << p.stdout_text();
  // The log lies under the expanded folder, which shows that "~" was not taken as a folder name.
  EXPECT_TRUE(std::filesystem::exists(home / "desk" / "logs" / "orvell-api.log"));
}

TEST(SidecarStart, WithPortZeroTheStartLineNamesThePortBound) {
  // Port 0 asks the system for a free port, so the number is unknown until the child has bound
  // one, and the log is the only place this test learns it from.
  test::TempDir home;
  test::SidecarProcess p(test::orvell_api_path(), {"--port", "0"},
                         {{"ORVELL_DATA_DIR", home.path().string()}, {"HOME", home.path().string()},
                          {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"},
                          {"API_KEY", "k"}, {"ORVELL_LOG_DIR", ""}},
                         home.path());
  // The line is written just before serving starts: read the log until it is there.
  std::optional<int> found;
  std::string log;
  // Looks for the port first, then checks the time limit and that the child is alive, so a sidecar
  // that dies early ends the wait at once. The first look is at an empty string.
  for (auto deadline = std::chrono::steady_clock::now() + 20s;
       !(found = serving_port(log)) && std::chrono::steady_clock::now() < deadline && p.running();
       std::this_thread::sleep_for(10ms)) {
    // Reopened on each round to see what was added; while the file does not exist yet the text is
    // simply empty and the loop goes on.
    std::ifstream in(home / "logs" / "orvell-api.log");
    log.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_TRUE(found) << log << p.stderr_text();
  const int port = *found;
  // The line must name the port that was bound, not repeat the 0 that was asked for.
  ASSERT_GT(port, 0) << log;
  ASSERT_TRUE(p.wait_for_http(port, 20s)) << p.stderr_text();
  httplib::Client c("127.0.0.1", port);
  auto ping = c.Get("/api/ping", {{"X-API-Key", "k"}});
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->status, 200);
}

TEST(SidecarStart, ShutdownFromLoopbackWithoutKeyEndsTheProcessCleanly) {
  Sidecar s(Env{{"API_KEY", "k"}});
  auto c = s.client();
  // A write first, so the WAL has something to checkpoint.
  EXPECT_EQ(c.Put("/api/backup/keep-days", {{"X-API-Key", "k"}}, R"({"keep_days": 9})",
                  "application/json")
                ->status,
            200);
  // Sent without the key header: a caller on the same machine may end the sidecar this way.
  auto r = c.Post("/api/shutdown");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"({"ok":true})");
  auto status = s.proc->wait(10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
  std::error_code ec;
  // SQLite may delete the WAL at the last close or leave it empty. A missing file sets `ec` where
  // the other overload would throw, and either outcome counts as checkpointed.
  auto wal = std::filesystem::file_size(s.dir / "desk.db-wal", ec);
  EXPECT_TRUE(ec || wal == 0) << "the WAL was checkpointed before the end";
}

TEST(SidecarStart, RestoreReplacesDeskDbAndEndsTheProcess) {
  test::TempDir data;
  {
    Sidecar s(Env{{"API_KEY", "k"}}, &data);
    auto c = s.client();
    httplib::Headers key = {{"X-API-Key", "k"}};
    // Taken before the AFTER row is written, so the row's presence tells the state before the
    // restore from the state after it.
    const std::string path = backup_now(c, key);
    ASSERT_FALSE(path.empty());
    {
      // A second connection writes to the desk beside the running sidecar. The inner block closes
      // it before the restore swaps the file underneath.
      auto conn = sql::Db::open((data / "desk.db").string());
      conn.execute("INSERT INTO accounts (account_number, label) VALUES ('AFTER', 'x')");
      conn.commit();
    }
    restore_and_wait(s, c, key, path);
  }
  auto restored = sql::Db::open((data / "desk.db").string(), {.read_only = true});
  // No row gives an empty result, which reads as false: the write made after the backup is gone
  // from the restored desk.
  EXPECT_FALSE(restored.scalar("SELECT 1 FROM accounts WHERE account_number = 'AFTER'"));
  std::vector<std::string> kept;
  for (const auto& entry : std::filesystem::directory_iterator(data.path())) {
    const std::string name = entry.path().filename().string();
    // A name starting with "desk.db.restore" would be a working copy of the restore;
    // "desk.db.pre-restore" does not match it and is collected separately.
    EXPECT_FALSE(name.starts_with("desk.db.restore")) << name << " left behind";
    if (name.starts_with("desk.db.pre-restore")) kept.push_back(name);
  }
  // Fatal, because kept[0] is read next.
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_THAT(kept[0], testing::MatchesRegex("desk\\.db\\.pre-restore-[0-9]{8}-[0-9]{6}Z"))
      << "each restore keeps a copy of its own, named by its UTC time";
  auto before = sql::Db::open((data / kept[0]).string(), {.read_only = true});
  // The copy that was set aside still has the AFTER row, so what a restore replaces can be
  // recovered.
  EXPECT_TRUE(before.scalar("SELECT 1 FROM accounts WHERE account_number = 'AFTER'"));
}

// A backup written by an earlier release, before the quote and dividend tables and five
// columns were added: it restores, and the next start brings it up to today's schema.
TEST(SidecarStart, ABackupOfAnEarlierReleaseRestoresAndIsUpgradedAtTheNextStart) {
  test::TempDir data;
  {
    Sidecar s(Env{{"API_KEY", "k"}}, &data);
    auto c = s.client();
    httplib::Headers key = {{"X-API-Key", "k"}};
    const std::string path = backup_now(c, key);
    ASSERT_FALSE(path.empty());
    {
      // The backup file itself is opened and cut back, standing in for one an earlier release
      // wrote; the desk in use is left as it is.
      auto old = sql::Db::open(path);
      // The index has to go before its column, since SQLite refuses to drop a column that an index
      // uses. The OLD row is there to follow through the restore and the upgrade.
      old.exec_script(
          "DROP TABLE underlying_quotes; DROP TABLE dividend_calendar;"
          "DROP INDEX idx_trades_tasty_transaction_id;"
          "ALTER TABLE trades DROP COLUMN tasty_transaction_id;"
          "ALTER TABLE accounts DROP COLUMN user_label;"
          "ALTER TABLE accounts DROP COLUMN broker;"
          "ALTER TABLE accounts DROP COLUMN is_user_created;"
          "ALTER TABLE positions DROP COLUMN capital_requirement;"
          "INSERT INTO accounts (account_number, label) VALUES ('OLD', 'x');");
      old.commit();
    }
    restore_and_wait(s, c, key, path);
  }
  {
    // This start finds the old schema in desk.db and adds what is missing before it answers the
    // first request.
    Sidecar s(Env{{"API_KEY", "k"}}, &data);
    auto accounts = s.client().Get("/api/accounts", httplib::Headers{{"X-API-Key", "k"}});
    ASSERT_TRUE(accounts);
    EXPECT_EQ(accounts->status, 200) << accounts->body;
    EXPECT_NE(accounts->body.find("OLD"), std::string::npos) << accounts->body;
  }
  auto desk = sql::Db::open((data / "desk.db").string(), {.read_only = true});
  // An empty list means that no table, column or index the check looks for is absent.
  EXPECT_EQ(init_db::missing_schema(desk), std::vector<std::string>{});
  // The row was saved when the broker column did not exist, so this value was filled in by the
  // upgrade.
  EXPECT_EQ(desk.scalar("SELECT broker FROM accounts WHERE account_number = 'OLD'")->as_text(),
            "tastytrade");
}

// Two "Backup now" at the same moment, fifty times over: each answers 200 with a complete
// copy, and the sidecar keeps serving.
TEST(SidecarStart, TwoBackupsAtOnceEachWriteACompleteCopy) {
  Sidecar s(Env{{"API_KEY", "k"}});
  const httplib::Headers key = {{"X-API-Key", "k"}};
  std::vector<httplib::Client> clients;
  // A client for each caller, so that the two posts travel on separate connections and can
  // overlap.
  for (int i = 0; i < 2; ++i) clients.push_back(s.client());
  for (int round = 0; round < 50; ++round) {
    // Sized before the threads start: each thread writes only its own element, so no lock is
    // needed.
    std::vector<std::string> answers(2);
    std::vector<std::thread> callers;
    for (std::size_t i = 0; i < 2; ++i) {
      // `i` is copied because the loop changes it while the thread runs; the rest is taken by
      // reference and outlives the threads, which are joined below.
      callers.emplace_back([&, i] {
        auto r = clients[i].Post("/api/backup/now", key, "", "application/json");
        // The result is kept as text and checked after the join, because a fatal assertion in a
        // thread would end only that thread's function.
        answers[i] = r ? std::to_string(r->status) + " " + r->body : "no answer";
      });
    }
    for (auto& t : callers) t.join();
    std::string path;
    for (const std::string& answer : answers) {
      ASSERT_TRUE(answer.starts_with("200 ")) << "round " << round << ": " << answer;
      // "200 " is four characters, so the JSON starts at 4. After the loop `path` is the second
      // caller's answer.
      path = nlohmann::json::parse(answer.substr(4))["path"];
    }
    auto copy = sql::Db::open(path, {.read_only = true});
    // integrity_check reads through the whole file and gives "ok" only if it finds no damage, such
    // as pages left mixed by two writers.
    ASSERT_EQ(copy.scalar("PRAGMA integrity_check")->as_text(), "ok") << "round " << round;
  }
  EXPECT_TRUE(s.proc->running());
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(s.dir / "backups")) {
    // The lock file stays in the folder between backups and is not a copy.
    if (entry.path().filename() != ".lock") names.push_back(entry.path().filename().string());
  }
  // A hundred manual backups come down to a single file, so a later one takes the place of the one
  // before.
  ASSERT_EQ(names.size(), 1u) << "no scratch copy is left: " << names.front();
  EXPECT_TRUE(names[0].ends_with("_manual.db")) << names[0];
}

// 256 MiB of zeros posted in chunks without a key: refused from the headers, and the
// sidecar's memory stays where it was.
TEST(SidecarStart, ChunkedBodyWithoutTheKeyIsRefusedUnread) {
  Sidecar s(Env{{"API_KEY", "k"}});
  const std::string pid = std::to_string(s.proc->pid());
  constexpr std::size_t kMiB = 1024 * 1024;
  // Measured on the idle sidecar, before the upload, as the base for the limit below.
  const std::size_t before = http::testing::resident_bytes(pid);
  ASSERT_GT(before, 0u);
  // A raw connection lets the test go on sending after the headers and count how much was taken.
  http::testing::RawConnection connection(s.port);
  const std::size_t sent = connection.send_chunked_zeros(
      "POST /api/books HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Transfer-Encoding: chunked\r\n\r\n",
      256 * kMiB);
  const auto answer = connection.read_answer();
  EXPECT_EQ(answer.status, 401);
  EXPECT_EQ(answer.body, R"({"detail":"Invalid or missing API key"})");
  // Some data leaves before the refusal arrives, because the sockets buffer it. 64 MiB leaves
  // ample room for that and is still only a quarter of the 256 MiB offered.
  EXPECT_LT(sent, 64 * kMiB);
  EXPECT_LT(http::testing::resident_bytes(pid), before + 64 * kMiB);
  EXPECT_EQ(s.client().Get("/api/ping", {{"X-API-Key", "k"}})->status, 200);
}

// With the credential store out of reach (no session bus), removing a key never stored and
// disconnecting Alpaca succeed: the failure is a warning in the log, the accounts leave the
// sidebar, and no answer claims that a credential is still stored.
TEST(SidecarStart, CredentialRemovalsWithTheStoreOutOfReach) {
  Sidecar s(Env{{"API_KEY", "k"}});
  {
    // The account is written straight to the desk, as no broker is connected that could bring it;
    // the block closes the connection before the requests.
    auto conn = sql::Db::open((s.dir / "desk.db").string());
    conn.execute("INSERT INTO accounts (account_number, label, broker) VALUES ('PA1', 'p', 'alpaca')");
    conn.commit();
  }
  auto c = s.client();
  const httplib::Headers key = {{"X-API-Key", "k"}};
  for (const char* path : {"/api/credentials/FINNHUB_API_KEY", "/api/setup/alpaca"}) {
    auto r = c.Delete(path, key);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 200) << path;
    EXPECT_EQ(r->body, R"({"ok":true})") << path;
  }
  auto conn = sql::Db::open((s.dir / "desk.db").string(), {.read_only = true});
  // Disconnecting keeps the account's row and only clears its tracked mark.
  EXPECT_EQ(conn.scalar("SELECT tracked FROM accounts WHERE account_number = 'PA1'")->as_int(), 0);
  const std::string log = test::read_file(s.dir / "logs" / "orvell-api.log");
  // Both failures are kept in the log as warnings, while the callers were answered with plain
  // success.
  EXPECT_NE(log.find("WARNING orvell: disconnect/alpaca: keychain delete failed: "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("WARNING orvell: delete_credential: keychain delete failed: "),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("still stored"), std::string::npos) << log;
}

// The keyless routes refuse an empty Host as they refuse a foreign one, and a key with a
// blank around it is not the key.
TEST(SidecarStart, EmptyHostAndPaddedKeysAreRefused) {
  Sidecar s(Env{{"API_KEY", "k"}});
  struct Case {
    const char* request;
    int status;
  };
  // One blank after the colon is the usual separator and not part of the value, so " k" is the
  // key. A second blank before it or one behind it makes a different value, answered with 401. The
  // checkpoint route passes without a key for a loopback Host and asks for the key when the Host
  // is empty.
  const Case cases[] = {
      {"POST /api/setup/init HTTP/1.1\r\nHost:\r\nContent-Length: 0\r\n", 403},
      {"POST /api/checkpoint HTTP/1.1\r\nHost: \r\nContent-Length: 0\r\n", 401},
      {"POST /api/checkpoint HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n", 200},
      {"GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1\r\nX-API-Key: k \r\n", 401},
      {"GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1\r\nX-API-Key:  k\r\n", 401},
      {"GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1\r\nX-API-Key: k\r\n", 200},
  };
  for (const auto& c : cases) {
    // A new raw connection for each row: the bytes go out exactly as written, where an HTTP client
    // could tidy the headers, and one refusal cannot affect the next request.
    http::testing::RawConnection connection(s.port);
    // The rows end after their last header, and this adds the empty line that closes the header
    // block.
    connection.send_all(std::string(c.request) + "\r\n");
    EXPECT_EQ(connection.read_answer().status, c.status) << c.request;
  }
}

TEST(SidecarStart, SyncWithNoBrokerLogsTheTwoLinesAndEndsIdle) {
  Sidecar s(Env{{"API_KEY", "k"}, {"TASTYTRADE_REFRESH_TOKEN", ""}, {"ALPACA_API_KEY_ID", ""}});
  auto c = s.client();
  httplib::Headers key = {{"X-API-Key", "k"}};
  ASSERT_EQ(c.Post("/api/sync", key, "", "application/json")->body, R"({"status":"syncing"})");
  nlohmann::json log;
  // The sync was only started by the POST, so this polls until it is over; `log` keeps the last
  // answer for the checks below.
  for (int i = 0; i < 500; ++i) {
    log = nlohmann::json::parse(c.Get("/api/sync/log", key)->body);
    if (!log["running"].get<bool>()) break;
    std::this_thread::sleep_for(10ms);
  }
  // Compared as a whole list, so a further line or a different order fails.
  EXPECT_EQ(log["lines"], nlohmann::json({"Syncing \u2192 No broker connected, nothing to sync",
                                          "Syncing \u2192 Complete"}));
  auto state = nlohmann::json::parse(c.Get("/api/sync/status", key)->body);
  EXPECT_EQ(state["status"], "idle");
  EXPECT_EQ(state["warnings"], nlohmann::json::array());
}

TEST(SidecarStart, SecondSidecarOnATakenPortEndsWithTheMessageAndTheFirstKeepsServing) {
  Sidecar first(Env{{"API_KEY", "first"}});
  test::TempDir dir;
  // The second sidecar has a data folder and a key of its own, so the port is the only thing the
  // two share.
  test::SidecarProcess second(test::orvell_api_path(), {"--port", std::to_string(first.port)},
                              {{"ORVELL_DATA_DIR", dir.path().string()},
                               {"ORVELL_LOG_DIR", ""},
                               {"HOME", dir.path().string()},
                               {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"},
                               {"API_KEY", "second"}},
                              dir.path());
  auto status = second.wait(20s);
  ASSERT_TRUE(status) << "the second sidecar must not keep running";
  EXPECT_EQ(*status, listen_port::kPortInUseExitStatus);
  EXPECT_NE(second.stderr_text().find(listen_port::port_in_use_message("127.0.0.1", first.port)),
            std::string::npos)
      << second.stderr_text();
  // The port is claimed before the desk is opened, so a start that cannot serve leaves no database
  // behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "desk.db")) << "stopped before touching its data";
  // Every connection still reaches the first: no answer comes from the other key.
  auto c = first.client();
  // If both processes were listening, the system could hand some connections to the second, which
  // would answer 401 to this key. Twenty separate tries make that likely to show.
  for (int i = 0; i < 20; ++i) {
    auto r = c.Get("/api/ping", {{"X-API-Key", "first"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << i;
  }
}

// Runs curl as the user `nobody` against the sidecar and gives its "<status> <body>".
std::string curl_as_nobody(int port, const std::string& method, const std::string& path) {
  test::TempDir out;
  // setpriv switches to the other user and drops the extra groups before it runs curl. The -w text
  // is printed after the body, so the output reads as the body, a space and the status, as in
  // `{"detail":"..."} 403`.
  test::SidecarProcess client(
      "/usr/bin/setpriv",
      {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "/usr/bin/curl", "-s", "-X",
       method, "-w", " %{http_code}", "http://127.0.0.1:" + std::to_string(port) + path},
      {}, out.path());
  // The output is complete only once curl has ended.
  EXPECT_TRUE(client.wait(20s));
  return client.stdout_text();
}

TEST(SidecarStart, KeylessRoutesRefuseAnotherLocalUser) {
  // Only root may switch to another user, so elsewhere the test is skipped and does not fail.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  if (!std::filesystem::exists("/usr/bin/setpriv") || !std::filesystem::exists("/usr/bin/curl")) {
    GTEST_SKIP() << "needs setpriv and curl";
  }
  Sidecar s(Env{{"API_KEY", "k"}});
  const std::string refused = R"({"detail":"Setup endpoints are only accessible from localhost"} 403)";
  EXPECT_EQ(curl_as_nobody(s.port, "POST", "/api/setup/init"), refused);
  EXPECT_EQ(curl_as_nobody(s.port, "GET", "/api/setup/status"), refused);
  // Shutdown is refused with the message of the key check, not that of the setup routes: for
  // another user it is simply a route that needs the key.
  EXPECT_EQ(curl_as_nobody(s.port, "POST", "/api/shutdown"),
            R"({"detail":"Invalid or missing API key"} 401)");
  EXPECT_TRUE(s.proc->running());
  // The sidecar's own user still passes without a key.
  auto mine = s.client().Post("/api/setup/init");
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->status, 200);
  // The answer of this route contains the key itself, which is why it must not be given to other
  // users of the machine.
  EXPECT_EQ(nlohmann::json::parse(mine->body)["api_key"], "k");
}

TEST(SidecarStart, TheScreenListsAreMadeSureOfBeforeEveryListing) {
  const std::string key = "test-key-0123456789abcdefghijklmnopqrstuvwx";
  Sidecar s(Env{{"API_KEY", key}});
  auto lists = s.client().Get("/api/watchlists", {{"X-API-Key", key}});
  ASSERT_TRUE(lists);
  ASSERT_EQ(lists->status, 200) << lists->body;
  std::vector<std::string> owners;
  for (const auto& l : nlohmann::json::parse(lists->body)) owners.push_back(l["owner"]);
  // Looks for these three owners only; other lists may be present, and their order does not
  // matter.
  for (const char* owner : {"brask", "zilo", "zilo_lc"}) {
    EXPECT_NE(std::find(owners.begin(), owners.end(), owner), owners.end()) << owner;
  }
}

TEST(SidecarStart, TheCoveredCallModeRunsItsBatchProgram) {
  // A desk without holdings: the owned run says so and ends well, with no service started.
  test::TempDir dir;
  {
    // The schema is laid down by the test itself, so the batch program finds a complete desk with
    // no positions in it. The block closes the connection before that program starts.
    auto conn = sql::Db::open((dir / "desk.db").string());
    std::fflush(stdout);
    init_db::init_schema(conn);
    conn.commit();
  }
  // No port and no key are given: the mode runs to its end and exits, which the wait below relies
  // on.
  test::SidecarProcess p(test::orvell_api_path(), {"--mode", "zilo", "--cc-mode", "owned"},
                         {{"ORVELL_DATA_DIR", dir.path().string()},
                          {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}},
                         dir.path());
  auto status = p.wait(20s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0) << p.stdout_text() << p.stderr_text();
  // The leading "] " is the end of the time stamp that the batch program prints before each
  // message.
  EXPECT_NE(p.stdout_text().find("] No eligible positions found.\n"), std::string::npos)
      << p.stdout_text();
}
