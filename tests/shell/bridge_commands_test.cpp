// The program's bridge commands: their argument checks, their answers and what they leave in
// prefs.json, the secret item, the data folders and frontend.log.
#include "common/json_instances.h"
#include "shell/src/bridge_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <vector>

#include "common/memory_secret_store.h"
#include "common/sqlite.h"
#include "shell/src/prefs.h"
#include "tests/fakes/temp_dir.h"

namespace tamsel::shell {
namespace {

namespace fs = std::filesystem;
using tamsel::test::read_file;
using tamsel::test::ScopedEnv;
using tamsel::test::TempDir;

// A home folder of its own, a memory secret store and probes and side effects that record.
class Bridge : public ::testing::Test {
 protected:
  // Members are built in the order they are declared, so home_ must stay declared before xdg_,
  // whose value is made from its path.
  Bridge()
      : xdg_("XDG_DATA_HOME", (home_.path() / ".local/share").c_str()) {
    env_.home = home_.path().string();
    env_.prefs_file = app_support() / "prefs.json";
    env_.secrets_env = app_support() / "secrets.env";
    // The environment holds a plain pointer, so a test can put another store in its place, as the
    // store_api_key table does.
    env_.secrets = &store_;
    // The probes read the fixture's members when they are called, not when they are set up, so a
    // test can change lan_, tailnet_ or host_ between two runs.
    env_.probes.lan_address = [this] { return lan_; };
    env_.probes.tailnet_name = [this](const std::string& home) {
      tailnet_homes_.push_back(home);
      return tailnet_;
    };
    env_.probes.host_name = [this] { return host_; };
    // Checkpoint requests and pauses are just recorded: no server has to be running, no time is
    // spent waiting, and a test can check the port and the length asked for.
    env_.request_checkpoint = [this](std::uint16_t port) { checkpoints_.push_back(port); };
    env_.pause = [this](std::chrono::milliseconds d) { pauses_.push_back(d); };
    env_.open_url = [this](const std::string& url) { opened_.push_back(url); };
    env_.log_frontend = [this](std::string_view m) { logged_.emplace_back(m); };
    server_.data_dir = app_support();
    // This number comes back in checkpoints_, which shows that a checkpoint request goes to the
    // port of the running server.
    server_.api_port = 43210;
    windows_.quit = [this] { ++quits_; };
    windows_.open_popout = [this](const std::string& label,
                                  const std::string& title) -> std::optional<std::string> {
      popouts_.push_back(label + "|" + title);
      // An unset error means the window was opened; a text becomes the command's error answer.
      return popout_error_;
    };
  }

  // Must match the XDG_DATA_HOME value given to xdg_ above, or the paths the tests expect and
  // those the program works out would drift apart.
  fs::path app_support() const { return home_.path() / ".local/share/Tamsel"; }
  fs::path icloud_folder() const {
    return home_.path() / "Library/Mobile Documents/com~apple~CloudDocs/Tamsel";
  }

  toolkit::CommandResult run(const std::string& command, const std::string& args = "{}") {
    auto answer = run_bridge_command(env_, server_, windows_, command, args);
    EXPECT_TRUE(answer) << command;
    return answer.value_or(toolkit::CommandResult::error("no answer"));
  }

  void write_prefs(const std::string& text) {
    // The folder is made here because the fixture leaves it out; several tests check that a
    // refused command did not create anything.
    fs::create_directories(env_.prefs_file.parent_path());
    std::ofstream(env_.prefs_file, std::ios::binary) << text;
  }
  std::string prefs_bytes() const { return read_file(env_.prefs_file); }

