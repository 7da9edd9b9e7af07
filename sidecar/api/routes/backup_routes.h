// Backup list entries, shared by the backup routes and their tests.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <filesystem>

namespace tamsel::api {

// One backup file as the list shows it: date, time ("HH:MM:SS" or ""), manual, size_kb
// (rounded half to even), path.
nlohmann::ordered_json _parse_backup_entry(const std::filesystem::path& file);

}  // namespace tamsel::api
