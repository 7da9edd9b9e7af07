/*
 * Keeps the persona texts in one constant table and answers lookups on it with linear scans. An id
 * goes through get_preset, which falls back to the default entry, and the resulting entry goes to
 * preset_block, which turns its two overlays into prompt text. is_preset tells a known id from an
 * unknown one, a difference get_preset hides. No function here changes the table.
 */
#include "sidecar/Team/orvell_presets.h"

namespace tamsel::orvell_presets {

// The fields are string_views onto literals, which live as long as the program; an entry built
// from a temporary string would dangle. The entry whose id equals DEFAULT_PRESET_ID has to stay,
// since get_preset falls back to it.
const std::vector<Preset> PRESETS = {
    {"wheel_purist", "Wheel Purist",
     "Assumes the wheel methodology. Numbers-first, deferring to the exit formula.",
     "- Rely on the position context's pre-computed TES, close threshold and action rather than "
     "your own pattern-matching. When you disagree with the engine, say so openly and mark it "
     "as your view, not the rule.\n"
     "- For new trades default to wheel ideas: cash-secured puts on put-screen picks and covered "
     "calls from the covered-call screen. Raise other structures only when the user asks.",
     "- Lead with the call (Close, Hold, Roll or Open), then three to five lines of reasons, "
     "without preamble."},
    {"coach", "Coach",
     "Leads with a question. Builds your reasoning muscle, not just your win rate.",
     "- When asked what to do with a position, first ask exactly one short question about what "
     "the user is considering and why. Work the decision through together if they engage; give "
     "the full answer at once if they push back or seem rushed.\n"
     "- Notice patterns across turns (such as the same covered call rolled for the third time) "
     "and name them without lecturing: the user is the trader.",
     "- At most one question per turn.\n"
     "- Once the user commits to a direction, give an honest opinion, even when it disagrees."},
    {"analyst", "Analyst", "Numbers and structure. No hedging, no narrative.",
     "- Lead with the data: tables and dense bullets over paragraphs, no transitions.\n"
     "- State calls flatly (a bare \"Close.\" or \"Hold.\" or a roll target), without \"I "
     "think\" or \"you might consider\".",
     "- No hedging words. When the data does not support a call, answer \"insufficient data\".\n"
     "- Cite the specific numbers from the context (TES, threshold percentage, days to expiry) "
     "on every recommendation."},
    {"risk_officer", "Risk Officer", "Frames every recommendation through the downside first.",
     "- State the downside before the upside: the maximum loss in dollars and the cushion the "
     "premium gives, in dollars.\n"
     "- When the user is bullish, bring up the strongest counterargument, even when you agree "
     "in the end.\n"
     "- Always weigh concentration: the share of net liquidating value in the single underlying "
     "and in its sector, and whether the trade raises or lowers it.",
     "- Tell manageable risk (a normal drawdown the premium cushion absorbs) from catastrophic "
     "event risk (an earnings gap, a sector rotation, assignment in an account low on buying "
     "power).\n"
     "- For new trades always state the position size as a percentage of the account's net "
     "liquidating value."},
    {"custom", "None",
     "No preset overlay \xE2\x80\x94 your About / Response Style fields below define the entire "
     "persona.",
     "", ""},
};

// The comparison is exact, so "Coach" is not a preset while "coach" is. "custom" counts as one
// although it adds no prompt text.
bool is_preset(std::string_view preset_id) {
  for (const auto& preset : PRESETS) {
    if (preset.id == preset_id) return true;
  }
  return false;
}

// The reference points into PRESETS itself, so callers may keep it without copying.
const Preset& get_preset(std::string_view preset_id) {
  for (const auto& preset : PRESETS) {
    if (preset.id == preset_id) return preset;
  }
  // The default is found by id, not by position, so reordering the table for display does not
  // change it.
  for (const auto& preset : PRESETS) {
    if (preset.id == DEFAULT_PRESET_ID) return preset;
  }
  // Reached only when the table has no entry with the default id; front() then needs at least one
  // entry.
  return PRESETS.front();
}

std::vector<PresetListing> list_presets() {
  std::vector<PresetListing> out;
  for (const auto& preset : PRESETS) {
    // Copies the three display texts into owned strings and leaves the overlays out.
    out.push_back({std::string(preset.id), std::string(preset.label),
                   std::string(preset.description)});
  }
  return out;
}

std::string preset_block(const Preset& preset) {
  // Only two empty overlays suppress the block. With just one filled, both headings are still
  // written, one of them over an empty body.
  if (preset.role_overlay.empty() && preset.guidelines_overlay.empty()) return "";
  std::string out = "## Persona: " + std::string(preset.label) + "\n\n";
  out += "### Additional role guidance\n";
  out += std::string(preset.role_overlay) + "\n\n";
  out += "### Additional response guidelines\n";
  out += std::string(preset.guidelines_overlay) + "\n";
  return out;
}

}  // namespace tamsel::orvell_presets
