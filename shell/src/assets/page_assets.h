// What the windows' page requests are answered with: files of the embedded page, with their
// content types, and index.html for every path the page does not have, so that a reload on
// one of the page's own routes ("/positions") still loads the page.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "shell/src/assets/asset_blob.h"

namespace tamsel::shell::assets {

struct ServedAsset {
  int status = 200;
  std::string content_type;
  std::string bytes;
};

// The content type for a file key by its extension ("text/html", "text/javascript", ...);
// "application/octet-stream" for an unknown one.
std::string content_type_for(std::string_view key);

class PageAssets {
 public:
  // Reads the blob in place; it must outlive this object. Throws as AssetBlob does.
  explicit PageAssets(std::span<const unsigned char> blob);

  // The answer for a URL path ("/" and "" mean "/index.html"; a query or fragment is
  // ignored). An unknown path gets index.html; 404 only when the page has no index.html.
  ServedAsset serve(std::string_view url_path) const;

  const AssetBlob& blob() const { return blob_; }

 private:
  AssetBlob blob_;
};

}  // namespace tamsel::shell::assets
