// Every route that reads a body, given bodies a careless or hostile client might send: each
// answer is a 4xx with a JSON "detail", never a 500 and never a success.
#include "common/json_instances.h"
#include "tests/fakes/api_fixture.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

namespace {

using tamsel::test::ApiTest;

// The pair is handed as it stands to the fixture's call, so a path here already carries its ids
// and any percent escapes.
struct Target {
  const char* method;
  const char* path;
};

// The routes that read a JSON body.
const Target kTargets[] = {
    {"PATCH", "/api/accounts/5WX1/label"},
    {"POST", "/api/accounts"},
    {"PUT", "/api/backup/keep-days"},
    {"POST", "/api/backup/restore"},
    {"POST", "/api/books"},
    {"PATCH", "/api/books/1"},
    {"POST", "/api/books/1/trades"},
    {"DELETE", "/api/books/1/trades"},
    {"POST", "/api/positions/1/strategy"},
    {"POST", "/api/positions/bulk-strategy"},
    {"POST", "/api/positions/bulk-remove-from-book"},
    {"POST", "/api/positions/strategy/by-symbol"},
    {"POST", "/api/positions/1/add-to-book"},
    {"POST", "/api/positions/add-to-book/by-symbol"},
    {"POST", "/api/trades/1/primary-book"},
    {"POST", "/api/setup"},
    {"POST", "/api/setup/alpaca"},
    {"POST", "/api/robinhood-import"},
    {"POST", "/api/csv-import"},
    {"PUT", "/api/credentials"},
    {"POST", "/api/sync"},
};

// The text is a std::string because some bodies are built at run time. The name represents the
// body in failure messages, where printing megabytes of text would bury the result.
struct Body {
  const char* name;
  std::string text;
};

// 1e400 fits the JSON grammar but not a double, whose largest value is about 1.8e308, and 5,000
// digits overflow a 64-bit integer. The byte 0xFF does not occur in UTF-8, and 0xC3 needs a
// continuation byte. The nesting is 100,000 levels deep, enough to exhaust the stack of a parser
// that recurses per level. The oversized body is an empty list padded to 5,242,882 bytes, so it is
// still valid JSON.
std::vector<Body> hostile_bodies() {
  const std::string digits(5000, '7');
  return {
      {"a bare 1e400", "1e400"},
      {"1e400 in a field", R"({"name": 1e400, "keep_days": 1e400})"},
      {"-1e400 in a list", R"({"trade_ids": [-1e400]})"},
      {"a 5,000-digit integer", R"({"keep_days": )" + digits + "}"},
      {"invalid UTF-8 in a string", "{\"name\": \"\xff\xfe\", \"path\": \"\xc3\"}"},
      {"a list", "[1, 2, 3]"},
      {"a string", R"("text")"},
      {"null", "null"},
      {"true", "true"},
      {"deep nesting", std::string(100000, '[') + std::string(100000, ']')},
      {"duplicate keys", R"({"name": "a", "name": "b", "account": "x", "account": "y"})"},
      {"not JSON", "{name: 'x'}"},
      {"oversized", "[" + std::string(5 * 1024 * 1024, ' ') + "]"},
  };
}

class HostileBodies : public ApiTest {};

TEST_F(HostileBodies, EveryBodyRouteAnswersAClientErrorWithADetail) {
  // Built once outside the loops because it holds a 5 MiB text; 21 routes times 13 bodies make 273
  // requests.
  const auto bodies = hostile_bodies();
  for (const Target& target : kTargets) {
    for (const Body& body : bodies) {
      const auto answer = call(target.method, target.path, body.text);
      const std::string where = std::string(target.method) + " " + target.path + ", " + body.name;
      EXPECT_GE(answer.status, 400) << where << ": " << answer.body.substr(0, 300);
      EXPECT_LT(answer.status, 500) << where << ": " << answer.body.substr(0, 300);
      // The false turns parse exceptions off, so an answer that is not JSON comes back as a
      // discarded value and fails with the route's name instead of throwing.
      const auto parsed = nlohmann::json::parse(answer.body, nullptr, false);
      ASSERT_FALSE(parsed.is_discarded()) << where << ": not JSON";
      EXPECT_TRUE(parsed.contains("detail")) << where;
      // The bound lies below the 5,000 digits of the long integer, so an answer that quotes that
      // number in full fails here.
      EXPECT_LE(answer.body.size(), 4096u) << where << ": the answer echoes too much";
    }
  }
}

// A route that requires a JSON object answers a request without any body as a request model
// does: 422 "Field required" at ["body"]. Starting a sync needs no body.
TEST_F(HostileBodies, AMissingBodyIsAFieldRequired) {
  // A copy, so that the two watchlist routes can be added for this test without joining the
  // hostile-body run.
  std::vector<Target> targets(std::begin(kTargets), std::end(kTargets));
  targets.push_back({"POST", "/api/watchlists"});
  targets.push_back({"PATCH", "/api/watchlists/1"});
  for (const Target& target : targets) {
    // The path is a const char*, so it is wrapped in a std::string to compare characters and not
    // pointers.
    if (std::string(target.path) == "/api/sync") continue;
    const auto answer = call(target.method, target.path, "");
    const std::string where = std::string(target.method) + " " + target.path;
    // An assertion, since the next line parses the body and indexes into its first issue.
    ASSERT_EQ(answer.status, 422) << where << ": " << answer.body;
    const auto issue = nlohmann::json::parse(answer.body)["detail"][0];
    EXPECT_EQ(issue["type"], "missing") << where;
    EXPECT_EQ(issue["loc"], nlohmann::json({"body"})) << where;
    EXPECT_EQ(issue["msg"], "Field required") << where;
  }
}

// A 422 of a credential route names the fields and keeps their values to itself.
TEST_F(HostileBodies, CredentialValuesAreNeverEchoed) {
  const std::string secret = "s3cr3t-value-never-to-be-seen";
  // The first body leaves out refresh_token, the second sends client_secret as a list, and the
  // third has a raw 0x01 byte inside a string, which JSON forbids unescaped. The checks search for
  // the prefix "s3cr3t" only, so a shortened echo is caught as well.
  const std::string cases[] = {
      R"({"client_id": ")" + secret + R"(", "client_secret": ")" + secret + R"("})",
      R"({"client_id": ")" + secret + R"(", "client_secret": [")" + secret +
          R"("], "refresh_token": ")" + secret + R"("})",
      R"({"client_id": ")" + secret + R"(", "client_secret": ")" + secret + "\x01" + R"("})",
  };
  for (const auto& body : cases) {
    const auto answer = call("POST", "/api/setup", body);
    EXPECT_EQ(answer.status, 422) << body;
    EXPECT_EQ(answer.body.find("s3cr3t"), std::string::npos) << answer.body;
  }
  // The first body has an env of "moon" and no api_secret; the second gives api_secret as a
  // number.
  for (const char* body : {R"({"api_key_id": "s3cr3t-a", "env": "moon"})",
                           R"({"api_key_id": "s3cr3t-a", "api_secret": 5})"}) {
    const auto answer = call("POST", "/api/setup/alpaca", body);
    EXPECT_EQ(answer.status, 422) << body;
    EXPECT_EQ(answer.body.find("s3cr3t"), std::string::npos) << answer.body;
  }
  const auto put = call("PUT", "/api/credentials", R"({"key": "NOPE", "value": "s3cr3t-v"})");
  EXPECT_EQ(put.status, 422);
  EXPECT_EQ(put.body.find("s3cr3t"), std::string::npos) << put.body;
  // The field is named.
  const auto missing = call("POST", "/api/setup", R"({"client_id": "s3cr3t-id"})");
  const auto detail = nlohmann::json::parse(missing.body)["detail"];
  EXPECT_EQ(detail[0]["loc"], nlohmann::json({"body", "client_secret"}));
  // The input of a missing-field issue is the object that was sent: its keys stay readable while
  // the value is masked.
  EXPECT_EQ(detail[0]["input"]["client_id"], "[hidden]");
}

// A query or path value that is not UTF-8 is a bad value like any other.
TEST_F(HostileBodies, NonUtf8QueryAndPathValuesAnswer422) {
  // %C3 is a lead byte with nothing after it, and %ED%A0%80 spells the surrogate U+D800, which
  // UTF-8 does not allow. The last target carries its bad byte in the path, the others in the
  // query.
  for (const char* target : {"/api/positions?account=%FF", "/api/trades?symbol=%C3",
                             "/api/books?account=%ED%A0%80", "/api/credentials/%FF"}) {
    const std::string method = std::string(target).starts_with("/api/credentials") ? "DELETE" : "GET";
    const auto answer = call(method, target);
    EXPECT_EQ(answer.status, 422) << target << ": " << answer.body;
  }
}

}  // namespace
