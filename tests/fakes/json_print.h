// How the tests print JSON values in failure messages: their compact text, by a function
// compiled once. Without it GoogleTest prints a value as a container, element by element, and
// every test unit that compares JSON compiles that printer anew (under the sanitizers about a
// fifth of such a unit's compile time). The tests' precompiled header carries it to every unit.
#pragma once

#include "common/json_instances.h"

#include <ostream>

// In JSON's own namespace, where GoogleTest looks for it.
namespace nlohmann {
void PrintTo(const json& value, std::ostream* os);
void PrintTo(const ordered_json& value, std::ostream* os);
}  // namespace nlohmann
