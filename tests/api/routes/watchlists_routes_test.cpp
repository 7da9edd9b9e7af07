/*
 * Runs the watchlist endpoints against a fresh desk and a fake Finnhub, covering lists, their
 * items and the company names filled in afterwards. Tests create user lists through the API, while
 * rows that a screen would write go straight into the database. The routes read both from the same
 * desk, and the fake records the profile requests they cause. Reading a list with unnamed items
 * can start a background fill, so a test must wait for that fill before the desk and the fake go
 * away.
 */
#include "sidecar/Team/fmp.h"
#include "sidecar/api/routes/watchlists_routes.h"
#include "tests/fakes/api_fixture.h"
#include "tests/fakes/fake_finnhub.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

using namespace tamsel;
using nlohmann::json;
using test::FakeAnswer;
using test::FakeFinnhub;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The API over a fresh desk (which holds the put screen's and the covered-call screen's
// lists) with a fake Finnhub and no pause between profile fetches.
class WatchlistRoutes : public test::ApiTest {
 protected:
  // The base set-up comes first because the two list ids are read from the desk it prepares. They
  // are looked up by owner, so no test relies on fixed id values.
  void SetUp() override {
    ApiTest::SetUp();
    fmp::set_request_pause([](std::chrono::duration<double>) {});
    auto conn = open_desk();
    brask_ = conn.scalar("SELECT id FROM watchlists WHERE owner = 'brask'")->as_int();
    zilo_ = conn.scalar("SELECT id FROM watchlists WHERE owner = 'zilo'")->as_int();
  }
  // The wait comes first: a fill still running uses the desk and the fake Finnhub, and would
  // otherwise outlive them. The set-up hooks are cleared because a test's hook may capture its
  // local variables by reference.
  void TearDown() override {
    api::wait_for_name_fill();
    api::set_screen_list_setup({});
    fmp::set_request_pause(nullptr);
    ApiTest::TearDown();
  }

  test::ApiAnswer patch(const std::string& target, const json& body) {
    return call("PATCH", target, body.dump());
  }
  test::ApiAnswer del(const std::string& target) { return call("DELETE", target); }

  std::int64_t create(const std::string& name) {
    auto answer = post("/api/watchlists", {{"name", name}});
    EXPECT_EQ(answer.status, 200) << answer.body;
    return answer.json()["id"].get<std::int64_t>();
  }

  std::string items_path(std::int64_t id) {
    return "/api/watchlists/" + std::to_string(id) + "/items";
  }

  // An item written as a screen would write it (no profile fetched).
  void screen_item(std::int64_t list, const std::string& symbol, std::optional<double> score,
                   const std::string& status = "active") {
    auto conn = open_desk();
    conn.execute("INSERT INTO watchlist_items (watchlist_id, symbol, brask_score, status, "
                 "added_by) VALUES (?, ?, ?, ?, 'screen')",
                 {list, symbol, score, status});
    // The routes read the desk separately, so the row has to be committed before the next request.
    conn.commit();
  }

  // The two permanent lists take positions 0 and 1, so a test finds the user's own lists from
  // index 2 on.
  std::vector<std::string> names_in_order() {
    std::vector<std::string> out;
    for (const auto& l : ok("/api/watchlists")) out.push_back(l["name"]);
    return out;
  }

  std::vector<std::string> symbols_of(const json& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i["symbol"]);
    return out;
  }

  // The member names of an answer's object (its first element for a list), as sent.
  std::vector<std::string> keys_as_sent(const test::ApiAnswer& answer, std::size_t index = 0) {
    // An ordered parse keeps the members as they stand in the body; the plain json type would sort
    // them by name and hide a changed order.
    auto body = nlohmann::ordered_json::parse(answer.body);
    const auto& object = body.is_array() ? body.at(index) : body;
    std::vector<std::string> out;
    for (const auto& [k, v] : object.items()) out.push_back(k);
    return out;
  }

  FakeFinnhub finnhub_;
  // Built from finnhub_, so it must stay declared after it: members are constructed in this order
  // and destroyed in reverse.
  test::FinnhubConnection connected_{finnhub_};
  std::int64_t brask_ = 0, zilo_ = 0;
};

