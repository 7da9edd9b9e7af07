/*
 * Turns SQLite values and optional numbers into JSON, and reads fields of a JSON row back by key,
 * giving a fallback when a field is missing or of another type.
 */
#include "sidecar/api/ledger/json_column.h"

namespace tamsel::api {

nlohmann::ordered_json column(const sql::Value& v) {
  if (v.is_null()) return nullptr;
  if (v.is_int()) return v.as_int();
  if (v.is_real()) return v.as_double();
  return v.as_text();
}

nlohmann::ordered_json opt(const std::optional<double>& v) {
  // Both branches are wrapped because the conditional needs one common type.
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

double number(const nlohmann::ordered_json& row, const char* key) {
  auto it = row.find(key);
  return it != row.end() && it->is_number() ? it->get<double>() : 0.0;
}

std::optional<std::string> text_of(const nlohmann::ordered_json& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace tamsel::api
