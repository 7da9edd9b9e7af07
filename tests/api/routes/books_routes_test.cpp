/*
 * Tests how trades are filed into books, directly or through the positions they belong to. Every
 * test starts with the same two positions and three trades in the desk database and no books;
 * memberships are stored in categories.db and read back from there, not from the answers. The rule
 * behind most tests is that a trade may be in several books but has at most one primary. The
 * routes differ in what they do when a primary goes away: some promote the remaining book, others
 * leave the trade without one. Book ids start at 1 in order of creation, which the literal ids in
 * paths rely on.
 */
#include "tests/fakes/api_fixture.h"

#include <gtest/gtest.h>

using namespace tamsel;
using nlohmann::json;

class BooksRoutes : public test::ApiTest {
 protected:
  // The base set-up has to run first, since the desk opened on the next line comes from it.
  void SetUp() override {
    ApiTest::SetUp();
    auto conn = open_desk();
    // Position 1 (the put) has trades 1 and 2; the shares have trade 3.
    conn.exec_script(
        "INSERT INTO positions (id, account_number, symbol, underlying_symbol, instrument_type, "
        "quantity, direction) VALUES (1, 'A1', 'F     250620P00010000', 'F', 'Equity Option', "
        "1, 'Short'), (2, 'A1', 'F', 'F', 'Equity', 100, 'Long');"
        "INSERT INTO trades (id, account_number, symbol, underlying_symbol, instrument_type, "
        "action, quantity, fill_price, total_value, executed_at) VALUES "
        "(1, 'A1', 'F     250620P00010000', 'F', 'Equity Option', 'STO', 1, 0.5, 50, "
        "'2025-05-01T15:00:00Z'),"
        "(2, 'A1', 'F     250620P00010000', 'F', 'Equity Option', 'BTC', 1, 0.1, -10, "
        "'2025-05-10T15:00:00Z'),"
        "(3, 'A1', 'F', 'F', 'Equity', 'Buy', 100, 10, -1000, '2025-05-11T15:00:00Z');");
    conn.commit();
  }

  // Creates the book under account A1 and returns its id. Creation is idempotent, so a name used
  // twice within a test gives the same id both times.
  std::int64_t book(const std::string& name) {
    return post("/api/books", {{"account", "A1"}, {"name", name}}).json()["id"].get<std::int64_t>();
  }

  // "book:primary" of every membership of a trade, in book order.
  std::vector<std::string> memberships(int trade) {
    // Goes to the database file itself, so a test sees what was stored even if an answer claims
    // something else. A trade whose primary is book 1 and which is also in book 2 gives "1:1" and
    // "2:0"; a trade in no book gives an empty list.
    auto cat = sql::Db::open((dir_ / "categories.db").string());
    std::vector<std::string> out;
    for (const auto& r : cat.query("SELECT book_id, is_primary FROM book_trades WHERE trade_id = ? "
                                   "ORDER BY book_id",
                                   {trade})) {
      out.push_back(std::to_string(r[0].as_int()) + ":" + std::to_string(r[1].as_int()));
    }
    return out;
  }
};

// Account and name are trimmed before the lookup, so " A1 " with " Wheel " and "A1" with "Wheel"
// are the same book.
TEST_F(BooksRoutes, CreateIsIdempotentAndListCounts) {
  auto first = post("/api/books", {{"account", " A1 "}, {"name", " Wheel "}, {"color", "#123456"}});
  ASSERT_EQ(first.status, 200);
  auto again = post("/api/books", {{"account", "A1"}, {"name", "Wheel"}}).json();
  EXPECT_EQ(again["id"], first.json()["id"]);
  EXPECT_EQ(again["color"], "#123456") << "the existing book comes back unchanged";
  EXPECT_EQ(again["trade_count"], 0);
  post("/api/books", {{"account", "B2"}, {"name", "Alpha"}});
  // The first book made in a fresh database has id 1, here Wheel; two of the three seeded trades
  // go into it.
  post("/api/books/1/trades", {{"trade_ids", {1, 2}}});
  auto all = get("/api/books").json();
  ASSERT_EQ(all.size(), 2u);
  // Alpha would come first by name, so the list goes by account before name.
  EXPECT_EQ(all[0]["account"], "A1");
  EXPECT_EQ(all[0]["trade_count"], 2);
  EXPECT_EQ(get("/api/books?account=B2").json().size(), 1u);
}