TEST_F(WatchlistRoutes, ListingPutsScreenListsFirstThenTheUsersOrderAndCountsLiveItems) {
  auto growth = create("Growth");
  auto income = create("Income");
  screen_item(growth, "AAPL", std::nullopt);
  // Growth now has two rows, but a removed one is not counted, hence the item_count of 1 below.
  screen_item(growth, "MSFT", std::nullopt, "removed");
  auto lists = ok("/api/watchlists");
  ASSERT_EQ(lists.size(), 4u);
  EXPECT_EQ(lists[0]["is_permanent"], 1);
  EXPECT_EQ(lists[1]["is_permanent"], 1);
  EXPECT_EQ(lists[2]["name"], "Growth");
  EXPECT_EQ(lists[2]["item_count"], 1);
  EXPECT_TRUE(lists[2].contains("sort_order"));
  EXPECT_THAT(keys_as_sent(get("/api/watchlists"), 2), ElementsAre("id", "name", "owner", "is_permanent", "color", "created_at",
                                "sort_order", "item_count"));

  // The permanent ids are sent along on purpose, mixed in with the user's. They are accepted but
  // get no sort_order, and only Income and Growth change places.
  auto answer = patch("/api/watchlists/reorder", {{"order", {income, zilo_, growth, brask_}}});
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.json(), json({{"ok", true}}));
  auto conn = open_desk();
  EXPECT_TRUE(conn.scalar("SELECT sort_order FROM watchlists WHERE id = ?", {zilo_})->is_null());
  auto after = names_in_order();
  EXPECT_EQ(after[2], "Income");
  EXPECT_EQ(after[3], "Growth");
}

TEST_F(WatchlistRoutes, ReorderWithNothingChangesNothingAndRefusesNonIds) {
  auto a = create("A");
  auto b = create("B");
  // Puts B ahead of A, the reverse of their creation, so that a lost order would show in the check
  // on names[2].
  patch("/api/watchlists/reorder", {{"order", {b, a}}});
  // An empty order, a missing one and an empty body all succeed without touching the stored order.
  for (const std::string body : {R"({"order":[]})", "{}", ""}) {
    auto answer = call("PATCH", "/api/watchlists/reorder", body);
    EXPECT_EQ(answer.status, 200) << body;
    EXPECT_EQ(answer.json(), json({{"ok", true}})) << body;
  }
  auto names = names_in_order();
  EXPECT_EQ(names[2], "B");
  EXPECT_EQ(call("PATCH", "/api/watchlists/reorder", R"({"order":["x"]})").status, 422);
}

TEST_F(WatchlistRoutes, ScreenListSetupRunsBeforeListingAndItsFailureDoesNotStopIt) {
  int zilo_calls = 0;
  // The first hook counts its calls and the second throws. The listing must still answer 200, with
  // the first hook run once.
  api::set_screen_list_setup(
      {[&] { ++zilo_calls; }, [] { throw std::runtime_error("no such table: zilo_lc"); }});
  EXPECT_EQ(get("/api/watchlists").status, 200);
  EXPECT_EQ(zilo_calls, 1);
}

TEST_F(WatchlistRoutes, CreateRenameRecolourAndDelete) {
  // A missing name, a blank one and one that is not a string all get the same 400 answer.
  for (const json& body : {json::object(), json({{"name", "   "}}), json({{"name", 5}})}) {
    auto answer = post("/api/watchlists", body);
    EXPECT_EQ(answer.status, 400) << body;
    EXPECT_EQ(answer.json()["detail"], "name is required") << body;
  }
  // The spaces around the name are trimmed before it is stored.
  auto created = post("/api/watchlists", {{"name", "  Tech  "}, {"color", "#6366f1"}}).json();
  EXPECT_EQ(created["name"], "Tech");
  EXPECT_EQ(created["owner"], "user");
  EXPECT_EQ(created["is_permanent"], 0);
  EXPECT_EQ(created["color"], "#6366f1");
  const std::string path = "/api/watchlists/" + std::to_string(created["id"].get<int>());

  auto renamed = patch(path, {{"name", "Semis"}}).json();
  EXPECT_EQ(renamed["name"], "Semis");
  // Only the keys that are sent change, so renaming leaves the colour alone.
  EXPECT_EQ(renamed["color"], "#6366f1");
  // An explicit null differs from a missing key: it clears the colour.
  EXPECT_TRUE(patch(path, {{"color", nullptr}}).json()["color"].is_null());
  EXPECT_EQ(patch(path, {{"name", ""}}).status, 400);

  // Gives the list one item, so the count of 0 at the end shows that deleting a list deletes its
  // items too.
  screen_item(created["id"], "NVDA", 5.0);
  EXPECT_EQ(del(path).json(), json({{"deleted", created["id"]}}));
  auto conn = open_desk();
  EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM watchlist_items WHERE watchlist_id = ?",
                        {created["id"].get<int>()})->as_int(), 0);
}

