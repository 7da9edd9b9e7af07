// Orvell, the desk brief: for one account it runs the three persona analyses (Zilo, Quor,
// Mirel), condenses them into alert and action counts, and writes the Markdown brief
// Portfolio_Report_<slug>_<YYYY-MM-DD>.md into the reports folder, rule violations (floor
// breaches, covered calls below cost basis) first. Events go to agent_log under "Orvell".
#pragma once

#include "sidecar/Team/mirel.h"
#include "sidecar/Team/quor.h"
#include "sidecar/Team/zilo.h"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tamsel::orvell {

// The optional sections of the brief, in the order they are written.
inline constexpr const char* ALL_SECTIONS[] = {"signal_summary", "sector_distribution",
                                               "all_positions", "pnl_by_underlying",
                                               "brask_status"};

// A chosen set of section names; nullopt means all five. Names outside ALL_SECTIONS match
// nothing.
using Sections = std::optional<std::set<std::string>>;

struct Synthesis {
  int alert_count = 0;   // floor breaches, cost-basis flags, expiring, earnings, util > 60
  int action_count = 0;  // close, roll and hold-monitor recommendations present
  std::vector<std::string> confidence_notes;
  double combined_pnl = 0, net_option_pnl = 0;  // Quor's
  double nlv = 0, buying_power = 0;             // Mirel's
};

// `zilo` is the summary of zilo::run_zilo.
Synthesis synthesize(const nlohmann::ordered_json& zilo, const quor::QuorSummary& quor,
                     const mirel::MirelSummary& mirel);

struct BraskStatus {
  std::optional<std::string> last_run_at;  // "YYYY-MM-DD HH:MM" of the latest Brask scan event
  std::optional<std::string> last_run_summary;
  int active_count = 0;                   // active items of the put-screen list
  std::optional<double> best_score;       // their highest brask_score, 1 decimal
};
BraskStatus _get_brask_status();

// The brief as text: its lines joined by "\n", without a final line break. Pure apart from
// reading the account's label and the put-screen status; `today` is "YYYY-MM-DD".
std::string render_desk_brief(const std::string& account_number, const std::string& label,
                              const std::string& today, const Synthesis& synthesis,
                              const nlohmann::ordered_json& zilo,
                              const quor::QuorSummary& quor, const mirel::MirelSummary& mirel,
                              const BraskStatus& brask, const Sections& sections = {});

// The file-name slug of an account label: blanks, "/", "\" and control characters become "_",
// and so does a dot that follows a dot.
std::string label_slug(const std::string& label);

// Writes the brief of today into the reports folder (replacing the same account's brief of
// the day, never leaving half a file), logs "Desk brief written: <file name>" and returns the
// path. The label is the account's `label`, else (also when it cannot be read) the number.
std::filesystem::path generate_desk_brief(const std::string& account_number,
                                          const Synthesis& synthesis,
                                          const nlohmann::ordered_json& zilo,
                                          const quor::QuorSummary& quor,
                                          const mirel::MirelSummary& mirel,
                                          const Sections& sections = {});

struct BriefingResult {
  std::string account_number;
  double nlv = 0, buying_power = 0, net_option_pnl = 0, combined_pnl = 0;
  int alert_count = 0, action_count = 0;
  std::filesystem::path brief_path;
};

// One brief: Zilo with the thresholds, Quor, Mirel, the synthesis and the file, between the
// events "Desk briefing started — account <n>" and "Desk brief complete | NLV: ... | Alerts:
// <n> | Actions: <n>". Errors of the analyses and of writing reach the caller.
BriefingResult run_desk_briefing(const std::string& account_number,
                                 const Sections& sections = {},
                                 const zilo::Thresholds& thresholds = {});

}  // namespace tamsel::orvell
