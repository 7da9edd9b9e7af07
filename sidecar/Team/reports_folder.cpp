/*
 * Turns text into report files that appear under their final name only when complete. A name is
 * checked first, the content then goes to a temporary file beside the target, and a rename puts it
 * in place; a failed write or rename removes the temporary file and throws.
 */
#include "sidecar/Team/reports_folder.h"

#include "sidecar/Team/db.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace tamsel::reports_folder {

namespace fs = std::filesystem;

namespace {

// ".." is refused anywhere, so "a..b" fails too; a NUL would cut the name short in system calls.
bool is_plain_name(const std::string& name) {
  return !name.empty() && name != "." && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos && name.find("..") == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace

fs::path reports_dir() {
  fs::path dir = db::data_dir() / "reports";
  fs::create_directories(dir);
  return dir;
}

fs::path write_report(const std::string& file_name, std::string_view content) {
  if (!is_plain_name(file_name)) {
    throw std::invalid_argument("not a plain report file name: " + file_name);
  }
  fs::path dir = reports_dir();
  fs::path target = dir / file_name;
  // Per process, so two writers of the same report never share a temporary file.
  fs::path temp = dir / ("." + file_name + "." + std::to_string(::getpid()) + ".tmp");
  {
    // The inner block closes the stream before the rename.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Pushes buffered bytes out, so that a full disk shows in the stream state tested next.
    out.flush();
    if (!out) {
      std::error_code ignored;
      fs::remove(temp, ignored);
      throw std::runtime_error("could not write " + target.string());
    }
  }
  std::error_code ec;
  // Both paths lie in one folder, so the rename need not cross file systems.
  fs::rename(temp, target, ec);
  if (ec) {
    // A separate code keeps `ec` intact for the message.
    std::error_code ignored;
    fs::remove(temp, ignored);
    throw std::runtime_error("could not write " + target.string() + ": " + ec.message());
  }
  return target;
}

// Works byte by byte, so a two-byte UTF-8 letter becomes two fills. Dots are judged against the
// output: "a..b" gives "a.-b". Empty text stays empty, which write_report refuses as a whole name.
std::string safe_name_part(std::string_view text, char fill) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (alnum || c == '-' || c == '_') {
      out += c;
    } else if (c == '.' && (out.empty() || out.back() != '.')) {
      out += c;
    } else {
      out += fill;
    }
  }
  return out;
}

}  // namespace tamsel::reports_folder
