// current_quote: the price of an underlying, live or from the last sync. Registered in the tool
// table of orvell_tools.cpp.
#include "sidecar/Team/orvell_tools_kit.h"

namespace tamsel::orvell_tools {

using nlohmann::json;
using nlohmann::ordered_json;

ToolDefinition current_quote_schema() {
  return {
      "current_quote",
      "A fresh quote of an underlying from Tradier, falling back to the snapshot of the last sync.",
      schema(R"({"symbol":{"type":"string","description":"Ticker, e.g. KO"}})", R"(["symbol"])")};
}

ordered_json run_current_quote(Ctx&, const json& in) { return current_quote(upper_symbol(in)); }

}  // namespace tamsel::orvell_tools