  TempDir home_;
  ScopedEnv xdg_;
  MemorySecretStore store_;
  BridgeEnv env_;
  ApiServer server_;
  WindowCommands windows_;
  std::string lan_ = "192.168.1.20", tailnet_ = "tail1234.ts.net", host_ = "mac-mini";
  std::optional<std::string> popout_error_;
  std::vector<std::string> tailnet_homes_, opened_, logged_, popouts_;
  std::vector<std::uint16_t> checkpoints_;
  std::vector<std::chrono::milliseconds> pauses_;
  int quits_ = 0;
};

void expect_error(const toolkit::CommandResult& r, const std::string& text) {
  EXPECT_FALSE(r.ok) << r.text;
  EXPECT_EQ(r.text, text);
}

// The answer is compared as text, not as parsed JSON, so member order and the lack of blanks are
// part of what is checked.
void expect_value(const toolkit::CommandResult& r, const std::string& json) {
  EXPECT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, json);
}

// --- arguments -------------------------------------------------------------------------------

TEST_F(Bridge, ArgumentsMissingOrOfTheWrongTypeAreRefusedBeforeTheCommandRuns) {
  struct Case {
    const char* command;
    const char* args;
    // The argument the message has to name. With two arguments, just one is wrong in each row, so
    // the expected name is clear.
    const char* bad;
  };
  // Port 65536 is one past what 16 bits hold, and -1, 8787.5 and a quoted number are no port
  // numbers at all, so they fail as arguments. Port 80 would pass this step and is refused later
  // by the range rule, with a different message.
  const Case cases[] = {
      {"open_url", "{}", "url"},
      {"open_url", R"({"url":1})", "url"},
      {"open_popout", R"({"label":"popout-help"})", "title"},
      {"open_popout", R"({"title":"Help"})", "label"},
      {"store_api_key", R"({"key":null})", "key"},
      {"set_sync_folder", "{}", "mode"},
      {"set_remote_access", R"({"port":8787})", "enabled"},
      {"set_remote_access", R"({"enabled":"yes","port":8787})", "enabled"},
      {"set_remote_access", R"({"enabled":true})", "port"},
      {"set_remote_access", R"({"enabled":true,"port":65536})", "port"},
      {"set_remote_access", R"({"enabled":true,"port":-1})", "port"},
      {"set_remote_access", R"({"enabled":true,"port":"8787"})", "port"},
      {"set_remote_access", R"({"enabled":true,"port":8787.5})", "port"},
      {"sync_target_has_db", R"({"mode":false})", "mode"},
      {"log_frontend_error", R"({"stack":"at x"})", "message"},
      {"log_frontend_error", R"({"message":"m","stack":5})", "stack"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    expect_error(run(c.command, c.args), std::string("invalid args `") + c.bad +
                                             "` for command `" + c.command + "`");
  }
  // Checked once after all rows: a single row that got past its argument check would leave a trace
  // in one of these.
  EXPECT_FALSE(fs::exists(env_.prefs_file));
  EXPECT_EQ(store_.writes(), 0);
  EXPECT_TRUE(logged_.empty());
  EXPECT_TRUE(popouts_.empty());
}

// A foreign name gives no answer at all, which is different from an error answer. Case and a
// trailing blank count, so "open_url " is not the command.
TEST_F(Bridge, OnlyTheElevenExactNamesAreThePrograms) {
  for (const char* name : {"Quit_App", "plugin:app|version", "open_url ", ""}) {
    EXPECT_FALSE(run_bridge_command(env_, server_, windows_, name, "{}")) << name;
  }
}

// --- windows ---------------------------------------------------------------------------------

TEST_F(Bridge, QuitAndPopoutsGoToTheWindows) {
  expect_value(run("quit_app"), "null");
  EXPECT_EQ(quits_, 1);
  expect_value(run("open_popout", R"({"label":"popout-help","title":"Tamsel Help"})"), "null");
  EXPECT_EQ(popouts_, (std::vector<std::string>{"popout-help|Tamsel Help"}));
  popout_error_ = "the window could not be built";
  expect_error(run("open_popout", R"({"label":"popout-radar","title":"Radar"})"),
               "the window could not be built");
}

// --- open_url --------------------------------------------------------------------------------

TEST_F(Bridge, OpenUrlHandsOnlyWebAndMailAddressesToTheOpener) {
  // The scheme may be in upper case, and the address reaches the opener exactly as it was given,
  // without being normalised.
  const std::vector<std::string> opened = {
      "https://tamsel.app/help", "http://127.0.0.1:8000/docs", "HTTPS://EXAMPLE.COM",
      "mailto:support@tamsel.app?subject=Tamsel%20Bug%20Report"};
  for (const auto& url : opened) {
    expect_value(run("open_url", nlohmann::json{{"url", url}}.dump()), "null");
  }
  EXPECT_EQ(opened_, opened);
  // Emptied so that the last check sees only what the refused addresses might have let through.
  opened_.clear();
  // A text with a leading hyphen could be taken for an option by the program that opens it.
  // "https:evil" lacks the two slashes, and a leading blank is not trimmed away but refused.
  for (const char* url : {"-h", "--help", "-https://x.com", "file:///etc/passwd",
                          "javascript:alert(1)", "tamsel://localhost/", "/usr/bin/xterm",
                          "https:evil", "", " https://x.com", "smb://share"}) {
    expect_error(run("open_url", nlohmann::json{{"url", url}}.dump()),
                 "Only http, https and mailto addresses can be opened");
  }
  EXPECT_TRUE(opened_.empty());
}

// --- store_api_key ---------------------------------------------------------------------------

TEST_F(Bridge, StoreApiKeyKeepsTheOtherCredentialsOfTheItem) {
  struct Case {
    const char* name;
    std::optional<std::string> item;  // the item's text before, none when absent
    std::string error;                // "" for success
    std::optional<std::string> after;
  };
  // In the spaced row the old key is replaced, the two other members stay, and the text comes out
  // compact and sorted by name. An item that is not a JSON object is an error and stays as it was,
  // since overwriting it would lose whatever it held.
  const std::vector<Case> cases = {
      {"no_item", std::nullopt, "", R"({"API_KEY":"k-new"})"},
      {"empty_item", "", "", R"({"API_KEY":"k-new"})"},
      {"spaced_item_of_the_sidecar", R"({"ALPACA_ENV": "paper", "API_KEY": "old", "FINNHUB_API_KEY": "f"})",
       "", R"({"ALPACA_ENV":"paper","API_KEY":"k-new","FINNHUB_API_KEY":"f"})"},
      {"not_json", "garbled", "failed to parse existing blob: not valid JSON", "garbled"},
      {"not_an_object", "[1,2]", "failed to parse existing blob: not a JSON object", "[1,2]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySecretStore store;
    if (c.item) store.put("Tamsel", "secrets", *c.item);
    // The store lives for one pass of the loop, so the pointer has to be set again before each
    // run.
    env_.secrets = &store;
    auto r = run("store_api_key", R"({"key":"k-new"})");
    if (c.error.empty()) {
      expect_value(r, "null");
    } else {
      expect_error(r, c.error);
      EXPECT_EQ(store.writes(), 0);
    }
    EXPECT_EQ(store.get("Tamsel", "secrets"), c.after);
  }
}

TEST_F(Bridge, StoreApiKeyReportsTheStoresRefusalsAndWritesNothingOnARefusedRead) {
  store_.put("Tamsel", "secrets", R"({"TRADIER_TOKEN":"t"})");
  // A refused read must not be treated as an absent item: writing a fresh object then would wipe
  // TRADIER_TOKEN.
  store_.override_reads(ReadOutcome::refused, "access denied");
  expect_error(run("store_api_key", R"({"key":"k"})"), "access denied");
  EXPECT_EQ(store_.writes(), 0);
  // Reads work again from here, so the command gets as far as writing and the second error comes
  // from the write.
  store_.override_reads(std::nullopt);
  store_.override_writes(WriteOutcome::failed, "collection is locked");
  expect_error(run("store_api_key", R"({"key":"k"})"), "collection is locked");
  EXPECT_EQ(store_.get("Tamsel", "secrets"), R"({"TRADIER_TOKEN":"t"})");
}

// --- prefs and remote access -----------------------------------------------------------------

TEST_F(Bridge, SetRemoteAccessWritesCompactSortedPrefsAndKeepsUnknownMembers) {
  // The input is spaced, unsorted and has a nested object. Saving sorts names at both levels,
  // keeps the array's order, replaces remote_port 1 with 9000 and leaves the accented letter as
  // UTF-8 instead of an escape.
  write_prefs("{\n  \"zeta\": {\"b\": 1, \"a\": [1, 2]},\n  \"sync_mode\": \"local\",\n"
              "  \"name\": \"Zo\u00eb\", \"remote_port\": 1\n}\n");
  expect_value(run("set_remote_access", R"({"enabled":true,"port":9000})"), "null");
  EXPECT_EQ(prefs_bytes(), "{\"name\":\"Zo\u00eb\",\"remote_access\":true,\"remote_port\":9000,"
                           "\"sync_mode\":\"local\",\"zeta\":{\"a\":[1,2],\"b\":1}}");
  expect_value(run("get_remote_access"), R"({"enabled":true,"port":9000})");
}

TEST_F(Bridge, RemoteAccessPortsOutsideTheUnprivilegedRangeAreRefused) {
  // Both ends of the allowed range are included, and 65535 comes last on purpose: the refusal loop
  // below expects that value to be still in the file.
  for (int port : {1024, 8787, 65535}) {
    auto args = nlohmann::json({{"enabled", false}, {"port", port}}).dump();
    expect_value(run("set_remote_access", args), "null");
    EXPECT_EQ(prefs_bytes(), "{\"remote_access\":false,\"remote_port\":" + std::to_string(port) + "}");
  }
  for (int port : {0, 80, 1023}) {
    auto args = nlohmann::json({{"enabled", true}, {"port", port}}).dump();
    expect_error(run("set_remote_access", args),
                 "Port " + std::to_string(port) +
                     " cannot be used for remote access: choose a port from 1024 to 65535");
    // The refused calls ask for enabled true, so a write that slipped through would show in both
    // members.
    EXPECT_EQ(prefs_bytes(), R"({"remote_access":false,"remote_port":65535})");
  }
}

TEST_F(Bridge, RemoteAccessAnswerFallsBackWhenPrefsAreMissingOrBroken) {
  expect_value(run("get_remote_access"), R"({"enabled":false,"port":8787})");
  // Each member falls back by itself when its type or range is wrong: the text "yes" reads as
  // false, and 70000, above 65535, as the default 8787.
  write_prefs(R"({"remote_access":"yes","remote_port":70000})");
  expect_value(run("get_remote_access"), R"({"enabled":false,"port":8787})");
  // A file that cannot be parsed does not block saving. It is replaced by an object with just the
  // two new members.
  write_prefs("{torn");
  expect_value(run("set_remote_access", R"({"enabled":true,"port":8788})"), "null");
  EXPECT_EQ(prefs_bytes(), R"({"remote_access":true,"remote_port":8788})");
}

TEST(SavePrefs, ReplacesTheFileInOneRenameAndLeavesNoTemporaryFile) {
  TempDir dir;
  auto file = dir / "prefs" / "prefs.json";
  // The prefs folder does not exist yet, so this also checks that saving creates it. An unset
  // result means success.
  ASSERT_EQ(save_prefs_to(file, nlohmann::json{{"b", 1}, {"a", true}}), std::nullopt);
  EXPECT_EQ(read_file(file), R"({"a":true,"b":1})");
  // A second name for the old file still shows the old text: the file was replaced, not
  // rewritten in place (where a crash midway would leave a torn file).
  fs::create_hard_link(file, dir / "old.json");
  ASSERT_EQ(save_prefs_to(file, nlohmann::json{{"c", "x"}}), std::nullopt);
  EXPECT_EQ(read_file(file), R"({"c":"x"})");
  EXPECT_EQ(read_file(dir / "old.json"), R"({"a":true,"b":1})");
  std::vector<std::string> names;
  // Lists the whole folder, so a temporary file left behind under whatever name would show up.
  for (const auto& e : fs::directory_iterator(dir / "prefs")) names.push_back(e.path().filename());
  EXPECT_EQ(names, (std::vector<std::string>{"prefs.json"}));
}

TEST(SavePrefs, AFolderThatCannotBeMadeIsReportedAndNothingIsWritten) {
  TempDir dir;
  // A regular file stands where the folder should go, so creating it fails whatever rights the
  // user running the test has; a folder without write permission would not stop root.
  std::ofstream(dir / "blocker") << "a file where the folder should be";
  auto error = save_prefs_to(dir / "blocker" / "prefs.json", nlohmann::json{{"a", 1}});
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("(os error "), std::string::npos) << *error;
  EXPECT_EQ(read_file(dir / "blocker"), "a file where the folder should be");
}

// --- sync status -----------------------------------------------------------------------------

TEST_F(Bridge, SyncStatusAndTargetCheck) {
  std::string cloud = icloud_folder().string();
  expect_value(run("get_sync_status"),
               R"({"db_exists":false,"icloud_available":false,"mode":"local","path":""})");
  fs::create_directories(icloud_folder());
  // A database now lies in the cloud folder, yet db_exists stays false below because the mode is
  // still local and the answer describes the chosen folder.
  std::ofstream(icloud_folder() / "desk.db") << "x";
  expect_value(run("get_sync_status"),
               R"({"db_exists":false,"icloud_available":true,"mode":"local","path":""})");
  write_prefs(R"({"icloud_sync":true})");  // the legacy flag alone means iCloud
  expect_value(run("get_sync_status"), R"({"db_exists":true,"icloud_available":true,"mode":"icloud","path":")" +
                                           cloud + R"("})");
  expect_value(run("sync_target_has_db", R"({"mode":"icloud"})"), "true");
  // The mode is matched exactly, so "iCloud" is not "icloud". An unknown mode answers false here,
  // whereas set_sync_folder reports it as an error.
  for (const char* other : {"iCloud", "local", "custom", ""}) {
    expect_value(run("sync_target_has_db", nlohmann::json{{"mode", other}}.dump()), "false");
  }
}

