// The assistant's persona presets: fixed blocks of extra prompt guidance the user picks in
// the settings (config key `orvell_preset`). The table's order is the order shown; adding a
// preset to it is all it takes to offer it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tamsel::orvell_presets {

inline constexpr std::string_view DEFAULT_PRESET_ID = "wheel_purist";

struct Preset {
  std::string_view id;
  std::string_view label;
  std::string_view description;
  std::string_view role_overlay;        // Markdown bullet lines ("- ..."), "" for none
  std::string_view guidelines_overlay;  // likewise
};

// wheel_purist, coach, analyst, risk_officer, custom ("None", no overlays).
extern const std::vector<Preset> PRESETS;

// True when `preset_id` names a preset of the table.
bool is_preset(std::string_view preset_id);

// The preset of that id; an empty or unknown id gives the default preset. Never fails.
const Preset& get_preset(std::string_view preset_id);

struct PresetListing {
  std::string id, label, description;
};
// {id, label, description} per preset, in table order.
std::vector<PresetListing> list_presets();

// The preset's system-prompt block: "## Persona: <label>", "", "### Additional role
// guidance", the role overlay, "", "### Additional response guidelines", the guidelines
// overlay, ending with a line break; "" when both overlays are empty.
std::string preset_block(const Preset& preset);

}  // namespace tamsel::orvell_presets
