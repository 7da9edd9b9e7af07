// The function-calling layer of the AI chat: the tool definitions sent to the model and the
// dispatcher that runs the tool the model asks for.
//
// Every tool is a deterministic read-only query over desk.db (through read-only connections)
// and live market data (Tradier, when connected), answering the exact numbers of the
// trader's positions so that the model never computes them itself. Tool inputs come from the
// model: every value reaches SQL as a bound parameter, never as text of the statement.
#pragma once

#include "sidecar/Team/zilo.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::orvell_tools {

// One tool in the model service's tool format; `input_schema` is a JSON Schema object (type
// "object" with "properties" and "required") as JSON text.
struct ToolDefinition {
  std::string name;
  std::string description;
  std::string input_schema;
};

// The eleven tools in the order they are sent to the model: get_position_details,
// compute_roll, current_quote, list_positions, simulate_underlying_move,
// suggest_roll_targets, suggest_close_price, historical_trades, list_signals,
// check_signal_changes, evaluate_assignment.
extern const std::vector<ToolDefinition> TOOLS;

// Runs the named tool on the model's input and returns its JSON record. Never raises: an
// unknown name, a missing required field ("missing required field: '<key>'"), an input that
// cannot be coerced ("invalid input: <reason>") and any failure inside the tool ("tool
// execution failed: <reason>") come back as {"error": <text>}, as do the tools' own refusals.
// `thresholds` are the chat's per-request exit-formula settings (defaults outside a chat).
// Safe to call from several threads at once.
nlohmann::ordered_json execute(std::string_view tool_name, const nlohmann::json& tool_input,
                               const zilo::Thresholds& thresholds = {});

// The roll candidates and the close price of one position, as the positions view serves
// them. The tools' refusals are {"error": ...} records; database failures raise.
nlohmann::ordered_json _suggest_roll_targets(std::int64_t position_id,
                                             const zilo::Thresholds& thresholds = {});
nlohmann::ordered_json _suggest_close_price(std::int64_t position_id,
                                            const zilo::Thresholds& thresholds = {});

// Signal labels of the chat, with their escalation order: HOLD < ROLL < CLOSE <
// ACCEPT ASSIGNMENT < LET EXPIRE.
// The signal of an exit-formula action label: a floor breach and a close are "CLOSE", a
// roll is "ROLL", an assignment "ACCEPT ASSIGNMENT", the holds (monitored or not) and no
// action at all "HOLD".
std::string signal_of_action(std::string_view action);

// Forgets the signals remembered by check_signal_changes (tests; the process starts empty).
void _reset_signal_snapshot();

}  // namespace tamsel::orvell_tools
