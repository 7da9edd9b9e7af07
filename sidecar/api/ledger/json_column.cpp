#include "sidecar/api/ledger/json_column.h"

namespace tamsel::api {

nlohmann::ordered_json column(const sql::Value& v) {
  if (v.is_null()) return nullptr;
  if (v.is_int()) return v.as_int();
  if (v.is_real()) return v.as_double();
  return v.as_text();
}

nlohmann::ordered_json opt(const std::optional<double>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace tamsel::api
