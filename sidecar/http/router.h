// The route table: patterns in registration order, the first whose method and path both
// match serves. A pattern is a path of literal segments and parameters:
//   /api/books/{book_id:int}/trades      {name:int}: an integer parameter
//   /api/watchlists/{wid:int}/items/{symbol}   {name}: any non-empty segment text
// Matching is by shape only: an `:int` parameter matches any segment text and is validated
// afterwards (so "/api/books/abc/trades" reaches the book route and answers 422, not 404).
// Paths are compared exactly: a trailing slash is a different path.
#pragma once

#include "sidecar/http/request.h"
#include "sidecar/http/response.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::http {

// A route handler. It runs on a worker thread, possibly on several at once; the request's
// path_params hold the matched parameters (integers already validated).
using Handler = std::function<Response(const Request&)>;

struct RouteSegment {
  std::string text;  // literal text, or the parameter's name
  bool is_param = false;
  bool is_int = false;
};

struct Route {
  std::string method;
  std::string pattern;
  std::vector<RouteSegment> segments;
  Handler handler;
};

struct RouteMatch {
  enum class Outcome { Found, MethodNotAllowed, NotFound };
  Outcome outcome = Outcome::NotFound;
  const Route* route = nullptr;         // Found: the serving route; MethodNotAllowed: the
                                        // first route whose path matched
  std::vector<PathParam> params;        // Found: the parameters' segment texts
};

class Router {
 public:
  // Appends a route. Throws std::invalid_argument for a pattern that does not start with
  // "/", has an empty or unclosed parameter, an unknown parameter type or a repeated name.
  void add(std::string method, std::string_view pattern, Handler handler);

  // Finds the route for a decoded path. The returned pointer stays valid until the next add.
  RouteMatch match(std::string_view method, std::string_view path) const;

  const std::vector<Route>& routes() const noexcept { return routes_; }

 private:
  std::vector<Route> routes_;
};

// Splits "/a/b" into {"a", "b"}; "/" gives {""}, "/a/" gives {"a", ""}.
std::vector<std::string_view> split_path(std::string_view path);

}  // namespace tamsel::http