TEST_F(WatchlistRoutes, UnknownAndPermanentListsAreRefused) {
  struct Case {
    std::string method;
    std::string path;
    int status;
    std::string detail;
  };
  const std::string zilo = "/api/watchlists/" + std::to_string(zilo_);
  const std::string brask = "/api/watchlists/" + std::to_string(brask_);
  // An unknown id gives 404 and a permanent list 403, with the same "Brask's list" wording for
  // both permanent lists. The last case is different: editing an item on a permanent list is not
  // refused as such, and the 404 only says that the list has no AAPL.
  const Case cases[] = {
      {"PATCH", "/api/watchlists/999", 404, "Not found"},
      {"DELETE", "/api/watchlists/999", 404, "Not found"},
      {"PATCH", zilo, 403, "Cannot modify Brask's list"},
      {"PATCH", brask, 403, "Cannot modify Brask's list"},
      {"DELETE", zilo, 403, "Cannot delete Brask's list"},
      {"POST", "/api/watchlists/999/items", 404, "Watchlist not found"},
      {"POST", brask + "/items", 403, "Cannot manually add to Brask's list"},
      {"DELETE", brask + "/items/AAPL", 403, "Cannot remove items from Brask's list"},
      {"PATCH", zilo + "/items/AAPL", 404, "Item not found"},
  };
  for (const auto& c : cases) {
    // One body serves every case. It holds both a name and a symbol, so a refusal comes from the
    // list or item and not from a missing field.
    auto answer = call(c.method, c.path, R"({"name":"x","symbol":"AAPL"})");
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(answer.json()["detail"], c.detail) << c.method << " " << c.path;
  }
  // An id that is not a number is a 422, unlike the well-formed but unknown 999.
  EXPECT_EQ(call("PATCH", "/api/watchlists/abc", "{}").status, 422);
}

TEST_F(WatchlistRoutes, AddingAnItemFetchesItsProfileAndAnswersTheRecord) {
  finnhub_.set_profile("AAPL", R"({"name":"Apple Inc","finnhubIndustry":"Technology"})");
  auto list = create("Tech");
  // The symbol is trimmed and put in upper case before the profile is fetched, so " aapl " finds
  // the profile set for AAPL.
  auto answer = post(items_path(list), {{"symbol", " aapl "}, {"notes", "core"}});
  ASSERT_EQ(answer.status, 200) << answer.body;
  auto item = answer.json();
  EXPECT_EQ(item["symbol"], "AAPL");
  EXPECT_EQ(item["company_name"], "Apple Inc");
  EXPECT_EQ(item["status"], "active");
  EXPECT_EQ(item["notes"], "core");
  EXPECT_EQ(item["added_by"], "user");
  // Both the set of members and their order are checked. This answer has no watchlist_id, while
  // patching an item returns the whole row with it.
  EXPECT_THAT(keys_as_sent(answer), ElementsAre("symbol", "company_name", "sector", "brask_score", "filter_mode",
                                "status", "price", "iv", "iv_rank", "last_evaluated_at", "notes",
                                "added_at", "added_by"));
  // Adding one item costs exactly one profile request.
  EXPECT_THAT(finnhub_.symbols_asked("/stock/profile2"), ElementsAre("AAPL"));
}