TEST_F(BooksRoutes, Refusals) {
  struct Case {
    const char* method;
    const char* target;
    json body;
    int status;
    const char* detail;
  };
  // Gives the cases below a book with id 1, so that they reach the check they are meant for
  // instead of ending in "Book not found".
  book("Wheel");
  // Id 99 is well formed but unknown and gives 404, while 0 can be no id and gives 400. An empty
  // refs list and a refs value that is no list have different messages, and bulk removal words the
  // empty list in its own way.
  const Case cases[] = {
      {"POST", "/api/books", {{"name", "x"}}, 400, "account is required"},
      {"POST", "/api/books", {{"account", "A1"}, {"name", "  "}}, 400, "name is required"},
      {"PATCH", "/api/books/1", json::object(), 400, "nothing to update"},
      {"PATCH", "/api/books/99", {{"name", "x"}}, 404, "Book not found"},
      {"PATCH", "/api/books/0", {{"name", "x"}}, 400, "'book_id' must be a positive integer"},
      {"POST", "/api/books/1/trades", {{"trade_ids", 3}}, 400, "trade_ids must be a list"},
      {"DELETE", "/api/books/1/trades", json::object(), 400, "trade_ids must be a list"},
      {"POST", "/api/positions/9/strategy", {{"strategy_id", 1}}, 404, "Position 9 not found"},
      {"POST", "/api/positions/1/strategy", {{"strategy_id", -3}}, 400,
       "'strategy_id' must be a positive integer"},
      {"POST", "/api/positions/bulk-strategy", {{"refs", json::array()}}, 400,
       "provide position_ids or refs"},
      {"POST", "/api/positions/bulk-strategy", {{"refs", "x"}}, 400, "refs must be a list"},
      {"POST", "/api/positions/bulk-remove-from-book", {{"refs", json::array()}, {"book_id", 1}},
       400, "refs must be a non-empty list"},
      {"POST", "/api/positions/strategy/by-symbol", {{"account", "A1"}}, 400,
       "symbol is required"},
      {"POST", "/api/positions/1/add-to-book", json::object(), 400,
       "'book_id' must be a positive integer"},
      // Numbers no 64-bit id can hold are refused, not wrapped or cast out of range.
      {"POST", "/api/positions/1/strategy", {{"strategy_id", 1e300}}, 400,
       "'strategy_id' must be a positive integer"},
      {"POST", "/api/positions/1/strategy", {{"strategy_id", "99999999999999999999"}}, 400,
       "'strategy_id' must be a positive integer"},
      {"POST", "/api/positions/1/add-to-book", {{"book_id", -1e300}}, 400,
       "'book_id' must be a positive integer"},
      {"POST", "/api/books/1/trades", {{"trade_ids", {1, 1e300}}}, 400,
       "trade_ids must be a list of whole numbers"},
  };
  for (const auto& c : cases) {
    auto r = call(c.method, c.target, c.body.dump());
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(r.json()["detail"], c.detail) << c.method << " " << c.target;
  }
  // A path id that is not a number gets 422, unlike the 0 above, which parses and is then refused
  // with 400.
  EXPECT_EQ(call("PATCH", "/api/books/abc", R"({"name":"x"})").status, 422);
  EXPECT_EQ(call("POST", "/api/books", "[1]").status, 422);
  // Becomes book 2, the one the rename below tries to give a taken name. The blanks around " Wheel
  // " are dropped before the comparison, as the message shows.
  book("Other");
  auto taken = call("PATCH", "/api/books/2", R"({"name":" Wheel "})");
  EXPECT_EQ(taken.status, 409);
  EXPECT_EQ(taken.json()["detail"], "A book named 'Wheel' already exists");
  EXPECT_EQ(call("PATCH", "/api/books/1", R"({"name":"Wheel"})").status, 200)
      << "a book keeps its own name";
  // A number is refused and not turned into the text "123"; loc points at the offending field.
  auto number = call("PATCH", "/api/books/2", R"({"name":123})");
  EXPECT_EQ(number.status, 422);
  EXPECT_EQ(number.json()["detail"][0]["loc"], json({"body", "name"}));
  // "Other" sorts before "Wheel", so index 0 is book 2 under its old name.
  EXPECT_EQ(call("GET", "/api/books").json()[0]["name"], "Other") << "nothing was renamed";
}