// --- set_sync_folder -------------------------------------------------------------------------

// A desk.db in WAL mode whose last rows are still only in the write-ahead log (the writer stays
// open and never checkpoints), and a categories.db.
struct LiveDesk {
  // Kept as a member so the connection lives as long as the object. When the last connection
  // closes, SQLite moves the log into the database and removes it, so a test that wants a settled
  // file puts the object in a block of its own.
  sql::Db writer;
  LiveDesk(const fs::path& folder, int trades, int books)
      : writer(sql::Db::open((folder / "desk.db").string())) {
    writer.exec_script(
        "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
        "CREATE TABLE trades(id INTEGER PRIMARY KEY, symbol TEXT, amount REAL);");
    writer.commit();
    for (int i = 0; i < trades; ++i) {
      // Multiples of 1.25 are exact in binary floating point, so a later sum can be compared
      // without a tolerance.
      writer.execute("INSERT INTO trades(symbol, amount) VALUES (?, ?)", {"SPY", i * 1.25});
    }
    writer.commit();
    // This connection is closed when the constructor ends, so just desk.db stays in use by a
    // writer.
    auto categories = sql::Db::open((folder / "categories.db").string());
    categories.exec_script("CREATE TABLE books(id INTEGER PRIMARY KEY, name TEXT);");
    for (int i = 0; i < books; ++i) categories.execute("INSERT INTO books(name) VALUES (?)", {"b"});
    categories.commit();
  }
};

