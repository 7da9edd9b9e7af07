// The reports folder (<data folder>/reports): list, read and delete its Markdown files.
#include "common/json_instances.h"
#include "common/text.h"
#include "sidecar/api/routes.h"
#include "sidecar/api/state.h"
#include "sidecar/http/server.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tamsel::api {

namespace fs = std::filesystem;

namespace {

using http::Request;
using http::Response;
using nlohmann::ordered_json;

struct Nickname {
  std::string nickname;
  std::vector<std::string> slugs;
};

// The text is taken by value, so the caller's string stays unchanged. account_slugs and make_title
// both rely on that.
std::string replaced(std::string text, char from, char to) {
  std::replace(text.begin(), text.end(), from, to);
  return text;
}

// (slug, nickname) pairs of every account, longest slug first; none after a database error.
std::vector<std::pair<std::string, std::string>> account_slugs() {
  std::vector<std::pair<std::string, std::string>> out;
  try {
    auto conn = db();
    // Where accounts has no user_label column, NULL is selected in its place, so the row still has
    // three fields and r[2] stays readable.
    const bool has_user_label = conn.column_exists("accounts", "user_label");
    for (const auto& r : conn.query(std::string("SELECT account_number, label, ") +
                                    (has_user_label ? "user_label" : "NULL") + " FROM accounts")) {
      const std::string number = text::strip(r[0].text_or(""));
      const std::string label = text::strip(r[1].text_or(""));
      const std::string user = text::strip(r[2].text_or(""));
      // The user's own label wins, then the account's label, then the bare number. A row with none
      // of the three is skipped.
      const std::string nick = !user.empty() ? user : !label.empty() ? label : number;
      if (nick.empty()) continue;
      // A label can appear in a file name with its spaces kept, underscored or hyphenated. With
      // user label "Income", number "5WX1" and label "Main Desk", the slugs are "5WX1", "Main
      // Desk", "Main_Desk" and "Main-Desk", each mapped to "Income".
      for (const auto& slug : {number, label, replaced(label, ' ', '_'), replaced(label, ' ', '-')}) {
        if (!slug.empty() && slug != nick) out.emplace_back(slug, nick);
      }
    }
  } catch (const std::exception&) {
    // Drops the pairs gathered before the error, so titles never use half of the accounts.
    out.clear();
  }
  // Longer slugs must be replaced first: if "IRA" went before "IRA_2", it would break up the
  // longer one and leave a stray "_2".
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return a.first.size() > b.first.size();
  });
  return out;
}

