// The tool table and the dispatcher. Each tool lives in its own file (orvell_tools_<name>.cpp)
// with its definition and handler; a new tool is one new file and one row below.
#include "sidecar/Team/orvell_tools.h"

#include "sidecar/Team/orvell_tools_kit.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

namespace tamsel::orvell_tools {

using nlohmann::json;
using nlohmann::ordered_json;

// These functions are defined in the tools' own files, so the declarations must stay outside the
// unnamed namespace below: inside it they would name different, file-local functions. A name or
// parameter type that differs from the definition shows up only when linking.
ToolDefinition get_position_details_schema();
ordered_json run_get_position_details(Ctx& ctx, const json& in);
ToolDefinition compute_roll_schema();
ordered_json run_compute_roll(Ctx& ctx, const json& in);
ToolDefinition current_quote_schema();
ordered_json run_current_quote(Ctx& ctx, const json& in);
ToolDefinition list_positions_schema();
ordered_json run_list_positions(Ctx& ctx, const json& in);
ToolDefinition simulate_underlying_move_schema();
ordered_json run_simulate_underlying_move(Ctx& ctx, const json& in);
ToolDefinition suggest_roll_targets_schema();
ordered_json run_suggest_roll_targets(Ctx& ctx, const json& in);
ToolDefinition suggest_close_price_schema();
ordered_json run_suggest_close_price(Ctx& ctx, const json& in);
ToolDefinition historical_trades_schema();
ordered_json run_historical_trades(Ctx& ctx, const json& in);
ToolDefinition list_signals_schema();
ordered_json run_list_signals(Ctx& ctx, const json& in);
ToolDefinition check_signal_changes_schema();
ordered_json run_check_signal_changes(Ctx& ctx, const json& in);
ToolDefinition evaluate_assignment_schema();
ordered_json run_evaluate_assignment(Ctx& ctx, const json& in);

namespace {

// In the order the tools are sent to the model.
const Registration kToolTable[] = {
    {"get_position_details", get_position_details_schema, run_get_position_details},
    {"compute_roll", compute_roll_schema, run_compute_roll},
    {"current_quote", current_quote_schema, run_current_quote},
    {"list_positions", list_positions_schema, run_list_positions},
    {"simulate_underlying_move", simulate_underlying_move_schema, run_simulate_underlying_move},
    {"suggest_roll_targets", suggest_roll_targets_schema, run_suggest_roll_targets},
    {"suggest_close_price", suggest_close_price_schema, run_suggest_close_price},
    {"historical_trades", historical_trades_schema, run_historical_trades},
    {"list_signals", list_signals_schema, run_list_signals},
    {"check_signal_changes", check_signal_changes_schema, run_check_signal_changes},
    {"evaluate_assignment", evaluate_assignment_schema, run_evaluate_assignment},
};

// Calls each row's schema function in table order, so the definitions sent to the model and the
// handlers that execute looks up come from the same rows.
std::vector<ToolDefinition> tool_definitions() {
  std::vector<ToolDefinition> out;
  for (const auto& row : kToolTable) out.push_back(row.schema());
  return out;
}

}  // namespace

// A view of the static array: nothing is copied, and it stays valid for the whole run.
std::span<const Registration> tool_table() { return kToolTable; }

// Built during static initialisation, after kToolTable because that stands above it. The schema
// functions therefore must not rely on globals of other files that are themselves initialised at
// run time.
const std::vector<ToolDefinition> TOOLS = tool_definitions();

ordered_json execute(std::string_view tool_name, const json& tool_input,
                     const zilo::Thresholds& thresholds) {
  // Lookup, input check, context and handler all run inside the try, so a throw from any of them
  // becomes an error record.
  try {
    auto tool = std::find_if(std::begin(kToolTable), std::end(kToolTable),
                             [&](const Registration& row) { return row.name == tool_name; });
    if (tool == std::end(kToolTable)) return error(fmt::format("unknown tool: {}", tool_name));
    if (!tool_input.is_object() && !tool_input.is_null()) {
      // Arrays, strings and numbers stop here, before a handler sees them; the first catch turns
      // this into "invalid input: tool input must be an object".
      throw InputError("tool input must be an object");
    }
    // A null input counts as {}, so a tool without required fields runs on its defaults. The const
    // reference keeps the temporary alive until the handler has returned.
    const json& input = tool_input.is_null() ? json::object() : tool_input;
    // A new context for every call, so concurrent calls do not share one.
    Ctx ctx(thresholds);
    return tool->handler(ctx, input);
  } catch (const InputError& e) {
    // Catch clauses are tried in order: the two specific ones have to stay ahead of
    // std::exception, or their wording could be lost to the general message.
    return error(std::string("invalid input: ") + e.what());
  } catch (const MissingField& e) {
    return error(fmt::format("missing required field: '{}'", e.what()));
  } catch (const std::exception& e) {
    return error(std::string("tool execution failed: ") + e.what());
  } catch (...) {
    // Catches thrown values that do not derive from std::exception, which would otherwise escape
    // to the caller.
    return error("tool execution failed: unknown error");
  }
}

}  // namespace tamsel::orvell_tools
