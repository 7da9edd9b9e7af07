// The embedded page as one blob: a table of files, each keyed by its URL path and stored
// Brotli-compressed (RFC 7932). The build packs the page's output folder into a blob; the
// program links the blob in and reads it in place.
//
// Layout (little-endian): "TMSA", u32 format 1, u32 count; per file u32 key length, the key,
// u32 original size, u32 offset and u32 length of its compressed bytes within the data part;
// then the data part.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::shell::assets {

struct SourceFile {
  std::string key;    // URL path: "/index.html", "/assets/index-abc.js"
  std::string bytes;  // the file's content
};

// The blob for `files` (keys must be unique), each compressed at Brotli `quality` (0..11).
// Throws std::runtime_error when compression fails.
std::string pack_assets(const std::vector<SourceFile>& files, int quality = 11);

// A blob read in place: keeps a view of the bytes, which must outlive it.
class AssetBlob {
 public:
  // Throws std::runtime_error for a blob that is not in the layout above or whose table
  // points outside it.
  explicit AssetBlob(std::span<const unsigned char> blob);

  struct Entry {
    std::string key;
    std::uint32_t size = 0;                  // original bytes
    std::span<const unsigned char> packed;   // compressed bytes, inside the blob
  };

  const std::vector<Entry>& entries() const { return entries_; }
  const Entry* find(std::string_view key) const;

  // The original bytes of an entry; throws std::runtime_error when they do not decompress
  // to the recorded size.
  static std::string unpack(const Entry& entry);

 private:
  std::vector<Entry> entries_;  // sorted by key
};

}  // namespace tamsel::shell::assets
