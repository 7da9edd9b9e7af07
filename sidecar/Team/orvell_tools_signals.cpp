// list_signals and check_signal_changes: the exit signal of every open short option now, and
// how the signals moved since the previous look. Registered in the tool table of
// orvell_tools.cpp.
#include "sidecar/Team/orvell_tools_kit.h"

#include <fmt/format.h>

#include <map>
#include <mutex>
#include <set>

namespace tamsel::orvell_tools {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// The exit formula's labels onto the chat's five signals.
const std::pair<const char*, const char*> kSignalOfAction[] = {
    {zilo::FLOOR_BREACH, "CLOSE"}, {zilo::CLOSE, "CLOSE"},
    {zilo::EVALUATE_ROLL, "ROLL"}, {zilo::ACCEPT_ASSIGNMENT, "ACCEPT ASSIGNMENT"},
    {zilo::HOLD_MONITOR, "HOLD"},  {zilo::HOLD, "HOLD"},
};

// Ranks a signal by its place in the list, so "HOLD" is 0, "CLOSE" is 2 and "LET EXPIRE" is 4.
// Reordering the list changes which moves check_signal_changes reports as escalations. A text
// outside the list gives -1, below every known signal.
int escalation_rank(const std::string& signal) {
  static const char* const order[] = {"HOLD", "ROLL", "CLOSE", "ACCEPT ASSIGNMENT", "LET EXPIRE"};
  for (int i = 0; i < 5; ++i) {
    if (signal == order[i]) return i;
  }
  return -1;
}

// Reads the open short options through filtered_positions, turns each one's action into a signal
// with signal_of_action and tallies as it goes. check_signal_changes calls it without filters and
// relies on the position_id and signal keys of its rows.
ordered_json list_signals(Ctx& ctx, const std::optional<std::string>& symbol,
                          const std::optional<std::string>& label) {
  ListFilters f{.symbol = symbol, .direction = "Short", .instrument = "option", .limit = 200};
  ordered_json signals = ordered_json::array();
  ordered_json counts = ordered_json::object();
  for (const auto& t : filtered_positions(f)) {
    auto rec = tool_position(ctx, t);
    // A record without an action becomes the empty text, which matches no label and so counts as
    // "HOLD".
    std::string signal = signal_of_action(text_of(rec, "action").value_or(""));
    // The label is tested after the positions are fetched, so the limit of 200 applies before it.
    // The counts and the list then hold only the matching signal.
    if (label && signal != *label) continue;
    // The default of 0 starts the tally for a signal met for the first time.
    counts[signal] = counts.value(signal, 0) + 1;
    signals.push_back({{"position_id", rec["id"]},
                       {"symbol", rec["symbol"]},
                       {"underlying", rec["underlying"]},
                       {"option_type", rec["option_type"]},
                       {"strike", rec["strike"]},
                       {"expiration", rec["expiration"]},
                       {"dte", rec["dte"]},
                       {"signal", signal},
                       {"pct_captured", rec.value("pct_captured", ordered_json())},
                       {"tes", rec.value("tes", ordered_json())},
                       {"floor_breach", rec.value("floor_breach", false)}});
  }
  return {{"signal_counts", counts}, {"count", signals.size()}, {"signals", signals}};
}

// The last signal seen per position, shared by every chat; chats run on parallel server
// threads, so each check reads and moves it under the lock as one step.
std::mutex g_snapshot_mutex;
std::map<std::int64_t, std::string> g_signal_snapshot;

// Compares a fresh list with the stored snapshot and replaces the snapshot in the same pass. Each
// call therefore uses up the changes it reports: a second call straight after it finds none unless
// a signal moved again.
ordered_json check_signal_changes(Ctx& ctx, bool include_unchanged) {
  // Fetched before the lock is taken, so the mutex covers only the comparison and not the reading
  // of positions.
  auto current = list_signals(ctx, std::nullopt, std::nullopt)["signals"];
  ordered_json changes = ordered_json::array();
  ordered_json escalations = ordered_json::array();
  ordered_json unchanged = ordered_json::array();
  bool first_call = false;
  {
    std::lock_guard lock(g_snapshot_mutex);
    // Must be read before the loop starts filling the map. It is also true after a reset, or after
    // a check that found no open short options, and the next check then stores a baseline again.
    first_call = g_signal_snapshot.empty();
    std::set<std::int64_t> seen;
    for (const auto& row : current) {
      auto id = row["position_id"].get<std::int64_t>();
      std::string now = row["signal"].get<std::string>();
      seen.insert(id);
      auto old = g_signal_snapshot.find(id);
      // The old signal is copied out here because the assignment below overwrites the very entry
      // that the iterator points to.
      std::optional<std::string> before;
      if (old != g_signal_snapshot.end()) before = old->second;
      g_signal_snapshot[id] = now;
      // A position not seen before is stored but reported neither as changed nor as unchanged,
      // since it has nothing to be compared with.
      if (first_call || !before) continue;
      if (*before != now) {
        // A move from "HOLD" (0) to "CLOSE" (2) is an escalation; from "CLOSE" back to "ROLL" (1)
        // is a change only.
        bool escalated = escalation_rank(now) > escalation_rank(*before);
        ordered_json change = {{"position_id", id},
                               {"symbol", row["symbol"]},
                               {"underlying", row["underlying"]},
                               {"strike", row["strike"]},
                               {"expiration", row["expiration"]},
                               {"dte", row["dte"]},
                               {"old_signal", *before},
                               {"new_signal", now},
                               {"escalated", escalated},
                               {"pct_captured", row["pct_captured"]}};
        // An escalation appears in both lists. The copy has to be made before the next line moves
        // the record away.
        if (escalated) escalations.push_back(change);
        changes.push_back(std::move(change));
      } else if (include_unchanged) {
        unchanged.push_back({{"position_id", id}, {"symbol", row["symbol"]}, {"signal", now}});
      }
    }
    // Drops positions that are missing from the current list, so the map does not grow with closed
    // ones. An id that comes back later is treated as new.
    std::erase_if(g_signal_snapshot, [&](const auto& entry) { return !seen.count(entry.first); });
  }
  ordered_json out = {{"changes_count", changes.size()},
                      {"escalations_count", escalations.size()},
                      {"changes", changes},
                      {"escalations", escalations}};
  if (first_call) {
    out["note"] = fmt::format(
        "No prior snapshot existed. Signals for {} position(s) saved as baseline. Call again to "
        "detect changes.",
        current.size());
  }
  if (include_unchanged) out["unchanged"] = unchanged;
  return out;
}

}  // namespace