std::int64_t count_rows(const fs::path& db, const char* table) {
  // Read-only, so counting cannot create a missing database and hide that a copy was not made. A
  // separate connection also sees committed rows that are still in the log.
  auto conn = sql::Db::open(db.string(), {.read_only = true});
  return conn.scalar(std::string("SELECT count(*) FROM ") + table)->as_int();
}

TEST_F(Bridge, UnknownModesAndAMissingHomeChangeNothing) {
  expect_error(run("set_sync_folder", R"({"mode":"iCloud"})"), "Unknown sync mode: iCloud");
  // The word "custom" may stand in an older prefs file, as the next test has it, but it cannot be
  // chosen through this command.
  expect_error(run("set_sync_folder", R"({"mode":"custom"})"), "Unknown sync mode: custom");
  // Without a home folder even a known mode fails, and it has to fail before a folder is made or
  // prefs are written.
  env_.home.reset();
  expect_error(run("set_sync_folder", R"({"mode":"local"})"), "environment variable not found");
  EXPECT_FALSE(fs::exists(env_.prefs_file));
  EXPECT_FALSE(fs::exists(icloud_folder()));
  EXPECT_TRUE(checkpoints_.empty());
}

TEST_F(Bridge, TheSameFolderOnlyRewritesPrefs) {
  // The data folder is already the local one, so there is nothing to copy and no checkpoint to ask
  // for. The save still drops icloud_sync and sync_path, sets the mode and keeps the unknown
  // member.
  write_prefs(R"({"icloud_sync":false,"keep":1,"sync_mode":"custom","sync_path":"/x"})");
  expect_value(run("set_sync_folder", R"({"mode":"local"})"), "null");
  EXPECT_EQ(prefs_bytes(), R"({"keep":1,"sync_mode":"local"})");
  EXPECT_TRUE(checkpoints_.empty());
  EXPECT_TRUE(pauses_.empty());
}