// Trade 1 is in both books with A as primary. Taking it out of A leaves B as its one book, and B
// becomes primary without being asked to.
TEST_F(BooksRoutes, RemovingFromThePrimaryPromotesTheSoleMembership) {
  auto a = book("A"), b = book("B");
  post("/api/books/" + std::to_string(a) + "/trades", {{"trade_ids", {1}}, {"primary", true}});
  post("/api/books/" + std::to_string(b) + "/trades", {{"trade_ids", {1}}});
  EXPECT_EQ(memberships(1), (std::vector<std::string>{"1:1", "2:0"}));
  auto r = call("DELETE", "/api/books/1/trades", R"({"trade_ids":[1]})");
  EXPECT_EQ(r.body, R"({"removed":1})");
  EXPECT_EQ(memberships(1), (std::vector<std::string>{"2:1"}));
}

// The same start as the test above, with the opposite rule: after a bulk removal the trades stay
// in B as secondary and have no primary.
TEST_F(BooksRoutes, BulkRemovalDoesNotPromote) {
  auto a = book("A"), b = book("B");
  post("/api/books/" + std::to_string(a) + "/trades", {{"trade_ids", {1, 2}}, {"primary", true}});
  post("/api/books/" + std::to_string(b) + "/trades", {{"trade_ids", {1, 2}}});
  // The string and the ref without a symbol are skipped without an error. Position 1 is the one
  // ref that resolves, and its two trades make up the count.
  auto r = post("/api/positions/bulk-remove-from-book",
                {{"refs", {{{"id", 1}}, "junk", {{"account", "A1"}}}}, {"book_id", a}});
  EXPECT_EQ(r.json()["trades_affected"], 2);
  EXPECT_EQ(memberships(1), (std::vector<std::string>{"2:0"}));
  EXPECT_EQ(memberships(2), (std::vector<std::string>{"2:0"}));
}

TEST_F(BooksRoutes, PositionStrategySetsThePrimaryAndNullUnassigns) {
  auto a = book("A"), b = book("B");
  post("/api/books/" + std::to_string(b) + "/trades", {{"trade_ids", {1}}, {"primary", true}});
  auto r = post("/api/positions/1/strategy", {{"strategy_id", a}}).json();
  // Two trades are affected because position 1 stands for trades 1 and 2. Trade 2 was in no book
  // before, so it ends up in A alone.
  EXPECT_EQ(r, json({{"position_id", 1}, {"strategy_id", a}, {"trades_affected", 2}}));
  EXPECT_EQ(memberships(1), (std::vector<std::string>{"1:1", "2:0"}))
      << "one primary per trade; the old one stays secondary";
  EXPECT_EQ(memberships(2), (std::vector<std::string>{"1:1"}));
  // Null takes the trades out of every book, including B, where trade 1 was just a secondary
  // member.
  auto cleared = post("/api/positions/1/strategy", {{"strategy_id", nullptr}}).json();
  EXPECT_TRUE(cleared["strategy_id"].is_null());
  EXPECT_TRUE(memberships(1).empty());
  EXPECT_TRUE(memberships(2).empty());
}

// Position 1 brings 2 trades, the unknown 77 brings none, and the ref reaches the same 2 again: 2
// + 0 + 2 = 4. The count is of trades handled, not of distinct ones, and each membership is still
// stored once.
TEST_F(BooksRoutes, BulkStrategyCountsTradesReachedTwice) {
  auto a = book("A");
  auto r = post("/api/positions/bulk-strategy",
                {{"position_ids", {1, 77}},
                 {"refs", {{{"account", "A1"}, {"symbol", "F     250620P00010000"}}}},
                 {"strategy_id", a}})
               .json();
  EXPECT_EQ(r["trades_affected"], 4);
  EXPECT_EQ(memberships(1), (std::vector<std::string>{"1:1"}));
  // An unknown id such as 77 is passed over, but 0 is not a valid id and fails the request.
  EXPECT_EQ(post("/api/positions/bulk-strategy", {{"position_ids", {0}}, {"strategy_id", a}}).status,
            400);
}