void replace_all(std::string& s, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a nickname that contains its own slug cannot
  // make the loop run forever. `from` must not be empty, which account_slugs ensures.
  for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

std::string make_title(const std::string& filename,
                       const std::vector<std::pair<std::string, std::string>>& slugs) {
  std::string title = filename;
  if (title.size() >= 3 && title.compare(title.size() - 3, 3, ".md") == 0) {
    title.resize(title.size() - 3);
  }
  // Slugs are replaced before underscores become spaces, because a slug may contain underscores
  // itself. With "Main_Desk" mapped to "Income", "Orvell_Main_Desk_May.md" becomes
  // "Orvell_Income_May" and then "Orvell Income May".
  for (const auto& [slug, nick] : slugs) replace_all(title, slug, nick);
  return replaced(title, '_', ' ');
}

// The first match wins, so the order of the tests matters: "Quor_Portfolio_Report.md" belongs to
// Quor, and "Portfolio_Report" decides only when neither Zilo nor Quor is in the name. The match
// is case-sensitive.
std::string agent_of(const std::string& name) {
  auto has = [&](const char* s) { return name.find(s) != std::string::npos; };
  if (has("Zilo")) return "Zilo";
  if (has("Quor")) return "Quor";
  if (has("Orvell") || has("Portfolio_Report")) return "Orvell";
  if (has("Portfolio_Health")) return "Mirel";
  if (has("Brask")) return "Brask";
  return "Other";
}

// Local modification time "YYYY-MM-DDTHH:MM:SS[.ffffff]".
std::string modified_text(const struct stat& st) {
  std::time_t secs = st.st_mtim.tv_sec;
  // Nanoseconds are rounded to the nearest microsecond, which can reach a full second: 999999600
  // gives 1000000, so one second is carried and micros becomes 0. The fraction is then left out of
  // the text.
  long micros = (st.st_mtim.tv_nsec + 500) / 1000;
  if (micros >= 1000000) {
    ++secs;
    micros -= 1000000;
  }
  std::tm local{};
  localtime_r(&secs, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
  return micros ? fmt::format("{}.{:06d}", buf, micros) : std::string(buf);
}

Response list_reports(const Request&) {
  const fs::path& folder = paths().inbox_path;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return Response::json_ordered(ordered_json::array());
  struct Entry {
    std::string name;
    struct stat st;
  };
  std::vector<Entry> entries;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    const std::string name = e.path().filename().string();
    struct stat st {};
    // Regular files of the folder only: a link may point anywhere, and reading refuses one
    // that leads out of the folder.
    if (e.path().extension() != ".md" || ::lstat(e.path().c_str(), &st) != 0 ||
        !S_ISREG(st.st_mode)) {
      continue;
    }
    entries.push_back({name, st});
  }
  // Newest first, with nanoseconds deciding within the same second.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    const auto& x = a.st.st_mtim;
    const auto& y = b.st.st_mtim;
    return x.tv_sec != y.tv_sec ? x.tv_sec > y.tv_sec : x.tv_nsec > y.tv_nsec;
  });
  const auto slugs = account_slugs();
  ordered_json out = ordered_json::array();
  for (const auto& e : entries) {
    out.push_back({{"filename", e.name},
                   {"title", make_title(e.name, slugs)},
                   {"size", static_cast<long long>(e.st.st_size)},
                   {"modified", modified_text(e.st)},
                   {"agent", agent_of(e.name)}});
  }
  return Response::json_ordered(out);
}

// The report's file: the name must be a plain file name of the folder (checked after the
// path's decoding), a Markdown file that lies directly in it, links resolved.
fs::path report_path(const Request& req) {
  const std::string& name = req.path_param("filename");
  // Any ".." is refused, even inside a name such as "a..b.md". A NUL is refused because system
  // calls would end the path there and see a different name from the one checked.
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
      name.find("..") != std::string::npos || name.find('\0') != std::string::npos) {
    throw http::HttpError(400, "Invalid filename");
  }
  const fs::path folder = paths().inbox_path;
  const fs::path file = folder / name;
  std::error_code ec;
  if (file.extension() != ".md" || !fs::is_regular_file(file, ec)) {
    throw http::HttpError(404, "Report not found");
  }
  const fs::path real = fs::canonical(file, ec);
  // `ec` is tested twice because the second canonical() call sets it again; the last test covers a
  // failure to resolve the folder.
  if (ec || real.parent_path() != fs::canonical(folder, ec) || ec) {
    throw http::HttpError(404, "Report not found");
  }
  // The unresolved path is returned, so deleting a link removes the link and not the report it
  // points to.
  return file;
}

Response report_content(const Request& req) {
  const fs::path file = report_path(req);
  // Binary mode keeps the bytes and line endings as stored. An empty file gives an empty content
  // string.
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return Response::json_ordered(
      {{"filename", req.path_param("filename")}, {"content", text.str()}});
}

Response delete_report(const Request& req) {
  const fs::path file = report_path(req);
  // This overload throws when the removal fails, so the "deleted" answer is not reached in that
  // case.
  fs::remove(file);
  return Response::json_ordered({{"deleted", req.path_param("filename")}});
}

}  // namespace

void register_reports_routes(http::Server& server) {
  server.add("GET", "/api/reports", list_reports);
  server.add("GET", "/api/reports/{filename}", report_content);
  server.add("DELETE", "/api/reports/{filename}", delete_report);
}

}  // namespace tamsel::api
