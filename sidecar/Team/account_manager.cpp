/*
 * Keeps the accounts table in step with what a broker client reports and reads the tracked
 * accounts back. Discovery asks the client first, then registers each account over one connection
 * and commits once at the end. Listing works from the table alone and turns to the environment
 * only when no row matches. Both sides treat a missing broker name as TastyTrade, and both accept
 * an account number from the environment when nothing better is known.
 */
#include "sidecar/Team/account_manager.h"

#include "common/json_instances.h"
#include "sidecar/Team/broker_client.h"
#include "sidecar/Team/db.h"
#include "sidecar/Team/program_env.h"

#include <cctype>
#include <cstdlib>
#include <exception>

namespace tamsel::account_manager {

namespace {

// The queries below spell this name out in their SQL, so the two have to change together.
constexpr const char* kTastytrade = "tastytrade";

// TASTYTRADE_ACCOUNT_NUMBER and ACCOUNT_LABEL_<number>: the environment first, then the
// program folder's .env file that the clients' from_env read, where a developer keeps them
// beside the credentials (values trimmed).
std::string env_or_empty(const std::string& name) {
  return program_env::lookup(name, program_env::env_file());
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The client's accounts; a client that fails or answers something other than a list has
// none, since discovery must never stop a sync.
nlohmann::json fetch_accounts(broker_client::BrokerClient& client, const std::string& broker) {
  nlohmann::json accounts = nlohmann::json::array();
  try {
    nlohmann::json answer = client.get_accounts();
    if (answer.is_array()) accounts = std::move(answer);
  } catch (const std::exception&) {
  }
  // An empty list and a failed call look the same here, so either one brings in the configured
  // account number.
  if (accounts.empty() && broker == kTastytrade) {
    if (std::string primary = env_or_empty("TASTYTRADE_ACCOUNT_NUMBER"); !primary.empty()) {
      accounts.push_back({{"account-number", primary}});
    }
  }
  return accounts;
}

// A missing row, a null label and an empty label all give nullopt, so the caller's value_or can
// fall through to the account number.
std::optional<std::string> stored_label(sql::Db& conn, const std::string& number) {
  auto label = conn.scalar("SELECT label FROM accounts WHERE account_number = ?", {number});
  if (!label || label->is_null()) return std::nullopt;
  std::string text = label->as_text();
  if (text.empty()) return std::nullopt;
  return text;
}

// Writes one seen account and returns its record.
AccountRecord register_account(sql::Db& conn, const nlohmann::json& account,
                               const std::string& number, const std::string& broker) {
  std::string env_label = env_or_empty("ACCOUNT_LABEL_" + number);
  AccountRecord record;
  record.account_number = number;
  record.broker = broker;
  // For account 123 with no ACCOUNT_LABEL_123 set, a stored "Main" gives "Main"; with nothing
  // stored the label is "123".
  if (!env_label.empty()) {
    record.label = env_label;
  } else {
    record.label = stored_label(conn, number).value_or(number);
  }
  // The label has to be settled before this test, since an account also counts as an IRA when its
  // label contains the letters in any case, as "Roth ira" does.
  bool ira = upper(broker_client::account_type_name(account)).find("IRA") != std::string::npos ||
             upper(record.label).find("IRA") != std::string::npos;
  record.is_ira = ira ? 1 : 0;
  // An IRA is never marked is_lta, even when its authority level is "trading-authority".
  record.is_lta = !ira && broker_client::authority_level(account) == "trading-authority" ? 1 : 0;

  // On a conflict the insert leaves the existing row alone, label and broker included. The update
  // after it therefore carries the flags and the tracked mark for new and old rows alike.
  conn.execute(
      "INSERT INTO accounts (account_number, label, is_ira, is_lta, broker) "
      "VALUES (?, ?, ?, ?, ?) ON CONFLICT(account_number) DO NOTHING",
      {number, record.label, record.is_ira, record.is_lta, broker});
  conn.execute("UPDATE accounts SET tracked = 1, is_ira = ?, is_lta = ? WHERE account_number = ?",
               {record.is_ira, record.is_lta, number});
  // A stored label is overwritten only from the environment; a label that came from the table or
  // the number needs no second write.
  if (!env_label.empty()) {
    conn.execute("UPDATE accounts SET label = ? WHERE account_number = ?", {env_label, number});
  }
  return record;
}

// The broker is passed in rather than read from the row, because the query for older databases
// selects no such column. Null flags read as 0 and a null tracked as 1.
AccountRecord record_of(const sql::Row& row, const std::string& broker) {
  return AccountRecord{.account_number = row["account_number"].as_text(),
                       .label = row["label"].text_or(""),
                       .is_ira = static_cast<int>(row["is_ira"].int_or(0)),
                       .is_lta = static_cast<int>(row["is_lta"].int_or(0)),
                       .tracked = static_cast<int>(row["tracked"].int_or(1)),
                       .broker = broker};
}

std::vector<AccountRecord> select_tracked(sql::Db& conn,
                                          const std::optional<std::string>& broker) {
  std::string query =
      "SELECT account_number, label, is_ira, is_lta, tracked, "
      "COALESCE(NULLIF(broker, ''), 'tastytrade') AS broker FROM accounts WHERE tracked = 1";
  sql::Params params;
  if (broker) {
    // The filter repeats the expression of the select list, so rows with a null or empty broker
    // also match a filter of "tastytrade".
    query += " AND COALESCE(NULLIF(broker, ''), 'tastytrade') = ?";
    params.push_back(*broker);
  }
  // The rowid settles the order of accounts with the same added_at.
  query += " ORDER BY added_at, rowid";
  std::vector<AccountRecord> out;
  for (const auto& row : conn.query(query, params)) {
    out.push_back(record_of(row, row["broker"].as_text()));
  }
  return out;
}

// Databases from before the broker column hold TastyTrade accounts only.
std::vector<AccountRecord> select_tracked_without_broker(
    sql::Db& conn, const std::optional<std::string>& broker) {
  std::vector<AccountRecord> out;
  if (broker && *broker != kTastytrade) return out;
  for (const auto& row : conn.query(
           "SELECT account_number, label, is_ira, is_lta, tracked FROM accounts "
           "WHERE tracked = 1 ORDER BY added_at, rowid")) {
    out.push_back(record_of(row, kTastytrade));
  }
  return out;
}

}  // namespace

std::vector<AccountRecord> discover_accounts(broker_client::BrokerClient& client) {
  std::string broker = client.broker_name();
  if (broker.empty()) broker = kTastytrade;
  nlohmann::json accounts = fetch_accounts(client, broker);

  auto conn = db::get_connection();
  std::vector<AccountRecord> out;
  for (const auto& account : accounts) {
    std::string number = broker_client::account_number(account);
    if (number.empty()) continue;
    out.push_back(register_account(conn, account, number, broker));
  }
  // One commit covers the whole run: an error on any account leaves the function before this line
  // is reached.
  conn.commit();
  return out;
}

std::vector<AccountRecord> get_tracked_accounts(const std::optional<std::string>& broker) {
  std::optional<std::string> filter = broker;
  if (filter && filter->empty()) filter.reset();

  auto conn = db::get_connection();
  std::vector<AccountRecord> out;
  // Any sql::Error leads to the second query, not just a missing column. When the cause breaks
  // that query as well, its error reaches the caller.
  try {
    out = select_tracked(conn, filter);
  } catch (const sql::Error&) {
    out = select_tracked_without_broker(conn, filter);
  }
  if (!out.empty()) return out;

  // The record built here is only returned, not stored; rows are written by discover_accounts.
  std::string primary = env_or_empty("TASTYTRADE_ACCOUNT_NUMBER");
  if (primary.empty() || (filter && *filter != kTastytrade)) return out;
  out.push_back(AccountRecord{.account_number = primary,
                              .label = primary,
                              .is_ira = 0,
                              .is_lta = 0,
                              .tracked = 1,
                              .broker = kTastytrade});
  return out;
}

}  // namespace tamsel::account_manager
