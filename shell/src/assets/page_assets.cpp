/*
 * Serves the embedded page from memory: a URL path is reduced to a key, looked up in the blob, and
 * the entry found is decompressed anew for each request. The content type is then picked from the
 * key's extension.
 */
#include "shell/src/assets/page_assets.h"

#include <array>
#include <utility>

namespace tamsel::shell::assets {

std::string content_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes = {{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".ico", "image/x-icon"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  auto slash = key.rfind('/');
  auto dot = key.rfind('.');
  // The dot must follow the last slash: "/v1.2/readme" has no extension, while
  // "/assets/index-abc.js" gives ".js". Matching is case-sensitive.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    auto ext = key.substr(dot);
    for (const auto& [e, type] : kTypes) {
      if (e == ext) return std::string(type);
    }
  }
  return "application/octet-stream";
}

PageAssets::PageAssets(std::span<const unsigned char> blob) : blob_(blob) {}

ServedAsset PageAssets::serve(std::string_view url_path) const {
  auto cut = url_path.find_first_of("?#");
  std::string key(url_path.substr(0, cut));
  if (key.empty() || key == "/") key = "/index.html";
  const AssetBlob::Entry* entry = blob_.find(key);
  if (!entry) entry = blob_.find("/index.html");
  if (!entry) return {404, "text/plain; charset=utf-8", "Not found"};
  // The type comes from the entry found, not from the path asked for, so "/positions" answered
  // with index.html goes out as text/html with status 200.
  return {200, content_type_for(entry->key), AssetBlob::unpack(*entry)};
}

}  // namespace tamsel::shell::assets
