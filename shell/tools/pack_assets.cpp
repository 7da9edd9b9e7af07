// Build step: packs the page's output folder into the asset blob the program links in.
//   tamsel_pack_assets <page folder> <blob file>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "shell/src/assets/asset_blob.h"

namespace fs = std::filesystem;

// Exit code 2 means wrong arguments, 1 a failed run and 0 a written blob, so a build can stop on
// anything but 0.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tamsel_pack_assets <page folder> <blob file>\n");
    return 2;
  }
  try {
    fs::path root = argv[1];
    std::vector<tamsel::shell::assets::SourceFile> files;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
      if (!item.is_regular_file()) continue;
      std::ifstream in(item.path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      files.push_back({"/" + fs::relative(item.path(), root).generic_string(), bytes.str()});
    }
    bool has_index = false;
    for (const auto& f : files) has_index = has_index || f.key == "/index.html";
    // Checked before anything is written, so a wrong folder leaves an existing blob as it was.
    if (!has_index) {
      std::fprintf(stderr, "tamsel_pack_assets: %s has no index.html\n", argv[1]);
      return 1;
    }
    std::string blob = tamsel::shell::assets::pack_assets(files);
    // The blob is written under a temporary name in the same folder, and the inner block closes
    // the stream before the rename puts it in place.
    fs::path tmp = std::string(argv[2]) + ".tmp";
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out.write(blob.data(), static_cast<std::streamsize>(blob.size()));
      if (!out) throw std::runtime_error("cannot write " + tmp.string());
    }
    fs::rename(tmp, argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tamsel_pack_assets: %s\n", e.what());
    return 1;
  }
  return 0;
}
