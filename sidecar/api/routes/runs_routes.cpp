// Run control of the batch children: start, stop and the run log of the put screen, the desk
// brief, the covered-call radar and the long-call screen.
#include "common/json_instances.h"
#include "common/pyfmt.h"
#include "common/text.h"
#include "sidecar/Team/brask.h"
#include "sidecar/Team/zilo_radar.h"
#include "sidecar/api/rate_limiter.h"
#include "sidecar/api/request_helpers.h"
#include "sidecar/api/routes.h"
#include "sidecar/api/runs/run_slot.h"
#include "sidecar/desk.h"
#include "sidecar/http/body_model.h"
#include "sidecar/http/server.h"

#include <algorithm>
#include <set>

namespace tamsel::api {

namespace {

using http::Request;
using http::Response;
using nlohmann::json;

// A slot that refuses to start is reported as a status in a normal answer, not as an error, so a
// second click on a running screen is harmless to the page.
Response started(bool ok) {
  return Response::json_ordered({{"status", ok ? "started" : "already_running"}});
}

// ---- put screen --------------------------------------------------------------------------

// A mode's overrides: an object whose values are numbers (numeric text and bools read as
// numbers, like every numeric field); anything else answers 422 here rather than in the child.
json checked_overrides(const json& value, const char* field) {
  if (!value.is_object()) throw http::HttpError(400, std::string(field) + " must be an object");
  json out = json::object();
  std::vector<http::ValidationIssue> issues;
  for (const auto& [key, v] : value.items()) {
    // Coercion works on a copy, so a rejected entry can still be reported with the value as it was
    // sent.
    json number = v;
    if (auto failure = http::coerce(http::FieldType::Float, number)) {
      issues.push_back({failure->type, nlohmann::ordered_json{"body", field, key}, failure->msg,
                        nlohmann::ordered_json(v), nullptr});
      // The loop goes on after a bad entry, so one answer lists every failing key, each located as
      // body, field, key. Nothing is returned unless the whole object passes.
      continue;
    }
    out[key] = number;
  }
  if (!issues.empty()) throw http::ValidationError(std::move(issues));
  return out;
}

// Turns the request body into the child's command line. A missing or null field adds no option,
// which leaves the choice to the child.
std::vector<std::string> brask_options(const json& body) {
  std::vector<std::string> args;
  if (body.contains("mode") && !body["mode"].is_null()) {
    const json& mode = body["mode"];
    // A value that is not a string compares unequal to both names and is refused here, so the
    // get<std::string>() below cannot meet another type.
    if (mode != "Core" && mode != "Edge") {
      throw http::HttpError(400, "mode must be 'Core' or 'Edge'");
    }
    args.insert(args.end(), {"--filter-mode", mode.get<std::string>()});
  }
  nlohmann::ordered_json overrides = nlohmann::ordered_json::object();
  for (const auto& [field, mode] : {std::pair{"core_overrides", "Core"}, {"edge_overrides", "Edge"}}) {
    if (body.contains(field) && !body[field].is_null()) {
      // Both override objects travel in one option, keyed by mode, for example
      // {"Core":{"x":0.25}}. A field sent as {} still creates its key, so the option is passed
      // with an empty object for that mode.
      overrides[mode] = checked_overrides(body[field], field);
    }
  }
  if (!overrides.empty()) args.insert(args.end(), {"--overrides-json", overrides.dump()});
  return args;
}

Response brask_run(const Request& req) {
  // The limiter is asked before the body is read, so requests with a malformed body pass through
  // it as well.
  _brask_rl().check();
  json body = object_body(req);
  // The options are built inside the callback, so a mode or override error surfaces from within
  // start().
  return started(brask_slot().start([&] { return brask_options(body); }));
}

// ---- desk brief --------------------------------------------------------------------------

const std::vector<std::string>& brief_sections() {
  static const std::vector<std::string> sections = {"all_positions", "brask_status",
                                                    "pnl_by_underlying", "sector_distribution",
                                                    "signal_summary"};
  return sections;
}

// Joins the items into a bracketed, comma-separated list for error texts; no items give "[]".
std::string quoted_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    out += (i ? ", " : "") + pyfmt::repr_string(items[i]);
  }
  return out + "]";
}

