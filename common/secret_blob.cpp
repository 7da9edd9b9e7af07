#include "common/secret_blob.h"
#include "common/json_instances.h"
#include "common/text.h"

#include <stdexcept>

namespace tamsel {

namespace {

// A JSON string literal. nlohmann's own error for bad UTF-8 names the offending byte, which
// may belong to a secret, so it is replaced by a message that quotes nothing.
std::string quoted(const std::string& text) {
  try {
    return nlohmann::json(text).dump();
  } catch (const nlohmann::json::type_error&) {
    throw std::invalid_argument("credential text is not valid UTF-8");
  }
}

}  // namespace

std::string encode_secret_blob(const SecretMap& secrets, BlobLayout layout) {
  const bool spaced = layout == BlobLayout::spaced;
  std::string out = "{";
  for (const auto& [key, value] : secrets) {
    if (out.size() > 1) out += spaced ? ", " : ",";
    out += quoted(key);
    out += spaced ? ": " : ":";
    out += quoted(value);
  }
  out += "}";
  return out;
}

DecodedBlob decode_secret_blob(std::string_view text) {
  const std::string_view body = text::trim(text);
  if (body.empty()) return {std::nullopt, "empty text"};
  // Parsed without exceptions: a parse error's message quotes the bytes around the fault.
  const nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_discarded()) return {std::nullopt, "not valid JSON"};
  if (!parsed.is_object()) return {std::nullopt, "not a JSON object"};
  SecretMap secrets;
  for (const auto& [key, value] : parsed.items()) {
    if (value.is_null()) continue;
    secrets[key] = value.is_string() ? value.get<std::string>() : value.dump();
  }
  return {std::move(secrets), {}};
}

}  // namespace tamsel
