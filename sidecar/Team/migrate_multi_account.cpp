/*
 * Brings a single-account desk.db up to the multi-account layout, or refreshes the account labels
 * in it. The entry point checks the primary account number and the database file, then passes one
 * open connection, the options and the output stream through all steps in a Run. Each schema step
 * looks for its column, index or table first, and commits before it reports success, so finished
 * steps survive a later failure and are skipped next time. Seeding comes last because it needs the
 * accounts table.
 */
#include "sidecar/Team/migrate_multi_account.h"

#include "common/json_instances.h"
#include "common/text.h"
#include "sidecar/Team/db.h"
#include "sidecar/Team/program_env.h"
#include "sidecar/Team/tasty_client.h"

#include <ostream>
#include <vector>

namespace tamsel::migrate_multi_account {

namespace {

using nlohmann::json;

// Spelled as UTF-8 bytes, so the printed signs do not depend on the encoding this source is read
// in.
const std::string kArrow = "\xE2\x86\x92";      // →
const std::string kBackArrow = "\xE2\x86\x90";  // ←
const std::string kDash = "\xE2\x80\x94";       // —
const std::string kCheck = "\xE2\x9C\x93";      // ✓
const std::string kCross = "\xE2\x9C\x97";      // ✗

// Holds references only: the connection, account number, options and stream belong to run() and
// must outlive it.
struct Run {
  sql::Db& conn;
  const std::string& primary;
  const Options& options;
  std::ostream& out;

