// The URLs the HTTP client sends to: percent-encoding, joining a base URL with a path and a
// query, and the rule for an outside service's base URL (https, or plain http to this machine).
#pragma once

#include "sidecar/http/url.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tamsel::http {

// True for 127.0.0.1, localhost and [::1] (case ignored): the hosts that plain, unencrypted
// connections are allowed to reach.
bool is_loopback_host(std::string_view host);

// "host[:port]" of a URL, split: the host (a bracketed IPv6 literal keeps its brackets) and
// the port text ("" when none). nullopt when the host is empty or the port is not 1-65535.
struct Authority {
  std::string_view host;
  std::string_view port;
};
std::optional<Authority> split_authority(std::string_view authority);

// Encodes every byte except the unreserved ones (A-Z a-z 0-9 - . _ ~) as "%XY" with upper-case
// hex digits, so the result is safe as a query key, a query value, a form field or a single
// path segment ("BRK/B" -> "BRK%2FB", "a b" -> "a%20b", "symbol[]" -> "symbol%5B%5D").
std::string percent_encode(std::string_view text);

// "k1=v1&k2=v2" with keys and values percent-encoded, in the given order, repeats kept; an
// empty list gives "". Used for query strings and form-urlencoded bodies alike.
std::string encode_query(const QueryList& pairs);

// base_url + path + ("?" + encoded query, when the query is not empty). A trailing "/" of the
// base and a missing leading "/" of the path are made good, so "https://h/v1/" + "quotes"
// gives "https://h/v1/quotes"; an empty path leaves the base as it is. The path is sent as
// given: encode caller-supplied segments with percent_encode. Throws std::invalid_argument
// when the path holds a blank, a control byte, a byte above 0x7E, "?" or "#".
std::string build_url(std::string_view base_url, std::string_view path, const QueryList& query);

// The base URL refused, with a text that says which rule it broke.
class BaseUrlError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The root URL of an outside service, checked: the scheme is https, or http when the host is
// 127.0.0.1, localhost or [::1] (tests point clients at fake servers there). The host must
// not be empty; user information ("user:pw@"), a query, a fragment, blanks and control bytes
// are refused. Trailing slashes are dropped, so str() + "/path" is always well formed.
class BaseUrl {
 public:
  // Throws BaseUrlError when `url` breaks the rule above.
  explicit BaseUrl(std::string_view url);

  // The value of the environment variable `env_name` when it is set and not blank (leading
  // and trailing blanks are ignored), else `default_url`; checked as above. The error text
  // names the variable when its value was refused.
  static BaseUrl from_env(const std::string& env_name, std::string_view default_url);

  const std::string& str() const noexcept { return url_; }

 private:
  std::string url_;
};

}  // namespace tamsel::http
