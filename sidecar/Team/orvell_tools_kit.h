// What the chat's tools share: the row type of the tool table and the pieces of their schemas,
// the error records and input coercion of the dispatcher, the read-only desk with its
// open-position query, the position record that most tools answer with, and the quote of an
// underlying.
//
// Internal to the tools (orvell_tools*.cpp) and their tests; callers outside use
// orvell_tools.h.
#pragma once

#include "common/json_instances.h"
#include "common/sqlite.h"
#include "sidecar/Team/orvell_tools.h"
#include "sidecar/Team/zilo.h"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tamsel::orvell_tools {

struct ToolRow;

// What one execute() call shares between its queries: the chat's thresholds, the put-screen
// score (read once) and the sectors resolved so far.
struct Ctx {
  explicit Ctx(const zilo::Thresholds& t) : thresholds(t) {}

  zilo::Thresholds thresholds;
  std::optional<std::optional<double>> brask;
  std::map<std::string, std::optional<std::string>> sectors;

  std::optional<double> brask_score();
  // The profile's sector unless it is unknown, else the sector map's, else none.
  std::optional<std::string> sector(const ToolRow& t);
};

// ---- The tool table --------------------------------------------------------------------------

// Runs one tool on the model's input (an object). Returns the tool's record, its refusals as
// error records; raises InputError, MissingField or any failure, which execute() turns into
// error records.
using Handler = nlohmann::ordered_json (*)(Ctx& ctx, const nlohmann::json& input);

// One row of the tool table: the name the dispatcher answers to, the definition sent to the
// model (whose name is the row's), and the handler.
struct Registration {
  std::string_view name;
  ToolDefinition (*schema)();
  Handler handler;
};

// Every tool once, in the order they are sent to the model.
std::span<const Registration> tool_table();

// ---- Schemas ---------------------------------------------------------------------------------

// A tool's input schema: a JSON object with these properties and required keys (JSON text).
std::string schema(const std::string& properties, const std::string& required);

// The position_id property, as the tools that take a position name it.
inline constexpr const char* kPositionIdProperty =
    R"("position_id":{"type":"integer","description":"The position's id - the id=N shown on each position line of the portfolio context"})";

// The schema of a tool whose one input is the required position_id.
std::string position_id_schema();

// ---- Errors and numbers ----------------------------------------------------------------------

// An input the dispatcher cannot coerce; becomes "invalid input: <reason>".
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A required input the model left out; becomes "missing required field: '<key>'".
class MissingField : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// {"error": text}, the form of every refusal.
nlohmann::ordered_json error(const std::string& text);
bool is_error(const nlohmann::ordered_json& record);

// Rounded half to even, as every number of the answers.
double r(double value, int digits);

template <typename T>
nlohmann::ordered_json opt(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json opt_round(const std::optional<double>& value, int digits);
nlohmann::ordered_json value_json(const sql::Value& v);

// A finite number of a market-data answer (Tradier sends numbers, or null when it has none).
std::optional<double> num(const nlohmann::json& object, const char* key);
// A number of a record built here.
std::optional<double> num(const nlohmann::ordered_json& object, const char* key);
std::optional<std::string> text_of(const nlohmann::ordered_json& object, const char* key);

// A calendar day written exactly as YYYY-MM-DD.
bool is_iso_date(const std::string& text);

// ---- Read-only desk and its open positions ---------------------------------------------------

sql::Db read_desk();

// One open position with its latest Greeks, account, wheel cycle and sector.
struct ToolRow {
  zilo::PositionInput pos;
  sql::Value quantity;  // as stored
  std::optional<std::string> account, notes, map_sector;
  std::optional<double> delta, theta, gamma, iv, current_mid;
  std::optional<int> dte;  // of the latest Greeks row
};

// The open positions that `filters` (SQL appended after the open-status condition, with its
// values bound from `params`) selects, in its order.
std::vector<ToolRow> query_positions(const std::string& filters, const sql::Params& params);

bool row_is_option(const ToolRow& t);
bool row_is_short(const ToolRow& t);
double abs_quantity(const ToolRow& t);
double strike_of(const ToolRow& t);
std::optional<std::string> upper_type(const ToolRow& t);
// The underlying's ticker, else the symbol's first word.
std::string underlying_of(const ToolRow& t);

// The filters of list_positions; each given one narrows, the limit is clamped to 1..200.
struct ListFilters {
  std::optional<std::string> symbol = std::nullopt, account = std::nullopt,
                             direction = std::nullopt, option_type = std::nullopt,
                             instrument = std::nullopt;
  int limit = 50;
};

// The open positions matching `f`, by underlying, expiration, strike and id.
std::vector<ToolRow> filtered_positions(const ListFilters& f);

// The tools record of a position: its fields, and the option numbers (notional, breakeven,
// max loss, P&L, capture and, for a short option, the exit analysis) or the share numbers.
nlohmann::ordered_json tool_position(Ctx& ctx, const ToolRow& t);

struct Loaded {
  ToolRow row;
  nlohmann::ordered_json record;
};

// The open position as a tools record, or the error record of a missing one.
std::variant<Loaded, nlohmann::ordered_json> load(Ctx& ctx, std::int64_t id);

// The quote of an underlying: live from Tradier when connected, else the last sync's
// snapshot, else the error record "no quote available for <symbol>".
nlohmann::ordered_json current_quote(const std::string& symbol);

// ---- Input coercion --------------------------------------------------------------------------

// The model's values are coerced as it tends to send them: numbers as text, flags as words.
// A value that cannot be read raises InputError naming the key; an absent required key raises
// MissingField.
bool given(const nlohmann::json& input, const char* key);
const nlohmann::json& required(const nlohmann::json& input, const char* key);
std::int64_t to_int(const nlohmann::json& v, const char* key);
double to_number(const nlohmann::json& v, const char* key);
std::string to_text(const nlohmann::json& v);
// An optional flag: absent and null are false.
bool to_bool(const nlohmann::json& input, const char* key);
std::optional<double> optional_number(const nlohmann::json& input, const char* key);
// An optional text filter: none when absent, null or empty.
std::optional<std::string> optional_text(const nlohmann::json& input, const char* key);
// The "limit" input; absent, null and 0 give `fallback`.
int limit_of(const nlohmann::json& input, int fallback);
std::int64_t position_id(const nlohmann::json& input);
// The required "symbol", upper-cased.
std::string upper_symbol(const nlohmann::json& input);

}  // namespace tamsel::orvell_tools
