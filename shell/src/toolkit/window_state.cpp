/*
 * Keeps window states on disk as one JSON object whose members are the window labels. Loading
 * judges each entry on its own, so a bad one costs only itself, while saving replaces the whole
 * file with the given map. The restore step touches no file and adjusts a copy of a saved state.
 */
#include "shell/src/toolkit/window_state.h"

#include "common/json_instances.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace tamsel::shell::toolkit {

namespace {

// Width and height are required, as at() throws when they are missing; the other members fall back
// to defaults. A null x or y counts as unknown, which is how saving writes it.
std::optional<WindowState> parse_entry(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  WindowState s;
  try {
    s.width = j.at("width").get<int>();
    s.height = j.at("height").get<int>();
    if (j.contains("x") && !j.at("x").is_null()) s.x = j.at("x").get<int>();
    if (j.contains("y") && !j.at("y").is_null()) s.y = j.at("y").get<int>();
    s.maximized = j.value("maximized", false);
    s.visible = j.value("visible", true);
    s.decorated = j.value("decorated", true);
    s.fullscreen = j.value("fullscreen", false);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  if (s.width <= 0 || s.height <= 0) return std::nullopt;
  return s;
}

}  // namespace

WindowStates load_window_states(const std::filesystem::path& file) {
  WindowStates out;
  std::ifstream in(file, std::ios::binary);
  if (!in) return out;
  std::ostringstream text;
  text << in.rdbuf();
  // With exceptions off, malformed text gives a discarded value, which is not an object, so the
  // next check covers it too.
  auto parsed = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return out;
  for (const auto& [label, entry] : parsed.items()) {
    if (auto s = parse_entry(entry)) out[label] = *s;
  }
  return out;
}

bool save_window_states(const std::filesystem::path& file, const WindowStates& states) {
  nlohmann::json j = nlohmann::json::object();
  for (const auto& [label, s] : states) {
    nlohmann::json e = {{"width", s.width},         {"height", s.height},
                        {"maximized", s.maximized}, {"visible", s.visible},
                        {"decorated", s.decorated}, {"fullscreen", s.fullscreen}};
    e["x"] = s.x ? nlohmann::json(*s.x) : nlohmann::json(nullptr);
    e["y"] = s.y ? nlohmann::json(*s.y) : nlohmann::json(nullptr);
    j[label] = e;
  }
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  // A label that is not valid UTF-8 would make dump throw; this handler writes a replacement
  // character instead.
  out << j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return static_cast<bool>(out);
}

WindowState state_to_restore(const WindowState& saved, int min_width, int min_height) {
  WindowState s = saved;
  s.width = std::max(s.width, min_width);
  s.height = std::max(s.height, min_height);
  s.visible = true;
  return s;
}

}  // namespace tamsel::shell::toolkit