std::string signal_of_action(std::string_view action) {
  // The match is exact, including case, and a label outside the table falls through to "HOLD".
  for (const auto& [label, signal] : kSignalOfAction) {
    if (action == label) return signal;
  }
  return "HOLD";
}

// Empties the snapshot under the same lock as the checks, so the next check_signal_changes from
// any chat stores a baseline.
void _reset_signal_snapshot() {
  std::lock_guard lock(g_snapshot_mutex);
  g_signal_snapshot.clear();
}

ToolDefinition list_signals_schema() {
  return {
      "list_signals",
      "The current exit signal of every open short option, with percent captured, TES and the "
      "floor-breach flag.",
      schema(
          R"({"symbol":{"type":"string","description":"Underlying ticker"},)"
          R"("label":{"type":"string","enum":["HOLD","ROLL","CLOSE","ACCEPT ASSIGNMENT","LET EXPIRE"]}})",
          "[]")};
}

ordered_json run_list_signals(Ctx& ctx, const json& in) {
  return list_signals(ctx, optional_text(in, "symbol"), optional_text(in, "label"));
}

ToolDefinition check_signal_changes_schema() {
  return {
      "check_signal_changes",
      "Exit-signal changes since the previous call, escalations flagged. Call it at the start of "
      "a conversation; the first call only stores a baseline.",
      schema(
          R"({"include_unchanged":{"type":"boolean","description":"Also list positions whose signal did not change - default false"}})",
          "[]")};
}

ordered_json run_check_signal_changes(Ctx& ctx, const json& in) {
  return check_signal_changes(ctx, to_bool(in, "include_unchanged"));
}

}  // namespace tamsel::orvell_tools
