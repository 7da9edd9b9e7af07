// The text of the one secret item that holds every credential: a JSON object of text values.
// Both the sidecar's credential store and the desktop shell read and write it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel {

// Credential key -> value, ordered by key bytes (for UTF-8 that is code point order).
using SecretMap = std::map<std::string, std::string>;

enum class BlobLayout {
  spaced,   // {"A": "1", "B": "2"}: what the sidecar writes
  compact,  // {"A":"1","B":"2"}: what the desktop shell writes
};

// The object as one line of JSON with its keys in ascending order. Throws
// std::invalid_argument when a key or value is not valid UTF-8; the message quotes nothing of
// the input.
std::string encode_secret_blob(const SecretMap& secrets, BlobLayout layout = BlobLayout::spaced);

struct DecodedBlob {
  std::optional<SecretMap> secrets;  // empty when the text is not a JSON object
  std::string reason;                // why not, in words that quote nothing of the text
};

// Reads either layout (any JSON object, really): blanks around the text are ignored, null
// members are dropped, and members that are not text become their JSON text (1, true, [..]).
DecodedBlob decode_secret_blob(std::string_view text);

}  // namespace tamsel