TEST_F(Bridge, TheLegacyFolderGoingLocalStaysInTheLegacyFolder) {
  // The running server uses the older folder name. Going local from there counts as staying put,
  // so no desk.db may appear in the Tamsel folder.
  server_.data_dir = home_.path() / ".local/share/Orvell Trade Desk";
  fs::create_directories(server_.data_dir);
  expect_value(run("set_sync_folder", R"({"mode":"local"})"), "null");
  EXPECT_FALSE(fs::exists(app_support() / "desk.db"));
  EXPECT_TRUE(checkpoints_.empty());
  EXPECT_EQ(prefs_bytes(), R"({"sync_mode":"local"})");
}

TEST_F(Bridge, ATargetWithItsOwnDatabaseKeepsIt) {
  fs::create_directories(app_support());
  // The row counts differ on purpose, 3 and 1 here against 7 and 2 in the target, so the counts
  // below tell whose database survived.
  LiveDesk present(app_support(), 3, 1);
  fs::create_directories(icloud_folder());
  { LiveDesk theirs(icloud_folder(), 7, 2); }
  expect_value(run("set_sync_folder", R"({"mode":"icloud"})"), "null");
  EXPECT_EQ(count_rows(icloud_folder() / "desk.db", "trades"), 7);
  EXPECT_EQ(count_rows(icloud_folder() / "categories.db", "books"), 2);
  // One checkpoint request and one pause of 500 ms are made even though the target keeps its own
  // databases.
  EXPECT_EQ(checkpoints_, (std::vector<std::uint16_t>{43210}));
  EXPECT_EQ(pauses_, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(500)}));
  EXPECT_EQ(prefs_bytes(), R"({"sync_mode":"icloud"})");
}