TEST_F(WatchlistRoutes, ItemSymbolsAreCheckedAndSentEncoded) {
  auto list = create("Tech");
  struct Case {
    json body;
    std::string detail;
  };
  // Blank counts as missing. The others are refused for an inner space, for their length of 13
  // letters, and for characters that would add a second parameter to a query string.
  const Case cases[] = {
      {json::object(), "symbol is required"},
      {{{"symbol", "  "}}, "symbol is required"},
      {{{"symbol", "AA PL"}}, "Invalid symbol: 'AA PL'"},
      {{{"symbol", "ABCDEFGHIJKLM"}}, "Invalid symbol: 'ABCDEFGHIJKLM'"},
      {{{"symbol", "AAPL&token=x"}}, "Invalid symbol: 'AAPL&token=x'"},
  };
  for (const auto& c : cases) {
    auto answer = post(items_path(list), c.body);
    EXPECT_EQ(answer.status, 400) << c.body;
    EXPECT_EQ(answer.json()["detail"], c.detail) << c.body;
  }
  // All of these are turned down before Finnhub is asked anything.
  EXPECT_TRUE(finnhub_.server().requests().empty());

  // A slash is allowed in a symbol. The decoded value shows the upper-case form, and the raw
  // target shows that the slash travels as %2F.
  ASSERT_EQ(post(items_path(list), {{"symbol", "brk/b"}}).status, 200);
  auto req = finnhub_.requests("/stock/profile2").at(0);
  EXPECT_EQ(req.query_value("symbol"), "BRK/B");
  EXPECT_THAT(req.raw_target, HasSubstr("symbol=BRK%2FB"));

  // The item routes check the symbol in the path as well, so an overlong one is a 400 and not a
  // 404 or an empty success.
  const std::string long_path = items_path(list) + "/ABCDEFGHIJKLM";
  for (const char* method : {"PATCH", "DELETE"}) {
    auto answer = call(method, long_path, R"({"notes":"x"})");
    EXPECT_EQ(answer.status, 400) << method;
    EXPECT_EQ(answer.json()["detail"], "Invalid symbol: 'ABCDEFGHIJKLM'") << method;
  }
}

TEST_F(WatchlistRoutes, RemovedItemsLeaveTheListAndComeBackWhenAddedAgain) {
  auto list = create("Wheel");
  post(items_path(list), {{"symbol", "AAPL"}, {"notes", "first"}});
  post(items_path(list), {{"symbol", "KO"}});
  // The path symbol is matched in upper case. Removal marks the row instead of deleting it, which
  // is why it can still be patched below.
  EXPECT_EQ(del(items_path(list) + "/aapl").json(), json({{"removed", "AAPL"}}));
  EXPECT_THAT(symbols_of(ok(items_path(list))), ElementsAre("KO"));
  // Index 2 is the first list after the two permanent ones, here Wheel.
  EXPECT_EQ(ok("/api/watchlists")[2]["item_count"], 1);

  // A removed item can still be annotated; the answer is its whole row.
  auto noted = patch(items_path(list) + "/AAPL", {{"notes", "waiting"}}).json();
  EXPECT_EQ(noted["status"], "removed");
  EXPECT_EQ(noted["notes"], "waiting");
  EXPECT_EQ(noted["watchlist_id"], list);

  // Adding the symbol again makes it active once more, and the new notes replace the earlier ones,
  // including those patched in while it was removed.
  auto back = post(items_path(list), {{"symbol", "AAPL"}, {"notes", "second"}}).json();
  EXPECT_EQ(back["status"], "active");
  EXPECT_EQ(back["notes"], "second");
  EXPECT_THAT(symbols_of(ok(items_path(list))), ElementsAre("AAPL", "KO"));
  // Added again without notes: the notes are cleared.
  EXPECT_TRUE(post(items_path(list), {{"symbol", "AAPL"}}).json()["notes"].is_null());
  // Nothing to remove is not an error.
  EXPECT_EQ(del(items_path(list) + "/ZZZ").json(), json({{"removed", "ZZZ"}}));
}

TEST_F(WatchlistRoutes, ScreenListsAcceptRemovalsExceptThePutScreens) {
  screen_item(zilo_, "AAPL", 7.5);
  // This list is permanent too, yet it lets an item be removed, where the brask list answers 403.
  EXPECT_EQ(del(items_path(zilo_) + "/AAPL").status, 200);
  EXPECT_TRUE(ok(items_path(zilo_)).empty());
}

TEST_F(WatchlistRoutes, ItemsAreOrderedByScoreWithUnscoredLast) {
  screen_item(zilo_, "MSFT", std::nullopt);
  screen_item(zilo_, "KO", 6.0);
  screen_item(zilo_, "AMD", std::nullopt);
  screen_item(zilo_, "NVDA", 8.5);
  screen_item(zilo_, "PEP", 6.0);
  // Scores run from high to low, and ties go by symbol: KO before PEP at 6.0, then AMD before MSFT
  // among the unscored, although MSFT was inserted first.
  EXPECT_THAT(symbols_of(ok(items_path(zilo_))), ElementsAre("NVDA", "KO", "PEP", "AMD", "MSFT"));
  // Reading the items of an unknown list gives an empty list, whereas adding to one is a 404.
  EXPECT_TRUE(ok(items_path(999)).empty());
}

