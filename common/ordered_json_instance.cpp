// nlohmann::ordered_json's members, compiled once for every unit (see json_instances.h). Its own
// unit so that the two instantiations, the largest units of the build, compile side by side.
#include "common/json_instances.h"

template class nlohmann::basic_json<nlohmann::ordered_map>;
