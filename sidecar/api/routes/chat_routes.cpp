// The assistant's chat: POST /api/chat streams one answer through the model and the chat
// tools; the thread history; the assistant preferences.
#include "common/clock.h"
#include "common/json_instances.h"
#include "common/text.h"
#include "sidecar/Team/ai_models.h"
#include "sidecar/Team/db.h"
#include "sidecar/Team/keychain.h"
#include "sidecar/Team/orvell_presets.h"
#include "sidecar/Team/orvell_tools.h"
#include "sidecar/api/assistant/chat_prompt.h"
#include "sidecar/api/assistant/chat_turn.h"
#include "sidecar/api/assistant/portfolio_context.h"
#include "sidecar/api/assistant/symbol_context.h"
#include "sidecar/api/rate_limiter.h"
#include "sidecar/api/request_helpers.h"
#include "sidecar/api/routes.h"
#include "sidecar/api/state.h"
#include "sidecar/http/body_model.h"
#include "sidecar/http/messages_client.h"
#include "sidecar/http/server.h"
#include "sidecar/http/sse.h"

#include <cmath>
#include <memory>

namespace tamsel::api {

using http::Request;
using http::Response;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

constexpr int kHistoryTurns = 40;

// ---- the request ------------------------------------------------------------------------------

std::optional<std::string> text_field(const json& body, const char* key) {
  // A missing key, a null and a value of another type all come back as no value, so callers treat
  // a wrongly typed field as absent instead of refusing the request.
  auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Reports the fault under body, zilo_settings and the key. It does not return, which is why
// integer_setting and number_setting can end on this call without a return value.
[[noreturn]] void bad_setting(const std::string& key, const json& value, const char* what) {
  throw http::ValidationError({http::value_error_issue(
      ordered_json::array({"body", "zilo_settings", key}), what, ordered_json(value))});
}

// A whole number, the text of one, or a number whose fraction is cut off.
int integer_setting(const std::string& key, const json& value) {
  // Each branch returns only when the value fits; anything else falls through to bad_setting at
  // the end. A whole number outside the 32-bit range is therefore refused, not clamped.
  if (value.is_number_integer()) {
    const auto v = value.get<long long>();
    if (v >= INT32_MIN && v <= INT32_MAX) return static_cast<int>(v);
  } else if (value.is_number_float()) {
    // The fraction is cut toward zero, so 45.9 gives 45 and -3.7 gives -3. The range is tested
    // before the cast because converting an out-of-range double to int is undefined.
    const double v = std::trunc(value.get<double>());
    if (std::isfinite(v) && v >= INT32_MIN && v <= INT32_MAX) return static_cast<int>(v);
  } else if (value.is_boolean()) {
    return value.get<bool>() ? 1 : 0;
  } else if (value.is_string()) {
    const std::string t = text::strip(value.get<std::string>());
    // The digits start at 1 when there is exactly one leading sign, otherwise at 0. "+45" is
    // scanned from the 4. "--5" and a lone "-" are scanned from 0, where the sign is not a digit,
    // so both are refused.
    std::size_t digits = t.find_first_not_of("+-") == 1 ? 1 : 0;
    // At most nine characters pass, sign included, so the largest value is 999999999 and stoi
    // cannot overflow. The text "45.0" is refused because of the point, although the JSON number
    // 45.0 is accepted.
    if (!t.empty() && digits < t.size() &&
        t.find_first_not_of("0123456789", digits) == std::string::npos && t.size() < 10) {
      return std::stoi(t);
    }
  }
  bad_setting(key, value, "expected a whole number");
}

double number_setting(const std::string& key, const json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_string()) {
    // Text that parses to infinity or NaN is refused here, since such a threshold would make later
    // comparisons meaningless.
    if (auto v = http::lax_float_from_text(value.get<std::string>()); v && std::isfinite(*v)) {
      return *v;
    }
  }
  bad_setting(key, value, "expected a number");
}

// Starts from the defaults of zilo::Thresholds and replaces just the settings the body gives.
// Absent or null zilo_settings means all defaults; any other non-object is a validation error.
zilo::Thresholds chat_thresholds(const json& body) {
  zilo::Thresholds t;
  auto it = body.find("zilo_settings");
  if (it == body.end() || it->is_null()) return t;
  if (!it->is_object()) {
    throw http::ValidationError({http::value_error_issue(
        ordered_json::array({"body", "zilo_settings"}), "expected an object", ordered_json(*it))});
  }
  const json& s = *it;
  // A null setting counts as not given and keeps its default, so the client can send every key and
  // leave some blank.
  auto given = [&](const char* key) { return s.contains(key) && !s.at(key).is_null(); };
  if (given("roll_dte")) t.roll_dte = integer_setting("roll_dte", s.at("roll_dte"));
  if (given("put_close_target")) {
    t.put_close_target = integer_setting("put_close_target", s.at("put_close_target"));
  }
  if (given("floor_breach_threshold")) {
    t.floor_breach_threshold =
        integer_setting("floor_breach_threshold", s.at("floor_breach_threshold"));
  }
  // This threshold alone goes through number_setting and keeps its fraction; the others are cut to
  // whole numbers.
  if (given("tes_close_threshold")) {
    t.tes_close_threshold = number_setting("tes_close_threshold", s.at("tes_close_threshold"));
  }
  if (given("cc_above_cb_close_target")) {
    t.cc_above_cb_close_target =
        integer_setting("cc_above_cb_close_target", s.at("cc_above_cb_close_target"));
  }
  if (given("cc_below_cb_close_target")) {
    t.cc_below_cb_close_target =
        integer_setting("cc_below_cb_close_target", s.at("cc_below_cb_close_target"));
  }
  return t;
}

// Both the chat prompt and the preferences routes read through here, so they agree on the defaults
// used for unset values.
AssistantPrefs read_prefs() {
  AssistantPrefs p;
  p.preset = text::strip(db::get_config("orvell_preset", ""));
  if (p.preset.empty()) p.preset = std::string(orvell_presets::DEFAULT_PRESET_ID);
  p.about_user = db::get_config("orvell_about_user", "");
  p.response_style = db::get_config("orvell_response_style", "");
  p.assistant_name = db::get_config("orvell_assistant_name", "");
  // Blankness is judged on a stripped copy, while a name that is not blank is returned as stored.
  if (text::strip(p.assistant_name).empty()) p.assistant_name = "Orvell";
  return p;
}

// The context symbol: an "intel:<SYMBOL>" thread binds its symbol, else the body's.
std::optional<std::string> context_symbol(const std::string& thread_id,
                                          const std::optional<std::string>& body_symbol) {
  // rfind with start position 0 can match only at the front, so this is a prefix test.
  if (thread_id.rfind("intel:", 0) == 0) {
    // The 6 is the length of "intel:". "intel: aapl " gives "AAPL", while a bare "intel:" leaves
    // nothing and falls through to the symbol in the body.
    std::string s = text::upper(text::strip(thread_id.substr(6)));
    if (!s.empty()) return s;
  }
  if (body_symbol) {
    std::string s = text::upper(text::strip(*body_symbol));
    if (!s.empty()) return s;
  }
  return std::nullopt;
}

// Steps before streaming: contexts, the user's message stored, the conversation read.
ChatTurn prepare_turn(const json& body, const std::string& message) {
  ChatTurn turn;
  turn.thread_id = text_field(body, "thread_id").value_or("default");
  // Parsed before the connection opens, so a bad setting throws while nothing has been stored in
  // the thread yet.
  turn.thresholds = chat_thresholds(body);
  const auto symbol = context_symbol(turn.thread_id, text_field(body, "symbol"));
  std::optional<std::string> fundamentals;
  if (auto f = text_field(body, "fundamentals")) {
    if (std::string t = text::strip(*f); !t.empty()) fundamentals = t;
  }

  std::string portfolio, symbol_db;
  {
    // The inner block limits the life of the connection: it closes at the brace, before the market
    // lookup below, and so is not held during a slow outside answer.
    sql::Db conn = db_write();
    portfolio = _build_portfolio_context(conn, turn.thresholds);
    if (symbol) {
      // A failed symbol lookup becomes a note in the prompt and the turn goes on. A failure of the
      // portfolio context above is not caught and ends the request before the message is stored.
      try {
        symbol_db = symbol_context_from_db(conn, *symbol);
      } catch (const std::exception& error) {
        symbol_db = std::string("(Symbol context unavailable: ") + error.what() + ")";
      }
    }
    // The insert must come before recent_conversation, which reads the thread back from the same
    // table; otherwise the model would not see the question just asked.
    conn.execute("INSERT INTO chat_messages (thread_id, role, content) VALUES (?, 'user', ?)",
                 {turn.thread_id, message});
    // Committed before any streaming, so the question stays in the history even if the model call
    // fails later.
    conn.commit();
    turn.messages = recent_conversation(conn, turn.thread_id, kHistoryTurns);
  }
  // Finnhub answers after the connection is closed.
  std::optional<std::string> symbol_text;
  if (symbol) {
    symbol_text = symbol_db;
    if (const std::string market = symbol_context_market(*symbol); !market.empty()) {
      *symbol_text += "\n" + market;
    }
  }
  // Fundamentals are passed on only together with a symbol; without one the text from the body is
  // dropped.
  const std::string dynamic = chat_dynamic_block(
      clock::today_local_iso(), portfolio, symbol_text, symbol ? fundamentals : std::nullopt);
  turn.system = chat_system_blocks(read_prefs(), dynamic);
  return turn;
}

Response chat(const Request& req) {
  // The checks run from limiter to key to body, and all of them, like prepare_turn, throw before
  // the event stream exists. The client then gets an HTTP error instead of a broken stream.
  _chat_rl().check();
  std::string key = _load_anthropic_key();
  if (key.empty()) throw http::HttpError(503, "ANTHROPIC_API_KEY not configured");
  const json body = object_body(req);
  const std::string message = text::strip(text_field(body, "message").value_or(""));
  if (message.empty()) throw http::HttpError(400, "message is required");

  // The stream callback outlives this function, so the turn is held by a shared pointer that the
  // callback captures by value. A reference to a local would dangle.
  auto turn = std::make_shared<ChatTurn>(prepare_turn(body, message));
  turn->api_key = std::move(key);
  return Response::event_stream([turn](http::EventSink& sink) { run_chat_turn(*turn, sink); });
}

// ---- history -------------------------------------------------------------------------------

Response chat_history(const Request& req) {
  // Without thread_id this reads "default", the same thread that prepare_turn stores under when
  // the body names none.
  const std::string thread = req.query("thread_id").value_or("default");
  const long long limit = req.query_int("limit").value_or(100);
  sql::Db conn = db();
  return Response::json_ordered(rows(conn,
                                     "SELECT id, thread_id, role, content, created_at "
                                     "FROM chat_messages WHERE thread_id = ? ORDER BY id LIMIT ?",
                                     {thread, limit}));
}

Response clear_chat_history(const Request& req) {
  const std::string thread = req.query("thread_id").value_or("default");
  sql::Db conn = db_write();
  conn.execute("DELETE FROM chat_messages WHERE thread_id = ?", {thread});
  conn.commit();
  // The answer echoes the thread name whether or not it had messages, so clearing an empty thread
  // also succeeds.
  return Response::json_ordered(ordered_json{{"cleared", thread}});
}

// ---- preferences ---------------------------------------------------------------------------

ordered_json prefs_record() {
  // Reads the stored values again, so the reply to a PUT shows what was saved with the defaults
  // filled in, not an echo of the request.
  const AssistantPrefs p = read_prefs();
  ordered_json presets = ordered_json::array();
  for (const auto& preset : orvell_presets::list_presets()) {
    presets.push_back(
        {{"id", preset.id}, {"label", preset.label}, {"description", preset.description}});
  }
  return {{"preset", p.preset},
          {"about_user", p.about_user},
          {"response_style", p.response_style},
          {"assistant_name", p.assistant_name},
          {"available_presets", presets}};
}

Response get_orvell_prefs(const Request&) { return Response::json_ordered(prefs_record()); }

const http::BodyModel& prefs_body() {
  // Built once on first use and shared by later requests; C++ makes the initialisation of a local
  // static thread-safe.
  static const http::BodyModel model({
      {.name = "preset", .type = http::FieldType::String, .required = false, .nullable = true},
      {.name = "about_user", .type = http::FieldType::String, .required = false,
       .nullable = true},
      {.name = "response_style", .type = http::FieldType::String, .required = false,
       .nullable = true},
      {.name = "assistant_name", .type = http::FieldType::String, .required = false,
       .nullable = true},
  });
  return model;
}

// Characters, not bytes: the limits are what the user typed.
std::size_t char_count(const std::string& text) {
  std::size_t n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx, and the mask leaves 0x80 for them, so only
  // the first byte of each character counts. "naïve" is six bytes but counts as 5.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

Response set_orvell_prefs(const Request& req) {
  const json body = prefs_body().validate_optional(req).value_or(json::object());
  // Absent and null both leave the stored preference alone. An empty string is a value, so it
  // clears about_user or response_style.
  auto given = [&](const char* key) -> std::optional<std::string> {
    auto it = body.find(key);
    if (it == body.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  if (auto preset = given("preset")) {
    if (!orvell_presets::is_preset(*preset)) {
      throw http::HttpError(400, "Unknown preset: " + *preset);
    }
    db::set_config("orvell_preset", *preset);
  }
  if (auto about = given("about_user")) {
    if (char_count(*about) > 4000) throw http::HttpError(400, "about_user exceeds 4000 chars");
    db::set_config("orvell_about_user", *about);
  }
  if (auto style = given("response_style")) {
    if (char_count(*style) > 4000) {
      throw http::HttpError(400, "response_style exceeds 4000 chars");
    }
    db::set_config("orvell_response_style", *style);
  }
  if (auto name = given("assistant_name")) {
    // Trimmed before the length test, so surrounding spaces do not count toward the 40, and a
    // blank name is stored as the default one.
    std::string trimmed = text::strip(*name);
    if (trimmed.empty()) trimmed = "Orvell";
    if (char_count(trimmed) > 40) throw http::HttpError(400, "assistant_name exceeds 40 chars");
    db::set_config("orvell_assistant_name", trimmed);
  }
  return Response::json_ordered(prefs_record());
}

}  // namespace

void register_chat_routes(http::Server& server) {
  server.add("POST", "/api/chat", chat);
  server.add("GET", "/api/chat/history", chat_history);
  server.add("DELETE", "/api/chat/history", clear_chat_history);
  server.add("GET", "/api/orvell/prefs", get_orvell_prefs);
  server.add("PUT", "/api/orvell/prefs", set_orvell_prefs);
}

}  // namespace tamsel::api
