// Lax coercion of typed values and request-body models: the 422 items clients read,
// collected for every failing field.
#include "common/json_instances.h"
#include "sidecar/http/body_model.h"
#include "sidecar/http/server.h"
#include "sidecar/http/validation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tamsel::http {
namespace {

using nlohmann::json;

// Covers validation from single values up to whole answers. The first test hands values straight
// to coerce(). The acceptance and refusal tests go through post_setup(), which sends a request to
// a route on a Server, so body parsing, defaults, field checks and the 422 answer are exercised
// together on one shared model. The later tests build their own small models or bare requests and
// look at the return value or the ValidationError directly. Tables drive the larger tests, and a
// row's name or body is printed with a mismatch to identify it.
TEST(Coerce, LaxModeTable) {
  struct Case {
    const char* name;
    FieldType type;
    json input;
    json expected;             // the coerced value when it fits
    const char* failure_type;  // nullptr when it fits
  };
  // Several rows sit on either side of a rule. Text for an int may carry spaces (" -12 " gives
  // -12), but text for a bool may not (" true" fails). 18446744073709551615 is 2^64 - 1, which
  // JSON can hold as an unsigned number but which is above the signed 64-bit maximum, so it fails
  // on size and not on parsing. Where failure_type is set, the expected column is never compared.
  const std::vector<Case> cases = {
      {"int from int", FieldType::Int, 5, 5, nullptr},
      {"int from integral float", FieldType::Int, 3.0, 3, nullptr},
      {"int from fractional float", FieldType::Int, 3.5, nullptr, "int_from_float"},
      {"int from numeric text", FieldType::Int, " -12 ", -12, nullptr},
      {"int from text with zero fraction", FieldType::Int, "12.00", 12, nullptr},
      {"int from text with fraction", FieldType::Int, "12.5", nullptr, "int_parsing"},
      {"int from word", FieldType::Int, "ten", nullptr, "int_parsing"},
      {"int from bool", FieldType::Int, true, 1, nullptr},
      {"int from null", FieldType::Int, nullptr, nullptr, "int_type"},
      {"int from list", FieldType::Int, json::array({1}), nullptr, "int_type"},
      {"int beyond 64 bits", FieldType::Int, 18446744073709551615u, nullptr, "int_parsing_size"},
      {"int from huge float", FieldType::Int, 1e300, nullptr, "int_parsing_size"},
      {"float from int", FieldType::Float, 2, 2.0, nullptr},
      {"float from text", FieldType::Float, "1e3", 1000.0, nullptr},
      {"float from signed text", FieldType::Float, "+.5", 0.5, nullptr},
      {"float from hex text", FieldType::Float, "0x10", nullptr, "float_parsing"},
      {"float from empty text", FieldType::Float, "", nullptr, "float_parsing"},
      {"float from bool", FieldType::Float, false, 0.0, nullptr},
      {"float from object", FieldType::Float, json::object(), nullptr, "float_type"},
      {"bool from bool", FieldType::Bool, false, false, nullptr},
      {"bool from 1", FieldType::Bool, 1, true, nullptr},
      {"bool from 0.0", FieldType::Bool, 0.0, false, nullptr},
      {"bool from 2", FieldType::Bool, 2, nullptr, "bool_parsing"},
      {"bool from yes", FieldType::Bool, "YES", true, nullptr},
      {"bool from off", FieldType::Bool, "off", false, nullptr},
      {"bool from f", FieldType::Bool, "f", false, nullptr},
      {"bool from maybe", FieldType::Bool, "maybe", nullptr, "bool_parsing"},
      {"bool from padded text", FieldType::Bool, " true", nullptr, "bool_parsing"},
      {"bool from null", FieldType::Bool, nullptr, nullptr, "bool_type"},
      {"string from string", FieldType::String, "x", "x", nullptr},
      {"string from int", FieldType::String, 5, nullptr, "string_type"},
      {"string from bool", FieldType::String, true, nullptr, "string_type"},
      {"list from list", FieldType::List, json::array({1, "a"}), json::array({1, "a"}), nullptr},
      {"list from text", FieldType::List, "a,b", nullptr, "list_type"},
      {"object from list", FieldType::Object, json::array(), nullptr, "dict_type"},
      {"any from null", FieldType::Any, nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    // coerce() rewrites its argument in place, so it works on a copy and the table row stays
    // const.
    json value = c.input;
    const auto failure = coerce(c.type, value);
    if (c.failure_type) {
      // The assertion leaves the test when there is no failure, which keeps the dereference on the
      // next line valid.
      ASSERT_TRUE(failure.has_value()) << c.name;
      EXPECT_EQ(failure->type, c.failure_type) << c.name;
    } else {
      // The streamed message is evaluated only when the assertion fails, that is, when the
      // optional does hold a failure to dereference.
      ASSERT_FALSE(failure.has_value()) << c.name << ": " << failure->type;
      EXPECT_EQ(value, c.expected) << c.name;
      // Equality alone would miss a wrong number type, because nlohmann::json compares 2 and 2.0
      // as equal. The type also separates signed from unsigned integers: the int literals in the
      // table are stored as signed, so coerced ints must be too.
      EXPECT_EQ(value.type(), c.expected.type()) << c.name;  // 2 -> 2.0, "12.00" -> 12
    }
  }
}

// A setup-shaped model with every kind of field.
const BodyModel& setup_model() {
  // Built once, on first use, and shared by all later calls. Field order matters: failures are
  // reported in this order, and the refusal test compares them as exact text. Fields that don't
  // set .required, such as client_id, are required, and an optional field without a default comes
  // out as null.
  static const BodyModel model({
      {.name = "env",
       .type = FieldType::String,
       .required = false,
       .default_value = "production",
       .check = [](json& value) -> std::optional<std::string> {
         // Runs on the coerced value. The returned text reaches the client with "Value error, " in
         // front of it, so changing it changes the expected answers below.
         if (value != "production" && value != "sandbox") {
           return "env must be 'production' or 'sandbox'";
         }
         return std::nullopt;
       }},
      {.name = "client_id",
       .type = FieldType::String,
       .check = [](json& value) -> std::optional<std::string> {
         // get<std::string>() throws on any other JSON type, so this relies on checks running only
         // after coercion has succeeded: a client_id of 5 yields a string_type item and never gets
         // here.
         std::string text = value.get<std::string>();
         // With nothing but spaces, find_first_not_of gives npos and the whole text is erased. The
         // next line then computes npos + 1, which wraps to 0, and erasing from 0 in an empty
         // string is harmless. For "  abc ", this line leaves "abc " and the next cuts from index
         // 3, leaving "abc".
         text.erase(0, text.find_first_not_of(' '));
         text.erase(text.find_last_not_of(' ') + 1);
         if (text.empty()) return "client_id is required";
         // Writing through the reference is what puts the trimmed text into the result. The
         // refusal above returns before this, leaving the value as it was.
         value = text;
         return std::nullopt;
       }},
      {.name = "limit", .type = FieldType::Int, .required = false, .default_value = 50},
      {.name = "ratio", .type = FieldType::Float, .required = false, .nullable = true},
      {.name = "live", .type = FieldType::Bool, .required = false, .default_value = false},
      {.name = "symbols", .type = FieldType::List, .required = false,
       .default_value = json::array(), .items = FieldType::String},
      {.name = "extra", .type = FieldType::Object, .required = false},
  });
  return model;
}

// The route that validates the model, reached through dispatch as a route would be.
Response post_setup(const std::string& body, const char* content_type = "application/json") {
  // A new server for each call, so no routes carry over; dispatch() is called directly, without
  // binding a port or starting a thread.
  Server server;
  server.add("POST", "/api/setup", [](const Request& r) {
    return Response::json(setup_model().validate(r));
  });
  return server.dispatch(make_request("POST", "/api/setup", body, {{"Content-Type", content_type}}));
}

TEST(BodyModel, AcceptsAndCoercesValidBodies) {
  struct Case {
    const char* body;
    json expected;
  };
  // Unknown keys are dropped: the second body sends "unknown", and its result lacks it. In the
  // nested braces, {"AAPL"} becomes a one-element array, while {{"k", 1}}, a list of pairs led by
  // strings, becomes an object.
  const std::vector<Case> cases = {
      {R"({"client_id":"abc"})",
       {{"env", "production"}, {"client_id", "abc"}, {"limit", 50}, {"ratio", nullptr},
        {"live", false}, {"symbols", json::array()}, {"extra", nullptr}}},
      {R"({"client_id":"  abc ","env":"sandbox","limit":"7","ratio":"0.25","live":"yes",)"
       R"("symbols":["AAPL"],"extra":{"k":1},"unknown":true})",
       {{"env", "sandbox"}, {"client_id", "abc"}, {"limit", 7}, {"ratio", 0.25}, {"live", true},
        {"symbols", {"AAPL"}}, {"extra", {{"k", 1}}}}},
      {R"({"client_id":"x","limit":3.0,"ratio":null,"live":1})",
       {{"env", "production"}, {"client_id", "x"}, {"limit", 3}, {"ratio", nullptr},
        {"live", true}, {"symbols", json::array()}, {"extra", nullptr}}},
  };
  for (const Case& c : cases) {
    const Response response = post_setup(c.body);
    ASSERT_EQ(response.status, 200) << c.body << " -> " << response.body;
    // Compares parsed values, so key order is irrelevant here, and 3 would equal 3.0; the exact
    // number types are covered by the coercion table.
    EXPECT_EQ(json::parse(response.body), c.expected) << c.body;
  }
}

TEST(BodyModel, RefusalsInTheStandardShape) {
  struct Case {
    const char* name;
    const char* body;
    const char* content_type;
    const char* detail;  // the exact detail list
  };
  // The details are compared as text, so key order counts. Each item reads type, loc, msg, input,
  // while an echoed object has its keys sorted: the last row sends env, limit, live, extra and
  // gets back env, extra, limit, live. A list item's position is part of loc, counted from 0, so 7
  // and null in ["A",7,"B",null] are reported at 1 and 3.
  const std::vector<Case> cases = {
      {"missing field (input is the whole body)", R"({"env":"sandbox"})", "application/json",
       R"([{"type":"missing","loc":["body","client_id"],"msg":"Field required","input":{"env":"sandbox"}}])"},
      {"missing body", "", "application/json",
       R"([{"type":"missing","loc":["body"],"msg":"Field required","input":null}])"},
      {"list body", R"([1,2])", "application/json",
       R"([{"type":"model_attributes_type","loc":["body"],)"
       R"("msg":"Input should be a valid dictionary or object to extract fields from","input":[1,2]}])"},
      {"text body", R"({"client_id":"x"})", "text/plain",
       R"([{"type":"model_attributes_type","loc":["body"],)"
       R"("msg":"Input should be a valid dictionary or object to extract fields from",)"
       R"("input":"{\"client_id\":\"x\"}"}])"},
      {"wrong string", R"({"client_id":5})", "application/json",
       R"([{"type":"string_type","loc":["body","client_id"],"msg":"Input should be a valid string","input":5}])"},
      {"null for a non-nullable field", R"({"client_id":"x","limit":null})", "application/json",
       R"([{"type":"int_type","loc":["body","limit"],"msg":"Input should be a valid integer","input":null}])"},
      {"wrong int", R"({"client_id":"x","limit":"many"})", "application/json",
       R"([{"type":"int_parsing","loc":["body","limit"],)"
       R"("msg":"Input should be a valid integer, unable to parse string as an integer","input":"many"}])"},
      {"fractional int", R"({"client_id":"x","limit":2.5})", "application/json",
       R"([{"type":"int_from_float","loc":["body","limit"],)"
       R"("msg":"Input should be a valid integer, got a number with a fractional part","input":2.5}])"},
      {"check failure keeps the input as sent", R"({"client_id":"   "})", "application/json",
       R"([{"type":"value_error","loc":["body","client_id"],"msg":"Value error, client_id is required",)"
       R"("input":"   ","ctx":{"error":{}}}])"},
      {"bad list item", R"({"client_id":"x","symbols":["A",7,"B",null]})", "application/json",
       R"([{"type":"string_type","loc":["body","symbols",1],"msg":"Input should be a valid string","input":7},)"
       R"({"type":"string_type","loc":["body","symbols",3],"msg":"Input should be a valid string","input":null}])"},
      {"every failing field, in declaration order",
       R"({"env":"live","limit":"x","live":"perhaps","extra":[]})", "application/json",
       R"([{"type":"value_error","loc":["body","env"],"msg":"Value error, env must be 'production' or 'sandbox'",)"
       R"("input":"live","ctx":{"error":{}}},)"
       R"({"type":"missing","loc":["body","client_id"],"msg":"Field required",)"
       R"("input":{"env":"live","extra":[],"limit":"x","live":"perhaps"}},)"
       R"({"type":"int_parsing","loc":["body","limit"],)"
       R"("msg":"Input should be a valid integer, unable to parse string as an integer","input":"x"},)"
       R"({"type":"bool_parsing","loc":["body","live"],)"
       R"("msg":"Input should be a valid boolean, unable to interpret input","input":"perhaps"},)"
       R"({"type":"dict_type","loc":["body","extra"],"msg":"Input should be a valid dictionary","input":[]}])"},
  };
  for (const Case& c : cases) {
    const Response response = post_setup(c.body, c.content_type);
    EXPECT_EQ(response.status, 422) << c.name;
    EXPECT_EQ(response.body, std::string(R"({"detail":)") + c.detail + "}") << c.name;
  }

  const Response invalid = post_setup(R"({"client_id":)");
  EXPECT_EQ(invalid.status, 422);
  // Only the type is compared, which leaves the parser's wording free to change. A missing key
  // would read as null on this temporary and fail the comparison.
  EXPECT_EQ(json::parse(invalid.body)["detail"][0]["type"], "json_invalid");
}

TEST(BodyModel, OptionalBodyMayBeAbsent) {
  const BodyModel model({{.name = "account_number", .type = FieldType::String, .required = false,
                          .default_value = ""}});
  // No body at all gives nullopt, whereas the empty object on the next line counts as a body and
  // is filled with defaults.
  EXPECT_EQ(model.validate_optional(make_request("POST", "/api/sync")), std::nullopt);
  EXPECT_EQ(model.validate_optional(make_request("POST", "/api/sync", "{}")),
            json({{"account_number", ""}}));
  EXPECT_THROW((void)model.validate_optional(make_request("POST", "/api/sync", "[]")),
               ValidationError);
  // A literal null is a body that was sent, so it is refused like a list and not treated as
  // absent.
  EXPECT_THROW((void)model.validate_optional(make_request("POST", "/api/sync", "null")),
               ValidationError);
}

// A 422 echoes what it was given only up to a bounded length, and a list reports a bounded
// number of its failing items: a large body must not come back whole (nor many times over).
TEST(BodyModel, EchoesAreBounded) {
  // The order of the fields fixes the order of the issues: the missing name comes first, then the
  // failing ids.
  const BodyModel model({{.name = "name", .type = FieldType::String},
                         {.name = "ids", .type = FieldType::List, .items = FieldType::Int}});
  // "pad" is not a field of the model, but the item for the missing name echoes the whole body, so
  // its 100000 characters put the length limit to work.
  json body = {{"pad", std::string(100000, 'x')}, {"ids", json::array()}};
  for (int i = 0; i < 1000; ++i) body["ids"].push_back("not a number");
  try {
    (void)model.validate_value(body);
    // Reached only if nothing was thrown; without it, an accepted body would pass the test
    // unnoticed.
    ADD_FAILURE() << "the body was accepted";
  } catch (const ValidationError& error) {
    const auto detail = error.detail();
    ASSERT_EQ(detail.size(), 1 + kMaxItemIssues);  // the missing name, then 20 items
    const std::string echo = detail[0]["input"].get<std::string>();
    // The extra 3 bytes are the "..." put after the cut. The echo is a string holding the start of
    // the body's JSON text, and "ids" leads it because object keys are sorted, although "pad" was
    // set first.
    EXPECT_EQ(echo.size(), kMaxEchoedInputBytes + 3);
    EXPECT_TRUE(echo.starts_with(R"({"ids":["not a number")")) << echo;
    EXPECT_TRUE(echo.ends_with("...")) << echo;
    EXPECT_EQ(detail[1]["input"], "not a number") << "short inputs stay whole";
  }
}

// A number beyond the range of a double is invalid JSON for the client, not a server error.
TEST(BodyModel, NumbersOutOfRangeAreInvalidJson) {
  // A double ends near 1.8e308, so 1e400 overflows, at the top level as well as nested and
  // negative. The last text is an integer of 5000 digits, too large for the integer types and for
  // a double.
  for (const std::string& text : {std::string("1e400"), std::string(R"({"name": -1e400})"),
                                 R"({"name": )" + std::string(5000, '9') + "}"}) {
    try {
      (void)make_request("POST", "/api/x", text).json_body();
      // Cuts the text so that the 5000-digit case doesn't flood the test output.
      ADD_FAILURE() << text.substr(0, 40);
    } catch (const ValidationError& error) {
      const auto detail = error.detail();
      EXPECT_EQ(detail[0]["type"], "json_invalid");
      // The bound bites on the 5000-digit text: repeating that number would take the detail far
      // past 300 bytes.
      EXPECT_LT(detail.dump().size(), 300u) << "the number is not repeated back";
    }
  }
}

}  // namespace
}  // namespace tamsel::http