// The first add finds no primary on the position's trades and makes A primary. The second finds
// one, so B joins as secondary and A keeps its rank.
TEST_F(BooksRoutes, AddPositionIsPrimaryOnlyWhenNoTradeHasOne) {
  auto a = book("A"), b = book("B");
  EXPECT_EQ(post("/api/positions/1/add-to-book", {{"book_id", a}}).json()["added"], 2);
  EXPECT_EQ(memberships(1), (std::vector<std::string>{"1:1"}));
  post("/api/positions/add-to-book/by-symbol",
       {{"account", "A1"}, {"symbol", "F     250620P00010000"}, {"book_id", b}});
  EXPECT_EQ(memberships(1), (std::vector<std::string>{"1:1", "2:0"}));
  // A position without trades answers 0 and changes nothing.
  EXPECT_EQ(post("/api/positions/add-to-book/by-symbol",
                 {{"account", "A1"}, {"symbol", "NONE"}, {"book_id", a}})
                .json()["added"],
            0);
}

// Removing a whole position promotes trade by trade, like the removal of single trades does. The
// second removal, by account and symbol, takes away the last membership, so there is nothing left
// to promote.
TEST_F(BooksRoutes, RemovePositionFromBookPromotes) {
  auto a = book("A"), b = book("B");
  post("/api/books/" + std::to_string(a) + "/trades", {{"trade_ids", {1, 2}}, {"primary", true}});
  post("/api/books/" + std::to_string(b) + "/trades", {{"trade_ids", {1, 2}}});
  auto r = call("DELETE", "/api/positions/1/from-book/" + std::to_string(a));
  EXPECT_EQ(r.json()["removed"], 2);
  EXPECT_EQ(memberships(1), (std::vector<std::string>{"2:1"}));
  auto by_symbol = call("DELETE", "/api/positions/from-book/" + std::to_string(b) + "/by-symbol",
                        json({{"account", "A1"}, {"symbol", "F     250620P00010000"}}).dump());
  EXPECT_EQ(by_symbol.json()["removed"], 2);
  EXPECT_TRUE(memberships(1).empty());
}

TEST_F(BooksRoutes, TradePrimaryBookAndUnassign) {
  auto a = book("A"), b = book("B");
  post("/api/books/" + std::to_string(a) + "/trades", {{"trade_ids", {3}}, {"primary", true}});
  auto r = post("/api/trades/3/primary-book", {{"book_id", b}}).json();
  EXPECT_EQ(r, json({{"trade_id", 3}, {"primary_book_id", b}}));
  EXPECT_EQ(memberships(3), (std::vector<std::string>{"1:0", "2:1"}))
      << "a book the trade was not in becomes its primary";
  // Null here clears the primary mark and keeps both memberships. That is unlike a null strategy
  // on a position, which removes them.
  post("/api/trades/3/primary-book", {{"book_id", nullptr}});
  EXPECT_EQ(memberships(3), (std::vector<std::string>{"1:0", "2:0"}));
  EXPECT_EQ(call("DELETE", "/api/trades/3/books").body, R"({"trade_id":3,"removed":2})");
  EXPECT_TRUE(memberships(3).empty());
}

// The memberships must go with the book, or trades would point to an id that no longer exists.
TEST_F(BooksRoutes, DeletingABookLeavesNoMembership) {
  auto a = book("A");
  post("/api/books/" + std::to_string(a) + "/trades", {{"trade_ids", {1, 2, 3}}});
  EXPECT_EQ(call("DELETE", "/api/books/" + std::to_string(a)).body, R"({"deleted":1})");
  EXPECT_TRUE(memberships(1).empty());
  // Deleting an unknown book is answered like a successful delete and echoes the id.
  EXPECT_EQ(call("DELETE", "/api/books/42").body, R"({"deleted":42})");
  EXPECT_TRUE(get("/api/books").json().empty());
}

TEST_F(BooksRoutes, RenameAndRecolor) {
  auto a = book("A");
  auto r = call("PATCH", "/api/books/" + std::to_string(a), R"({"name":"  Wheel  "})").json();
  EXPECT_EQ(r["name"], "Wheel");
  // An explicit null is accepted as a name and stored as empty text, although creating a book
  // without a name is refused.
  r = call("PATCH", "/api/books/" + std::to_string(a), R"({"color":"#abcdef","name":null})").json();
  EXPECT_EQ(r["color"], "#abcdef");
  EXPECT_EQ(r["name"], "");
  EXPECT_FALSE(r.contains("trade_count")) << "the stored record, without the list's count";
  EXPECT_EQ(r.size(), 5u) << r.dump();
}
