// SQLite values as the JSON of the answers: NULL as null, integers and reals as numbers, the
// rest as text.
#pragma once

#include "common/json_instances.h"
#include "common/sqlite.h"

#include <optional>
#include <string>

namespace tamsel::api {

nlohmann::ordered_json column(const sql::Value& v);

// A number, or null when absent.
nlohmann::ordered_json opt(const std::optional<double>& v);

// A column of a row that rows() built, read back: a number column that holds no number (or is
// missing) as 0, a text column that holds no text as nullopt.
double number(const nlohmann::ordered_json& row, const char* key);
std::optional<std::string> text_of(const nlohmann::ordered_json& row, const char* key);

}  // namespace tamsel::api
