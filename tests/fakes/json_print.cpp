/*
 * Writes both JSON types to the stream as dump()'s single-line text.
 */
#include "tests/fakes/json_print.h"

namespace nlohmann {

void PrintTo(const json& value, std::ostream* os) { *os << value.dump(); }
void PrintTo(const ordered_json& value, std::ostream* os) { *os << value.dump(); }

}  // namespace nlohmann
