/*
 * Turns route patterns into lists of segments once, at registration, and compares request paths
 * with those lists segment by segment. Patterns and paths are cut by the same split_path, so both
 * follow one rule for slashes. A faulty pattern is refused with an exception when it is added; a
 * path that fits nothing is an ordinary result of match.
 */
#include "sidecar/http/router.h"

#include <optional>
#include <stdexcept>
#include <utility>

namespace tamsel::http {
namespace {

[[noreturn]] void bad_pattern(std::string_view pattern, std::string_view why) {
  throw std::invalid_argument("route pattern '" + std::string(pattern) + "': " + std::string(why));
}

RouteSegment parse_segment(std::string_view pattern, std::string_view segment) {
  if (!segment.starts_with('{')) {
    if (segment.find_first_of("{}") != std::string_view::npos) bad_pattern(pattern, "stray brace");
    return {std::string(segment), false, false};
  }
  // Past this check the segment holds at least both braces, so taking two characters off its
  // length cannot underflow.
  if (!segment.ends_with('}')) bad_pattern(pattern, "unclosed parameter");
  std::string_view inner = segment.substr(1, segment.size() - 2);
  std::string_view type;
  // "{book_id:int}" gives the name "book_id" and the type "int"; without a type, or with "str",
  // the parameter is plain text.
  if (const auto colon = inner.find(':'); colon != std::string_view::npos) {
    type = inner.substr(colon + 1);
    inner = inner.substr(0, colon);
  }
  if (inner.empty()) bad_pattern(pattern, "parameter without a name");
  if (!type.empty() && type != "int" && type != "str") bad_pattern(pattern, "unknown parameter type");
  return {std::string(inner), true, type == "int"};
}

std::vector<RouteSegment> parse_pattern(std::string_view pattern) {
  if (!pattern.starts_with('/')) bad_pattern(pattern, "must start with '/'");
  std::vector<RouteSegment> segments;
  for (const std::string_view piece : split_path(pattern)) {
    RouteSegment segment = parse_segment(pattern, piece);
    if (segment.is_param) {
      for (const auto& other : segments) {
        if (other.is_param && other.text == segment.text) bad_pattern(pattern, "repeated name");
      }
    }
    segments.push_back(std::move(segment));
  }
  return segments;
}

// The parameters when the path has the route's shape; nullopt otherwise.
std::optional<std::vector<PathParam>> match_shape(const Route& route,
                                                  const std::vector<std::string_view>& parts) {
  if (parts.size() != route.segments.size()) return std::nullopt;
  std::vector<PathParam> params;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const RouteSegment& segment = route.segments[i];
    if (!segment.is_param) {
      if (parts[i] != segment.text) return std::nullopt;
      continue;
    }
    if (parts[i].empty()) return std::nullopt;
    // Parameters are added in segment order, which the later integer check relies on to pair them
    // with their segments. That check also fills in the integer left empty here.
    params.push_back({segment.text, std::string(parts[i]), std::nullopt});
  }
  return params;
}

}  // namespace

// The parts are views into `path`, whose text must outlive them. There is always at least one
// part, even for an empty path.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> parts;
  if (path.starts_with('/')) path.remove_prefix(1);
  while (true) {
    const auto slash = path.find('/');
    // Without a further slash the length is npos and substr takes the rest. "/a/" loses its first
    // slash, gives "a", and then the empty remainder as the last part.
    parts.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

void Router::add(std::string method, std::string_view pattern, Handler handler) {
  // The pattern is parsed before anything is appended, so one that throws leaves the table as it
  // was.
  routes_.push_back({std::move(method), std::string(pattern), parse_pattern(pattern),
                     std::move(handler)});
}

RouteMatch Router::match(std::string_view method, std::string_view path) const {
  const std::vector<std::string_view> parts = split_path(path);
  RouteMatch result;
  for (const Route& route : routes_) {
    auto params = match_shape(route, parts);
    if (!params) continue;
    if (route.method == method) {
      result.outcome = RouteMatch::Outcome::Found;
      result.route = &route;
      result.params = std::move(*params);
      return result;
    }
    // A wrong method does not end the search: with GET and POST registered separately for one
    // path, a POST passes the GET route, is noted here, and is still found at its own. Only the
    // first such route is kept.
    if (result.outcome == RouteMatch::Outcome::NotFound) {
      result.outcome = RouteMatch::Outcome::MethodNotAllowed;
      result.route = &route;
    }
  }
  return result;
}

}  // namespace tamsel::http