// Validates the account and also rewrites it in upper case, so later readers of the body get the
// normalised form: "ab12" becomes "AB12". "ab1" is too short and "ab-12" has a character outside
// the set. The error quotes the text as sent, not the upper-case copy.
std::optional<std::string> check_account(json& value) {
  std::string upper = text::upper(value.get<std::string>());
  // 4 to 12 of A-Z and 0-9. Checked by hand: <regex> costs this unit seconds of compiling.
  const bool valid = upper.size() >= 4 && upper.size() <= 12 &&
                     std::all_of(upper.begin(), upper.end(), [](char c) {
                       return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
                     });
  if (!valid) {
    return "Invalid account number: " + pyfmt::repr_string(value.get<std::string>());
  }
  value = upper;
  return std::nullopt;
}

// Gathers every unknown name before answering, so the caller sees all of them together with the
// allowed ones. An empty list passes, and the value is left as it is.
std::optional<std::string> check_sections(json& value) {
  std::vector<std::string> unknown;
  for (const auto& s : value) {
    const auto& all = brief_sections();
    if (std::find(all.begin(), all.end(), s.get<std::string>()) == all.end()) {
      unknown.push_back(s.get<std::string>());
    }
  }
  if (unknown.empty()) return std::nullopt;
  return "Unknown section(s): " + quoted_list(unknown) + ". Allowed: " +
         quoted_list(brief_sections());
}

// Builds an inclusive range check. The limits are also passed as text so that the message shows
// "5.0" exactly as written. The returned function outlives this call: it holds its own copy of the
// name but only pointers to the limit texts, which must therefore be string literals or live as
// long.
http::FieldCheck range(const std::string& name, double lo, double hi, const char* lo_text,
                       const char* hi_text) {
  return [=](json& v) -> std::optional<std::string> {
    const double x = v.get<double>();
    // Written as a test for being inside the range, so a NaN, which fails both comparisons, is
    // rejected.
    if (x >= lo && x <= hi) return std::nullopt;
    return name + " must be between " + lo_text + " and " + hi_text;
  };
}

// Every field of the brief is declared through this helper, so each may be left out or sent as
// null. `items` matters for list fields, where it gives the element type.
http::Field optional_field(std::string name, http::FieldType type, http::FieldCheck check = {},
                           http::FieldType items = http::FieldType::Any) {
  return {.name = std::move(name), .type = type, .required = false, .nullable = true,
          .items = items, .check = std::move(check)};
}

// The model is built once, on first use, and shared by later requests. A field added here also
// needs a line in brief_run_of to reach the child.
const http::BodyModel& brief_model() {
  using http::FieldType;
  static const http::BodyModel model({
      optional_field("account", FieldType::String, check_account),
      optional_field("accounts", FieldType::List, {}, FieldType::String),
      optional_field("sections", FieldType::List, check_sections, FieldType::String),
      optional_field("roll_dte", FieldType::Int, range("roll_dte", 1, 60, "1", "60")),
      optional_field("put_close_target", FieldType::Int,
                     range("put_close_target", 1, 100, "1", "100")),
      optional_field("floor_breach_threshold", FieldType::Int,
                     range("floor_breach_threshold", 1, 100, "1", "100")),
      optional_field("tes_close_threshold", FieldType::Float,
                     range("tes_close_threshold", 0.1, 5.0, "0.1", "5.0")),
      optional_field("cc_above_cb_close_target", FieldType::Int,
                     range("cc_above_cb_close_target", 1, 100, "1", "100")),
      optional_field("cc_below_cb_close_target", FieldType::Int,
                     range("cc_below_cb_close_target", 1, 100, "1", "100")),
      optional_field("roll_captured_ceiling", FieldType::Int),
  });
  return model;
}

// Keeps "not given" apart from a real value: null becomes an empty optional instead of a zero or
// an empty string.
template <typename T>
std::optional<T> optional_of(const json& v) {
  if (v.is_null()) return std::nullopt;
  return v.get<T>();
}

// The validated body as the desk program's options; the program defines its command line.
desk::BriefRun brief_run_of(const json& body) {
  // The keys are read from a const object, where looking up an absent key is not allowed. The body
  // must therefore come from brief_model(), with unset fields present as null.
  return {.accounts = optional_of<std::vector<std::string>>(body["accounts"]),
          .account = optional_of<std::string>(body["account"]),
          .sections = optional_of<std::vector<std::string>>(body["sections"]),
          .roll_dte = optional_of<int>(body["roll_dte"]),
          .put_close_target = optional_of<int>(body["put_close_target"]),
          .floor_breach_threshold = optional_of<int>(body["floor_breach_threshold"]),
          .tes_close_threshold = optional_of<double>(body["tes_close_threshold"]),
          .cc_above_cb_close_target = optional_of<int>(body["cc_above_cb_close_target"]),
          .cc_below_cb_close_target = optional_of<int>(body["cc_below_cb_close_target"]),
          .roll_captured_ceiling = optional_of<double>(body["roll_captured_ceiling"])};
}