TEST_F(WatchlistRoutes, UnnamedItemsGetTheirNamesFromOneBackgroundFill) {
  finnhub_.set_profile("AMD", R"({"name":"Advanced Micro Devices","finnhubIndustry":"Semiconductors"})");
  finnhub_.set_profile("KO", R"({"name":"Coca-Cola","finnhubIndustry":"Beverages"})");
  // The first profile request waits until the test lets it go, so the fill is still running
  // while the page asks again.
  std::mutex gate_mutex;
  // Used in both directions: the handler signals that it has arrived, and the test signals that it
  // may go on. Both flags are guarded by gate_mutex, and each wait tests its own flag, so a
  // wake-up meant for the other side does no harm.
  std::condition_variable gate;
  bool open = false, arrived = false;
  finnhub_.server().on("GET", "/api/v1/stock/profile2", [&](const test::ReceivedRequest& req) {
    std::unique_lock lock(gate_mutex);
    arrived = true;
    gate.notify_all();
    gate.wait(lock, [&] { return open; });
    const auto symbol = req.query_value("symbol").value_or("");
    return FakeAnswer::json(symbol == "AMD" ? R"({"name":"Advanced Micro Devices"})"
                                            : R"({"name":"Coca-Cola"})");
  });
  screen_item(zilo_, "AMD", 5.0);
  screen_item(zilo_, "KO", 4.0);

  auto first = ok(items_path(zilo_));
  // The answer does not wait for the fill, so the names are still null in it.
  EXPECT_TRUE(first[0]["company_name"].is_null());
  {
    std::unique_lock lock(gate_mutex);
    // Once a request has arrived the fill is known to be under way; without this wait the next two
    // reads might come before it had really begun.
    gate.wait(lock, [&] { return arrived; });
  }
  ok(items_path(zilo_));  // a fill is running: no second one
  ok(items_path(zilo_));
  {
    std::lock_guard lock(gate_mutex);
    // The flag stays true, so the later request for KO passes straight through the gate.
    open = true;
  }
  gate.notify_all();
  // Waits until the names are stored, and also until no handler can still be using the local mutex
  // and flags it captured by reference.
  api::wait_for_name_fill();

  auto named = ok(items_path(zilo_));
  EXPECT_EQ(named[0]["company_name"], "Advanced Micro Devices");
  EXPECT_EQ(named[1]["company_name"], "Coca-Cola");
  // A second fill would have asked for the symbols again. One request each, AMD first, shows that
  // the two extra reads started none.
  EXPECT_THAT(finnhub_.symbols_asked("/stock/profile2"), ElementsAre("AMD", "KO"));
}

TEST_F(WatchlistRoutes, NamesComeFromTheItemsAloneBeforeTheCacheExists) {
  screen_item(zilo_, "KO", 4.0);
  {
    auto conn = open_desk();
    // Gives the one item a name of its own, so nothing is left to look up and no request goes out.
    conn.execute("UPDATE watchlist_items SET company_name = 'Coca-Cola (screen)'");
    conn.commit();
  }
  auto items = ok(items_path(zilo_));
  EXPECT_EQ(items[0]["company_name"], "Coca-Cola (screen)");
  EXPECT_TRUE(finnhub_.server().requests().empty());
}

TEST_F(WatchlistRoutes, OlderSingleListFormShowsThePutScreensActiveItems) {
  screen_item(brask_, "KO", 6.0);
  screen_item(brask_, "PEP", std::nullopt);
  screen_item(brask_, "XOM", 9.0);
  // With 9.5 this would lead the list if removed items counted. The AAPL row below scores higher
  // still but belongs to the zilo list, so it must not appear either.
  screen_item(brask_, "OLD", 9.5, "removed");
  screen_item(zilo_, "AAPL", 9.9);
  auto items = ok("/api/watchlist");
  EXPECT_THAT(symbols_of(items), ElementsAre("XOM", "KO", "PEP"));
  // The members and their order differ from those of the items route, so the two forms are pinned
  // separately.
  EXPECT_THAT(keys_as_sent(get("/api/watchlist")), ElementsAre("symbol", "filter_mode", "status", "brask_score",
                                "last_evaluated_at", "notes", "company_name", "price", "iv",
                                "iv_rank"));
}
