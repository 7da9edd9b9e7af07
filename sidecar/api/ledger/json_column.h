// SQLite values as the JSON of the answers: NULL as null, integers and reals as numbers, the
// rest as text.
#pragma once

#include "common/json_instances.h"
#include "common/sqlite.h"

#include <optional>

namespace tamsel::api {

nlohmann::ordered_json column(const sql::Value& v);

// A number, or null when absent.
nlohmann::ordered_json opt(const std::optional<double>& v);

}  // namespace tamsel::api
