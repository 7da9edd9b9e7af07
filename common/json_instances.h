// The two JSON types every module uses, instantiated once in the common library.
//
// Nearly every unit builds JSON, and without these declarations each one compiles its own copy
// of the same basic_json members (in the sanitizer build that copy is most of a unit's time).
// With them, a unit compiles only the member templates it calls; the members themselves come
// from json_instance.cpp and ordered_json_instance.cpp. Linking tamsel_common is enough.
// Include JSON through this header, never <nlohmann/json.hpp> alone: a unit outside the
// precompiled header that misses the declarations compiles the members again.
#pragma once

#include <nlohmann/json.hpp>

extern template class nlohmann::basic_json<>;
extern template class nlohmann::basic_json<nlohmann::ordered_map>;
