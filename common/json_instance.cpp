// nlohmann::json's members, compiled once for every unit (see json_instances.h).
#include "common/json_instances.h"

template class nlohmann::basic_json<>;
