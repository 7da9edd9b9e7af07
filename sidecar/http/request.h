// What a route handler sees of one HTTP request.
#pragma once

#include "sidecar/http/url.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamsel::http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One parameter of the matched route's pattern: its percent-decoded segment text and, for a
// parameter declared `:int`, the validated integer.
struct PathParam {
  std::string name;
  std::string text;
  std::optional<long long> integer;
};

struct Request {
  std::string method;                  // upper case as sent: "GET", "POST", ...
  std::string path;                    // percent-decoded, without the query; "+" stays "+"
  QueryList query_params;              // decoded ("+" is a blank), in order, repeats kept
  HeaderList headers;                  // as received; look them up with header()
  std::string body;
  std::string remote_addr;             // the client's IP address; "" when unknown
  int remote_port = -1;                // the client's port; -1 when unknown
  std::string local_addr;              // our end of the connection; "" when unknown
  int local_port = -1;
  std::vector<PathParam> path_params;  // filled by the server for the matched route

  // First header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;

  // The value of a query parameter; when it is repeated the last one counts. nullopt when
  // absent; "" for "?x=" or "?x".
  std::optional<std::string> query(std::string_view name) const;

  // Every value of a repeated query parameter, in order.
  std::vector<std::string> query_all(std::string_view name) const;

  // Typed readers of query(): nullopt when absent; a value that does not parse (including
  // "") throws ValidationError with loc ["query", name] (int_parsing, float_parsing,
  // bool_parsing), answered 422. Bools read true/false, 1/0, yes/no, on/off, t/f, y/n.
  std::optional<long long> query_int(std::string_view name) const;
  std::optional<double> query_double(std::string_view name) const;
  std::optional<bool> query_bool(std::string_view name) const;

  // A query parameter the route cannot do without: absent throws ValidationError "missing"
  // with loc ["query", name].
  std::string query_required(std::string_view name) const;

  // The matched route's parameter `name`. Asking for a name the pattern lacks (or path_int
  // for an untyped one) is a programming error: std::logic_error, answered 500.
  const std::string& path_param(std::string_view name) const;
  long long path_int(std::string_view name) const;

  // The body as JSON:
  //   - empty body: null;
  //   - Content-Type absent, application/json or application/<x>+json: parsed; invalid JSON
  //     (nesting deeper than 512 levels, a number beyond the range of a double, a key
  //     repeated within one object) throws ValidationError "json_invalid" with loc
  //     ["body", <byte offset>], answered 422;
  //   - any other Content-Type: the body text as a JSON string (so an object-shaped model
  //     refuses it instead of reading it as JSON).
  nlohmann::json json_body() const;
};

// A request for `target` ("/api/x?y=1"): path decoded, query parsed. The server builds its
// requests with this; tests and benchmarks use it to call Server::dispatch directly.
Request make_request(std::string method, std::string_view target, std::string body = {},
                     HeaderList headers = {});

}  // namespace tamsel::http
