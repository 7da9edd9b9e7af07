// Cross-origin rules for a fixed list of allowed origins, every method and every request
// header allowed, no credentials:
//   - a preflight (OPTIONS with Origin and Access-Control-Request-Method) is answered here,
//     before any route or key check: 200 "OK", or 400 "Disallowed CORS origin" (", method"
//     for an unknown method) for an origin not on the list;
//   - any other answer to an allowed origin carries Access-Control-Allow-Origin: <origin> and
//     Vary: Origin; other origins get no CORS headers (the browser then hides the answer).
#pragma once

#include "sidecar/http/request.h"
#include "sidecar/http/response.h"

#include <string>
#include <string_view>
#include <vector>

namespace tamsel::http {

class CorsPolicy {
 public:
  explicit CorsPolicy(std::vector<std::string> allowed_origins);

  // Origins are compared exactly ("tamsel://localhost", "http://localhost:5173").
  bool allows(std::string_view origin) const;

  // A request carrying Origin that is an OPTIONS preflight.
  static bool is_preflight(const Request& request);

  // The answer to a preflight (is_preflight must hold).
  Response preflight(const Request& request) const;

  // Adds the simple-request headers to an answer for a request from `origin`.
  void decorate(std::string_view origin, Response& response) const;

 private:
  std::vector<std::string> allowed_origins_;
};

}  // namespace tamsel::http
