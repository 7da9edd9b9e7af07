/*
 * Answers cross-origin questions from one list of origins fixed at construction. A caller asks
 * is_preflight() first: if it holds, preflight() builds the whole answer, otherwise decorate()
 * adds headers to an answer made elsewhere. Both rely on the same exact comparison in allows().
 */
#include "sidecar/http/cors.h"

#include <algorithm>
#include <array>
#include <utility>

namespace tamsel::http {
namespace {

constexpr std::array<std::string_view, 7> kMethods = {"DELETE", "GET",  "HEAD", "OPTIONS",
                                                      "PATCH",  "POST", "PUT"};
// The same seven methods as kMethods, as the header text; the two must be changed together, or the
// answer would advertise something other than what preflight() accepts.
constexpr const char* kAllowMethods = "DELETE, GET, HEAD, OPTIONS, PATCH, POST, PUT";
constexpr const char* kMaxAgeSeconds = "600";

// Adds to a Vary value already present: "Accept-Encoding" becomes "Accept-Encoding, Origin".
// Caches need this because the answer differs by origin.
void add_vary_origin(Response& response) {
  const auto vary = response.header("Vary");
  response.set_header("Vary", vary ? *vary + ", Origin" : std::string("Origin"));
}

}  // namespace

CorsPolicy::CorsPolicy(std::vector<std::string> allowed_origins)
    : allowed_origins_(std::move(allowed_origins)) {}

bool CorsPolicy::allows(std::string_view origin) const {
  return std::find(allowed_origins_.begin(), allowed_origins_.end(), origin) !=
         allowed_origins_.end();
}

bool CorsPolicy::is_preflight(const Request& request) {
  // Only the presence of the two headers counts here; their values are judged in preflight(). An
  // OPTIONS request without them is an ordinary request.
  return request.method == "OPTIONS" && request.header("Origin") &&
         request.header("Access-Control-Request-Method");
}

Response CorsPolicy::preflight(const Request& request) const {
  const std::string origin = request.header("Origin").value_or("");
  const std::string method = request.header("Access-Control-Request-Method").value_or("");
  std::vector<std::string_view> failures;
  if (!allows(origin)) failures.emplace_back("origin");
  // The comparison is case-sensitive, so "get" fails, and so does an empty method. Both checks run
  // before answering, so a bad origin with TRACE gives "Disallowed CORS origin, method".
  if (std::find(kMethods.begin(), kMethods.end(), method) == kMethods.end()) {
    failures.emplace_back("method");
  }

  Response response = failures.empty() ? Response::text(200, "OK") : Response::text(400, "");
  if (!failures.empty()) {
    std::string text = "Disallowed CORS ";
    for (std::size_t i = 0; i < failures.size(); ++i) {
      if (i > 0) text += ", ";
      text += failures[i];
    }
    response.body = std::move(text);
  }
  response.set_header("Vary", "Origin");
  response.set_header("Access-Control-Allow-Methods", kAllowMethods);
  response.set_header("Access-Control-Max-Age", kMaxAgeSeconds);
  // Depends on the origin alone: a listed origin gets this header even when the method made the
  // answer a 400.
  if (allows(origin)) response.set_header("Access-Control-Allow-Origin", origin);
  // Every header is allowed, so the requested ones are echoed.
  if (const auto requested = request.header("Access-Control-Request-Headers")) {
    response.set_header("Access-Control-Allow-Headers", *requested);
  }
  return response;
}

void CorsPolicy::decorate(std::string_view origin, Response& response) const {
  if (!allows(origin)) return;
  response.set_header("Access-Control-Allow-Origin", std::string(origin));
  add_vary_origin(response);
}

}  // namespace tamsel::http