Response brief_run(const Request& req) {
  json body = brief_model().validate_optional(req).value_or(json());
  // A request without a body is treated like an empty object. Validating {} yields a body with the
  // model's keys in place, which brief_run_of needs.
  if (body.is_null()) body = brief_model().validate_value(json::object());
  // Unlike the other run handlers, this one validates first and asks the limiter afterwards, so an
  // invalid body is answered before the limiter is reached.
  _brief_rl().check();
  auto args = desk::brief_child_args(brief_run_of(body));
  return started(brief_slot().start([&] { return args; }));
}

// ---- the two Zilo screens ----------------------------------------------------------------

void add_overrides(const json& body, std::vector<std::string>& args) {
  // Overrides that are absent, empty or not an object add no option at all. Unlike the put
  // screen's, the values are passed on without being checked as numbers.
  if (body.contains("overrides") && body["overrides"].is_object() && !body["overrides"].empty()) {
    args.insert(args.end(), {"--overrides-json", body["overrides"].dump()});
  }
}

Response zilo_radar_run(const Request& req) {
  _zilo_rl().check();
  json body = object_body(req);
  return started(zilo_slot().start([&] {
    // The default applies only when the key is absent. An explicit null is kept, matches neither
    // name and is answered with 400.
    json mode = body.contains("mode") ? body["mode"] : json("owned");
    if (mode != "owned" && mode != "buy_write") {
      throw http::HttpError(400, "mode must be 'owned' or 'buy_write'");
    }
    std::vector<std::string> args = {"--cc-mode", mode.get<std::string>()};
    add_overrides(body, args);
    return args;
  }));
}

Response zilo_long_call_run(const Request& req) {
  _zilo_lc_rl().check();
  json body = object_body(req);
  std::vector<std::string> args;
  add_overrides(body, args);
  return started(zilo_lc_slot().start([&] { return args; }));
}

// Stopping a slot that is not running is a normal answer, so the request can be repeated.
Response stopped(RunSlot& slot) {
  return Response::json_ordered({{"status", slot.stop() ? "stopped" : "not_running"}});
}

// Takes the function that gives the slot, not the slot itself, so the slot is looked up on each
// request and not while the routes are being registered.
http::Handler log_of(RunSlot& (*slot)()) {
  return [slot](const Request&) { return Response::json_ordered(slot().snapshot()); };
}

// The put screen's log also tells the filter values its results were chosen by.
Response brask_log(const Request&) {
  nlohmann::ordered_json log = brask_slot().snapshot();
  // Added to this answer's own copy of the snapshot; the slot's state is not touched.
  log["params"] = brask::run_filters();
  return Response::json_ordered(log);
}

// The covered-call radar's log also tells the spread limit a run applies when the page sends
// none, so the page's editor starts from the screen's own value.
Response zilo_radar_log(const Request&) {
  nlohmann::ordered_json log = zilo_slot().snapshot();
  // Keyed by the same mode names that the radar's run route accepts, so the page can look up the
  // limit by the mode it is about to send.
  log["defaults"] = {{"owned", {{"spread_max", zilo_radar::OWNED_SPREAD_MAX}}},
                     {"buy_write", {{"spread_max", zilo_radar::BUY_WRITE_SPREAD_MAX}}}};
  return Response::json_ordered(log);
}

}  // namespace

void register_brask_run_routes(http::Server& server) {
  server.add("POST", "/api/brask/run", brask_run);
  server.add("POST", "/api/brask/run/stop", [](const Request&) { return stopped(brask_slot()); });
  server.add("GET", "/api/brask/run/log", brask_log);
}

void register_brief_run_routes(http::Server& server) {
  server.add("POST", "/api/brief/run", brief_run);
  // brief_slot is passed uncalled, as log_of expects a function.
  server.add("GET", "/api/brief/run/log", log_of(brief_slot));
}

void register_zilo_run_routes(http::Server& server) {
  server.add("POST", "/api/zilo/radar/run", zilo_radar_run);
  server.add("GET", "/api/zilo/radar/run/log", zilo_radar_log);
  server.add("POST", "/api/zilo/long-call/run", zilo_long_call_run);
  server.add("POST", "/api/zilo/long-call/run/stop",
             [](const Request&) { return stopped(zilo_lc_slot()); });
  server.add("GET", "/api/zilo/long-call/run/log", log_of(zilo_lc_slot));
}

}  // namespace tamsel::api