TEST_F(Bridge, ASwitchToAnotherFileSystemKeepsEveryRow) {
  // The cloud folder lives on /dev/shm (a tmpfs), the present one under the temporary folder.
  TempDir shm_parent;  // removed last; the folder on /dev/shm is removed by hand below
  // Borrows the unique name of the temporary folder, so test runs at the same time do not meet in
  // /dev/shm.
  fs::path shm = fs::path("/dev/shm") / shm_parent.path().filename();
  ASSERT_TRUE(fs::create_directories(shm));
  struct Remove {
    fs::path p;
    // A destructor cleans up even when an ASSERT leaves the test early. The error code overload
    // keeps remove_all from throwing out of it.
    ~Remove() {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  } remove_shm{shm};
  fs::create_directories(home_.path() / "Library");
  // The link makes the cloud path lead to the other file system, where a rename from the present
  // folder cannot work.
  fs::create_directory_symlink(shm, home_.path() / "Library/Mobile Documents");

  fs::create_directories(app_support());
  // Stays open during the switch, as a running server would hold it. Copying the bytes of desk.db
  // alone would miss the rows that are still in the log.
  LiveDesk present(app_support(), 500, 12);
  ASSERT_GT(fs::file_size(app_support() / "desk.db-wal"), 0u);  // rows still in the WAL
  fs::create_directories(icloud_folder());
  // SQLite looks for a log under exactly this name beside desk.db, so the old one must be gone
  // once the new copy is in place.
  std::ofstream(icloud_folder() / "desk.db-wal") << "a journal left by an older database";

  struct stat from {}, to {};
  ::stat(app_support().c_str(), &from);
  ::stat(icloud_folder().c_str(), &to);
  // A note instead of a failure: the row checks still hold on such a machine, but the step across
  // file systems is then not exercised.
  if (from.st_dev == to.st_dev) std::cout << "note: /dev/shm is on the same file system here\n";

  write_prefs(R"({"icloud_sync":false,"remote_access":true})");
  expect_value(run("set_sync_folder", R"({"mode":"icloud"})"), "null");
  EXPECT_EQ(count_rows(icloud_folder() / "desk.db", "trades"), 500);
  EXPECT_EQ(count_rows(icloud_folder() / "categories.db", "books"), 12);
  auto copy = sql::Db::open((icloud_folder() / "desk.db").string(), {.read_only = true});
  // The amounts are 1.25 times 0 to 499, so the sum is 1.25 * 124750 = 155937.5. It shows that the
  // values came over and not just the number of rows.
  EXPECT_EQ(copy.scalar("SELECT sum(amount) FROM trades")->as_double(), 1.25 * 499 * 500 / 2);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(icloud_folder())) names.push_back(e.path().filename());
  // A directory is listed in no fixed order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  // The full list rules out the stale log as well as journals or temporary files left by the
  // copying.
  EXPECT_EQ(names, (std::vector<std::string>{"categories.db", "desk.db"}));
  EXPECT_EQ(prefs_bytes(), R"({"remote_access":true,"sync_mode":"icloud"})");
  // The present folder is left as it was: the running sidecar still uses it.
  EXPECT_EQ(count_rows(app_support() / "desk.db", "trades"), 500);
}