  // Callers take an empty result as "not set".
  std::string env(const std::string& name) const {
    return program_env::lookup(name, options.env_file ? options.env_file
                                                      : program_env::env_file());
  }
};

// Steps 1 and 2: a table whose rows all belonged to the primary account.
void add_primary_column(Run& run, const std::string& table) {
  // SQLite's ADD COLUMN has no IF NOT EXISTS form and fails on a column that is already there,
  // hence the check.
  if (run.conn.column_exists(table, "account_number")) {
    run.out << table << ".account_number already exists " << kDash << " skipped\n";
    return;
  }
  // `table` is one of this file's constants, never input.
  run.conn.execute("ALTER TABLE " + table + " ADD COLUMN account_number TEXT");
  // The new column has no default, so existing rows hold NULL until this fills them. The account
  // number is bound as a parameter; a table name cannot be bound, which is why it is joined into
  // the text.
  const int filled = run.conn.execute("UPDATE " + table +
                                          " SET account_number = ? WHERE account_number IS NULL "
                                          "OR account_number = ''",
                                      {run.primary});
  run.conn.commit();
  run.out << kCheck << " " << table << ".account_number added; " << filled << " row(s) set to "
          << run.primary << "\n";
}

// Step 3: system events have no account, so the column stays empty.
void add_event_column(Run& run) {
  if (run.conn.column_exists("agent_log", "account_number")) {
    run.out << "agent_log.account_number already exists " << kDash << " skipped\n";
    return;
  }
  run.conn.execute("ALTER TABLE agent_log ADD COLUMN account_number TEXT");
  run.conn.commit();
  run.out << kCheck << " agent_log.account_number added\n";
}

// `on` is the table with its column list, such as "wheel_cycles (account_number)". Both texts go
// into the SQL as they are, so pass constants only.
void create_index(Run& run, const std::string& name, const std::string& on) {
  // This check is for the message: the statement below would accept an existing index by itself.
  if (run.conn.index_exists(name)) {
    run.out << name << " already exists " << kDash << " skipped\n";
    return;
  }
  run.conn.execute("CREATE INDEX IF NOT EXISTS " + name + " ON " + on);
  run.conn.commit();
  run.out << kCheck << " " << name << " created\n";
}

// Step 5: the table as the single-account desk first had it; the later columns are added by
// the API's start-up.
void create_accounts_table(Run& run) {
  if (run.conn.table_exists("accounts")) {
    run.out << "accounts table already exists " << kDash << " skipped\n";
    return;
  }
  // Seeding names four of these columns; owner then stays NULL, tracked becomes 1 and added_at the
  // current UTC time.
  run.conn.execute(
      "CREATE TABLE accounts (account_number TEXT PRIMARY KEY, label TEXT NOT NULL, owner TEXT, "
      "is_ira INTEGER NOT NULL DEFAULT 0, is_lta INTEGER NOT NULL DEFAULT 0, "
      "tracked INTEGER NOT NULL DEFAULT 1, added_at TEXT NOT NULL DEFAULT (datetime('now')))");
  run.conn.commit();
  run.out << kCheck << " accounts table created\n";
}

// Step 6: the broker's list, or the primary account alone when the broker cannot be asked.
// An empty list counts like a failure: the rows filled above name the primary account, so
// it must be in the table.
json broker_accounts(Run& run) {
  run.out << "Fetching accounts from TastyTrade...\n";
  // Shaped like a broker answer with one record, so seeding reads both the same way.
  json primary_only = json::array({{{"account-number", run.primary}}});
  try {
    // Building the client is inside the try as well, so a failure there also leads to the primary
    // account alone. A lister given in the options replaces the client entirely.
    json accounts = run.options.list_accounts
                        ? run.options.list_accounts()
                        : tasty_client::TastyTradeClient::from_env(run.options.env_file)
                              ->get_accounts();
    if (accounts.is_array() && !accounts.empty()) return accounts;
    run.out << "  No accounts returned by the API\n";
  } catch (const std::exception& e) {
    run.out << "  " << kCross << " Could not connect to API: " << e.what() << "\n";
  }
  run.out << "  " << kArrow << " Seeding primary account from env only\n";
  return primary_only;
}

// Step 7: one row per account; an existing row is left as it is.
int seed_accounts(Run& run, const json& accounts) {
  int seeded = 0;
  for (const auto& account : accounts) {
    const std::string number = broker_client::account_number(account);
    // The number is the table's key, so a record without one cannot be stored.
    if (number.empty()) continue;
    std::string label = run.env("ACCOUNT_LABEL_" + number);
    if (label.empty()) label = number;
    // The three texts are searched in upper case, so a label "Roth Ira" sets the flag. The spaces
    // keep the end of one text and the start of the next from forming "IRA" together.
    const bool ira = (text::upper(broker_client::account_type_name(account)) + " " +
                      text::upper(label) + " " + text::upper(number))
                         .find("IRA") != std::string::npos;
    // The IRA flag wins, so an account never gets both flags.
    const bool lta = broker_client::authority_level(account) == "trading-authority" && !ira;
    // A known account number conflicts with the primary key and is ignored, which keeps a label
    // set earlier; relabel() is the way to change it.
    run.conn.execute(
        "INSERT OR IGNORE INTO accounts (account_number, label, is_ira, is_lta) "
        "VALUES (?, ?, ?, ?)",
        {number, label, ira ? 1 : 0, lta ? 1 : 0});
    run.conn.commit();
    run.out << "  " << number << "  " << kArrow << "  " << label
            << (number == run.primary ? " " + kBackArrow + " primary" : "") << "\n";
    // Counts accounts handled, including those whose row was already there.
    ++seeded;
  }
  return seeded;
}

void migrate(Run& run) {
  run.out << "=== Orvell Multi-Account Migration ===\n";
  add_primary_column(run, "wheel_cycles");
  add_primary_column(run, "portfolio_greeks_history");
  add_event_column(run);
  // The indexes can only be built once the steps above have made sure that the columns exist.
  create_index(run, "idx_wheel_cycles_account", "wheel_cycles (account_number)");
  create_index(run, "idx_portfolio_greeks_account", "portfolio_greeks_history (account_number)");
  create_accounts_table(run);
  const int seeded = seed_accounts(run, broker_accounts(run));
  run.out << seeded << " account(s) seeded into accounts table.\n";
  run.out << kCheck << " Migration complete.\n";
  run.out << "Next: add ACCOUNT_LABEL_<account number>=<label> entries to .env for friendly "
             "names, then run again with --relabel.\n";
}

// Goes by the stored accounts, so a label entry for a number missing from the table has no effect.
void relabel(Run& run) {
  for (const auto& row : run.conn.query("SELECT account_number FROM accounts")) {
    const std::string number = row[0].as_text();
    const std::string label = run.env("ACCOUNT_LABEL_" + number);
    // Without an entry the stored label stays; deleting an entry does not reset it.
    if (label.empty()) continue;
    run.conn.execute("UPDATE accounts SET label = ? WHERE account_number = ?", {label, number});
  }
  run.conn.commit();
  run.out << "Labels updated from .env\n";
}

}  // namespace

int run(const Options& options, std::ostream& out, std::ostream& err) {
  // Looked up in the same places as Run::env, before a Run exists.
  const std::string primary = program_env::lookup(
      "TASTYTRADE_ACCOUNT_NUMBER",
      options.env_file ? options.env_file : program_env::env_file());
  if (primary.empty()) {
    err << "TASTYTRADE_ACCOUNT_NUMBER env var is required\n";
    return 1;
  }
  const auto path = db::db_path();
  if (!std::filesystem::exists(path)) {
    // Opening would create an empty file that the migration cannot work on.
    err << "desk.db not found at " << path.string() << "\n";
    return 1;
  }
  // Opening the database is covered too; a standard exception from any step ends here as exit
  // status 1.
  try {
    sql::Db conn = db::get_connection();
    Run state{conn, primary, options, out};
    if (options.relabel) {
      relabel(state);
    } else {
      migrate(state);
    }
  } catch (const std::exception& e) {
    err << "Migration failed: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace tamsel::migrate_multi_account
