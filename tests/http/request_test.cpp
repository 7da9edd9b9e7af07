// Reading a request: target decoding, header lookup, typed query readers and the JSON body.
#include "common/json_instances.h"
#include "sidecar/http/request.h"

#include "sidecar/http/validation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tamsel::http {
namespace {

using nlohmann::json;

// The 422 detail list a call throws, or null when it does not throw.
template <typename Call>
json detail_of(Call&& call) {
  try {
    call();
  } catch (const ValidationError& error) {
    return json::parse(error.detail().dump());
  }
  return nullptr;
}

TEST(Target, DecodesPathAndQuery) {
  struct Case {
    const char* target;
    const char* path;
    QueryList query;
  };
  const std::vector<Case> cases = {
      {"/api/x", "/api/x", {}},
      {"/a%20b+c", "/a b+c", {}},                            // "+" stays in a path
      {"/p?q=a+b%2Bc", "/p", {{"q", "a b+c"}}},               // but is a blank in a query
      {"/p?b=2&a=1&b=3", "/p", {{"b", "2"}, {"a", "1"}, {"b", "3"}}},
      {"/p?flag&empty=&&x=%3D", "/p", {{"flag", ""}, {"empty", ""}, {"x", "="}}},
      {"/p%zz%4?k%2=v%", "/p%zz%4", {{"k%2", "v%"}}},         // broken escapes kept
      {"/p?a=1#frag", "/p", {{"a", "1"}}},
      {"/%E2%9C%93?s=%C3%A9", "/\xE2\x9C\x93", {{"s", "\xC3\xA9"}}},
  };
  for (const Case& c : cases) {
    const Request request = make_request("GET", c.target);
    EXPECT_EQ(request.path, c.path) << c.target;
    EXPECT_EQ(request.query_params, c.query) << c.target;
  }
}

TEST(Headers, LookupIgnoresCaseAndTakesTheFirst) {
  const Request request = make_request("GET", "/", "", {{"X-API-Key", "one"}, {"x-api-key", "two"}});
  EXPECT_EQ(request.header("x-api-key"), "one");
  EXPECT_EQ(request.header("X-Api-Key"), "one");
  EXPECT_FALSE(request.header("X-API-Key2"));
}

TEST(Query, TypedReaders) {
  const Request request = make_request(
      "GET", "/p?limit=%2050%20&n=-7&f=3.0&big=1e400&flag=Yes&off=0&blank=&bad=abc&frac=2.5&d=.5");
  EXPECT_EQ(request.query_int("limit"), 50);
  EXPECT_EQ(request.query_int("n"), -7);
  EXPECT_EQ(request.query_int("f"), 3);
  EXPECT_EQ(request.query_int("absent"), std::nullopt);
  EXPECT_EQ(request.query_double("d"), 0.5);
  EXPECT_EQ(request.query_double("n"), -7.0);
  EXPECT_EQ(request.query_double("big"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(request.query_bool("flag"), true);
  EXPECT_EQ(request.query_bool("off"), false);
  EXPECT_EQ(request.query_bool("absent"), std::nullopt);
  EXPECT_EQ(request.query("blank"), "");

  struct Failure {
    const char* name;
    char kind;  // i, d, b
    const char* type;
    const char* msg;
  };
  const std::vector<Failure> failures = {
      {"bad", 'i', "int_parsing", "Input should be a valid integer, unable to parse string as an integer"},
      {"frac", 'i', "int_parsing", "Input should be a valid integer, unable to parse string as an integer"},
      {"blank", 'i', "int_parsing", "Input should be a valid integer, unable to parse string as an integer"},
      {"bad", 'd', "float_parsing", "Input should be a valid number, unable to parse string as a number"},
      {"blank", 'd', "float_parsing", "Input should be a valid number, unable to parse string as a number"},
      {"n", 'b', "bool_parsing", "Input should be a valid boolean, unable to interpret input"},
      {"blank", 'b', "bool_parsing", "Input should be a valid boolean, unable to interpret input"},
  };
  for (const Failure& f : failures) {
    const json detail = detail_of([&] {
      if (f.kind == 'i') (void)request.query_int(f.name);
      if (f.kind == 'd') (void)request.query_double(f.name);
      if (f.kind == 'b') (void)request.query_bool(f.name);
    });
    ASSERT_TRUE(detail.is_array()) << f.name << " " << f.kind;
    EXPECT_EQ(detail[0],
              json({{"type", f.type}, {"loc", {"query", f.name}}, {"msg", f.msg},
                    {"input", request.query(f.name).value()}}))
        << f.name << " " << f.kind;
  }

  EXPECT_EQ(detail_of([&] { (void)request.query_required("symbol"); }),
            json::parse(R"([{"type":"missing","loc":["query","symbol"],"msg":"Field required","input":null}])"));
  EXPECT_EQ(request.query_required("bad"), "abc");
}

TEST(JsonBody, ParsesOnlyJsonMediaTypes) {
  struct Case {
    const char* content_type;  // nullptr: no header
    const char* body;
    json expected;
  };
  const std::vector<Case> cases = {
      {nullptr, R"({"a":1})", {{"a", 1}}},
      {"application/json", R"([1,2])", {1, 2}},
      {"Application/JSON; charset=utf-8", R"("x")", "x"},
      {"application/merge-patch+json", R"({"a":null})", {{"a", nullptr}}},
      {"text/plain", R"({"a":1})", R"({"a":1})"},  // not read as JSON
      {"application/x-www-form-urlencoded", "a=1", "a=1"},
      {"application/json", "", nullptr},
  };
  for (const Case& c : cases) {
    HeaderList headers;
    if (c.content_type) headers.emplace_back("Content-Type", c.content_type);
    const Request request = make_request("POST", "/", c.body, headers);
    EXPECT_EQ(request.json_body(), c.expected) << (c.content_type ? c.content_type : "none");
  }
}

TEST(JsonBody, InvalidJsonAnswersJsonInvalid) {
  struct Case {
    std::string body;
    std::size_t offset;
  };
  const std::vector<Case> cases = {
      {"{", 1},
      {R"({"a":1,})", 7},
      {"nope", 1},
      {R"({"a":1} x)", 8},
  };
  for (const Case& c : cases) {
    const json detail = detail_of([&] { (void)make_request("POST", "/", c.body).json_body(); });
    ASSERT_TRUE(detail.is_array()) << c.body;
    ASSERT_EQ(detail.size(), 1u);
    EXPECT_EQ(detail[0]["type"], "json_invalid") << c.body;
    EXPECT_EQ(detail[0]["loc"], json({"body", c.offset})) << c.body;
    EXPECT_EQ(detail[0]["msg"], "JSON decode error");
    EXPECT_EQ(detail[0]["input"], json::object());
    EXPECT_TRUE(detail[0]["ctx"]["error"].is_string()) << c.body;
  }
}

TEST(JsonBody, DeepNestingIsRefusedInsteadOfExhaustingTheStack) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const json detail = detail_of([&] { (void)make_request("POST", "/", deep).json_body(); });
  ASSERT_TRUE(detail.is_array());
  EXPECT_EQ(detail[0]["type"], "json_invalid");
  EXPECT_EQ(detail[0]["loc"], json({"body", 512}));

  // Brackets inside strings do not count; 512 levels are fine.
  const std::string text = "[\"" + std::string(1000, '[') + "\\\"\"]";
  EXPECT_EQ(make_request("POST", "/", text).json_body()[0].get<std::string>().size(), 1001u);
  const std::string ok = std::string(512, '[') + std::string(512, ']');
  EXPECT_NO_THROW((void)make_request("POST", "/", ok).json_body());
}

TEST(PathParams, MisuseIsAProgrammingError) {
  Request request = make_request("GET", "/a/b");
  request.path_params = {{"name", "b", std::nullopt}, {"id", "7", 7}};
  EXPECT_EQ(request.path_param("name"), "b");
  EXPECT_EQ(request.path_int("id"), 7);
  EXPECT_THROW((void)request.path_int("name"), std::logic_error);
  EXPECT_THROW((void)request.path_param("other"), std::logic_error);
}

}  // namespace
}  // namespace tamsel::http