TEST_F(Bridge, TheNewSyncFolderAndItsCopiesAreTheOwnersAlone) {
  fs::create_directories(app_support());
  { LiveDesk present(app_support(), 3, 1); }
  // Under this mask, folders made with default rights would be 0755 and files 0644, so the 0700
  // and 0600 below have to be asked for by the program. The old mask is put back before the checks
  // because it applies to the whole process.
  mode_t old_mask = ::umask(022);  // as a login shell leaves it
  auto r = run("set_sync_folder", R"({"mode":"icloud"})");
  ::umask(old_mask);
  expect_value(r, "null");
  auto mode_of = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    // Drops the file type bits and keeps the permission bits together with setuid, setgid and
    // sticky.
    return st.st_mode & 07777;
  };
  // Every folder the switch made, up to the sync folder itself.
  for (fs::path p = icloud_folder(); p != home_.path(); p = p.parent_path()) {
    EXPECT_EQ(mode_of(p), 0700u) << p;
  }
  EXPECT_EQ(mode_of(icloud_folder() / "desk.db"), 0600u);
  EXPECT_EQ(mode_of(icloud_folder() / "categories.db"), 0600u);
  EXPECT_EQ(count_rows(icloud_folder() / "desk.db", "trades"), 3);
}

TEST_F(Bridge, AFailedCopyLeavesNoDatabaseInTheTargetAndPrefsUnchanged) {
  fs::create_directories(app_support());
  // 4096 bytes without SQLite's header: the file exists and has a plausible size, so the failure
  // comes when it is read as a database.
  std::ofstream(app_support() / "desk.db") << std::string(4096, 'x');  // not a database
  write_prefs(R"({"sync_mode":"local"})");
  auto r = run("set_sync_folder", R"({"mode":"icloud"})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "file is not a database");
  // The mode may change only after the copy has worked; otherwise the next start would look for
  // data in an empty folder.
  EXPECT_EQ(prefs_bytes(), R"({"sync_mode":"local"})");
  // The folder itself may stay behind, but a partial copy would later count as a target with its
  // own database and be kept.
  EXPECT_TRUE(fs::is_empty(icloud_folder()));
}

// --- pairing ---------------------------------------------------------------------------------

TEST_F(Bridge, PairingInfoWithTheProbesAnswers) {
  store_.put("Tamsel", "secrets", R"({"API_KEY":"key-1"})");
  // Remote access is off here, and the saved port is still the one reported.
  write_prefs(R"({"remote_access":false,"remote_port":9000})");
  expect_value(run("get_pairing_info"),
               R"({"key":"key-1","lan":"192.168.1.20","port":9000,"scheme":"http",)"
               R"("ts":"mac-mini.tail1234.ts.net","v":1})");
  // The tailnet probe is asked once and is given the home folder.
  EXPECT_EQ(tailnet_homes_, (std::vector<std::string>{home_.path().string()}));
}

TEST_F(Bridge, PairingInfoWithoutTailscaleOrAKey) {
  struct Case {
    const char* name;
    std::string lan, tailnet, host;
    bool home;
    const char* expected;
  };
  // The ts name is host, dot, tailnet, and needs both parts: "h" and "t.ts.net", once trimmed,
  // give "h.t.ts.net", while either one alone gives an empty text and not half a name.
  const Case cases[] = {
      {"no_tailscale", "10.0.0.5", "", "mac-mini", true,
       R"({"key":"","lan":"10.0.0.5","port":8787,"scheme":"http","ts":"","v":1})"},
      {"no_host_name", "10.0.0.5", "t.ts.net", "", true,
       R"({"key":"","lan":"10.0.0.5","port":8787,"scheme":"http","ts":"","v":1})"},
      {"no_home", "", "t.ts.net", "h", false,
       R"({"key":"","lan":"","port":8787,"scheme":"http","ts":"","v":1})"},
      {"blanks_trimmed", " 10.0.0.5\n", " t.ts.net\n", "h\n", true,
       R"({"key":"","lan":"10.0.0.5","port":8787,"scheme":"http","ts":"h.t.ts.net","v":1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lan_ = c.lan;
    tailnet_ = c.tailnet;
    host_ = c.host;
    tailnet_homes_.clear();
    // Set in both directions on each pass, so a row without a home does not affect the next one.
    if (c.home) env_.home = home_.path().string();
    else env_.home.reset();
    expect_value(run("get_pairing_info"), c.expected);
    if (!c.home) {
      // The probe would have answered in this row, so an empty record shows that it was not called
      // without a home folder.
      EXPECT_TRUE(tailnet_homes_.empty());
    }
  }
}

TEST_F(Bridge, PairingKeyFallsBackToSecretsEnvAndIsReadAfresh) {
  fs::create_directories(app_support());
  std::ofstream(env_.secrets_env) << "API_KEY=from-file\n";
  // The store is still empty at this point, so the key has to come from the file.
  EXPECT_NE(run("get_pairing_info").text.find(R"("key":"from-file")"), std::string::npos);
  expect_value(run("store_api_key", R"({"key":"stored-now"})"), "null");
  // The file still holds its key, but the stored one now wins, and within the same environment, so
  // the key is not remembered between calls.
  EXPECT_NE(run("get_pairing_info").text.find(R"("key":"stored-now")"), std::string::npos);
}

// --- log_frontend_error ----------------------------------------------------------------------

TEST_F(Bridge, FrontendErrorsAreOneEntryOnOneLine) {
  struct Case {
    const char* args;
    const char* entry;
  };
  // Line breaks become backslash n or backslash r, so a message cannot start a line that looks
  // like an entry of its own. Backslashes already in the text are doubled, which keeps a typed
  // backslash n apart from a real break. The escape character is spelled out and a tab stays. A
  // null or empty stack adds nothing.
  const Case cases[] = {
      {R"({"message":"boom"})", "boom"},
      {R"({"message":"boom","stack":null})", "boom"},
      {R"({"message":"boom","stack":""})", "boom"},
      {R"({"message":"[Radar] render error: x","stack":"at A\nat B"})",
       R"([Radar] render error: x\nat A\nat B)"},
      {R"({"message":"x\n[2025-01-01 00:00:00.000] PANIC: forged\r"})",
       R"(x\n[2025-01-01 00:00:00.000] PANIC: forged\r)"},
      {R"({"message":"C:\\path\\n\u001b[31mred\tok"})", R"(C:\\path\\n\u001B[31mred)" "\tok"},
  };
  for (const auto& c : cases) {
    logged_.clear();
    expect_value(run("log_frontend_error", c.args), "null");
    EXPECT_EQ(logged_, (std::vector<std::string>{c.entry})) << c.args;
  }
}

TEST(FrontendLog, TheRealEnvironmentWritesFrontendLog) {
  TempDir home;
  ScopedEnv h("HOME", home.path().c_str());
  ScopedEnv x("XDG_DATA_HOME", nullptr);
  MemorySecretStore store;
  // Built after both variables are set, since the paths in it come from them. With XDG_DATA_HOME
  // unset, the data folder is .local/share under HOME.
  BridgeEnv env = system_bridge_env(store);
  ApiServer server;
  ASSERT_TRUE(run_bridge_command(env, server, {}, "log_frontend_error",
                                 R"({"message":"bad\nthing","stack":"s"})"));
  std::string text = read_file(home / ".local/share/Tamsel/logs/frontend.log");
  ASSERT_FALSE(text.empty());
  // The message holds a line feed and a stack follows it, yet the only real line feed in the file
  // is the one that ends the entry.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_NE(text.find("] bad\\nthing\\ns\n"), std::string::npos) << text;
  EXPECT_EQ(env.prefs_file, home / ".local/share/Tamsel/prefs.json");
}

}  // namespace
}  // namespace tamsel::shell
