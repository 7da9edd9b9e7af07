/*
 * Runs the three column upgrades on an accounts table that lacks them, then repeats them to show
 * that existing values survive.
 */
#include "sidecar/api/account_columns.h"

#include "tests/fakes/temp_dir.h"

#include <gtest/gtest.h>

using namespace tamsel;

TEST(AccountColumns, OlderTableGetsColumnsAndUserPortfoliosBecomeManual) {
  test::TempDir dir;
  auto conn = sql::Db::open((dir / "desk.db").string());
  conn.exec_script(
      "CREATE TABLE accounts (account_number TEXT PRIMARY KEY, label TEXT NOT NULL);"
      "INSERT INTO accounts VALUES ('5WX1', 'Tasty'), ('USR-001', 'Mine');");
  conn.commit();
  api::_ensure_user_label_col(conn);
  api::_ensure_is_user_created_col(conn);
  // The flag is set between the second and third call, so the broker fill meets one marked and one
  // unmarked row.
  conn.execute("UPDATE accounts SET is_user_created = 1 WHERE account_number = 'USR-001'");
  conn.commit();
  api::_ensure_broker_col(conn);
  auto rows = conn.query("SELECT account_number, broker, user_label FROM accounts ORDER BY 1");
  EXPECT_EQ(rows[0]["broker"].as_text(), "tastytrade");
  EXPECT_EQ(rows[1]["broker"].as_text(), "manual");
  EXPECT_TRUE(rows[0]["user_label"].is_null());

  // Existing columns: nothing changes, no error.
  conn.execute("UPDATE accounts SET broker = 'tastytrade' WHERE account_number = 'USR-001'");
  conn.commit();
  EXPECT_NO_THROW(api::_ensure_user_label_col(conn));
  EXPECT_NO_THROW(api::_ensure_is_user_created_col(conn));
  EXPECT_NO_THROW(api::_ensure_broker_col(conn));
  // USR-001 is still flagged as user created, so a second fill would have turned it back to
  // manual.
  EXPECT_EQ(conn.scalar("SELECT broker FROM accounts WHERE account_number = 'USR-001'")->as_text(),
            "tastytrade");
}
