/*
 * Checks and assembles the URLs that requests to outside services use. A base URL passes through
 * checked_base_url() once, when a BaseUrl is built, and every later use reads the stored result.
 * build_url() then joins a base with a path and a query; it checks the path but takes the base as
 * given, so a caller wanting the scheme and host rules goes through BaseUrl first. Symbols have
 * their own check, which must run before percent_encode(), because encoding leaves dots as they
 * are.
 */
#include "sidecar/http/client_url.h"
#include "sidecar/http/outbound_symbol.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <stdexcept>

namespace tamsel::http {
namespace {

// Takes an unsigned char because std::isalnum is undefined for negative values, which a plain char
// holding a UTF-8 byte can have.
bool is_unreserved(unsigned char c) {
  return std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~';
}

bool is_printable_ascii(unsigned char c) { return c > 0x20 && c < 0x7F; }

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim_blanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

[[noreturn]] void refuse(std::string_view url, std::string_view reason) {
  throw BaseUrlError("base URL \"" + std::string(url) + "\" refused: " + std::string(reason));
}

// The five-character limit keeps strtol far from overflow, and the digit check refuses "+80" or "
// 80", which strtol would accept. "00080" passes as 80; "65536" fails the range.
bool is_valid_port(std::string_view port) {
  if (port.empty() || port.size() > 5) return false;
  if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  // strtol needs a terminating zero, which a view into the middle of a URL does not have, hence
  // the copy.
  const long value = std::strtol(std::string(port).c_str(), nullptr, 10);
  return value >= 1 && value <= 65535;
}

std::optional<std::string_view> host_of(std::string_view authority) {
  const auto split = split_authority(authority);
  if (!split) return std::nullopt;
  return split->host;
}

std::string checked_base_url(std::string_view url) {
  if (url.empty()) refuse(url, "it is empty");
  if (!std::all_of(url.begin(), url.end(),
                   [](char c) { return is_printable_ascii(static_cast<unsigned char>(c)); })) {
    refuse(url, "it holds blanks, control characters or non-ASCII bytes");
  }
  if (url.find_first_of("?#") != std::string_view::npos) {
    refuse(url, "a base URL has no query or fragment");
  }
  // With no "://" the scheme stays empty and is refused below, so scheme_end is a real position
  // wherever it is used in arithmetic afterwards.
  const auto scheme_end = url.find("://");
  const std::string scheme =
      scheme_end == std::string_view::npos ? std::string{} : lower(url.substr(0, scheme_end));
  if (scheme != "https" && scheme != "http") refuse(url, "it must start with https://");
  const std::string_view rest = url.substr(scheme_end + 3);
  const std::string_view authority = rest.substr(0, rest.find('/'));
  if (authority.find('@') != std::string_view::npos) {
    // Not repeated in the text: what stands before "@" is a password.
    throw BaseUrlError("base URL refused: it must not carry user information");
  }
  const auto host = host_of(authority);
  if (!host) refuse(url, "it has no valid host[:port]");
  if (scheme == "http" && !is_loopback_host(*host)) {
    refuse(url, "plain http is allowed only for 127.0.0.1, localhost or [::1]; use https");
  }
  std::string out(url);
  while (out.size() > scheme_end + 3 + authority.size() && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace

bool is_loopback_host(std::string_view host) {
  const std::string name = lower(host);
  return name == "127.0.0.1" || name == "localhost" || name == "[::1]";
}

// Both views in the result point into the argument, so the caller's text must outlive them.
std::optional<Authority> split_authority(std::string_view authority) {
  std::string_view host;
  std::string_view after;
  // Brackets are handled first because an IPv6 literal has colons of its own: "[::1]:8080" gives
  // host "[::1]" and after ":8080". Without brackets "::1" would split at its first colon, leaving
  // an empty host, and is refused.
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    after = authority.substr(close + 1);
  } else {
    const auto colon = authority.find(':');
    host = authority.substr(0, colon);
    after = colon == std::string_view::npos ? std::string_view{} : authority.substr(colon);
  }
  if (host.empty() || host == "[]") return std::nullopt;
  // A colon with nothing behind it ("h:") is refused, as is text after the bracket that is not a
  // port ("[::1]x").
  if (!after.empty() && (after.front() != ':' || !is_valid_port(after.substr(1)))) {
    return std::nullopt;
  }
  return Authority{host, after.empty() ? after : after.substr(1)};
}

std::string percent_encode(std::string_view text) {
  static constexpr std::array<char, 16> kHex = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // The shift and the mask below need a value from 0 to 255; a negative char would index outside
    // kHex. "/" is 0x2F, so it becomes "%", kHex[2], kHex[15]: "%2F". A "%" is encoded too, so
    // encoding twice turns "%2F" into "%252F".
    const auto c = static_cast<unsigned char>(ch);
    if (is_unreserved(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

namespace {

// The desk's own option symbol: a root padded with blanks to six characters, then YYMMDD, C or
// P and eight strike digits ("KO    250520P00050000"). Its root, without the blanks.
std::optional<std::string_view> padded_option_root(std::string_view symbol) {
  constexpr std::size_t kTail = 15;
  // The root field has a fixed width, so the tail starts at offset 6 whatever the root's length.
  if (symbol.size() != 6 + kTail) return std::nullopt;
  const std::string_view tail = symbol.substr(6);
  const auto digits = [](std::string_view t) {
    return std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(tail.substr(0, 6)) || (tail[6] != 'C' && tail[6] != 'P') || !digits(tail.substr(7))) {
    return std::nullopt;
  }
  // Only blanks at the end are padding; a leading or inner blank is refused. "KO    " gives "KO".
  std::string_view root = symbol.substr(0, 6);
  while (!root.empty() && root.back() == ' ') root.remove_suffix(1);
  if (root.empty() || root.find(' ') != std::string_view::npos) return std::nullopt;
  return root;
}

}  // namespace

bool is_outbound_symbol(std::string_view symbol) {
  if (symbol.find(' ') != std::string_view::npos) {
    const auto root = padded_option_root(symbol);
    // The root has no blank left, so this recursion goes one level deep at most. A six-character
    // root needs no padding, so such an option symbol takes the general path below.
    return root && is_outbound_symbol(*root);
  }
  // The caret is dropped before the length check and so does not count towards the 32; "^" alone
  // is left empty and fails.
  if (!symbol.empty() && symbol.front() == '^') symbol.remove_prefix(1);
  if (symbol.empty() || symbol.size() > 32) return false;
  bool letter = false;
  std::size_t piece_start = 0;  // of the part since the last "/"
  // Runs one step past the last character so that the final part is checked too. For "BRK/B", i =
  // 3 closes "BRK" and i = 5 closes "B"; for "A/", the last step finds an empty part.
  for (std::size_t i = 0; i <= symbol.size(); ++i) {
    if (i == symbol.size() || symbol[i] == '/') {
      // Each part between "/" is a name of its own: never empty, "." or "..".
      const std::string_view piece = symbol.substr(piece_start, i - piece_start);
      if (piece.empty() || piece == "." || piece == "..") return false;
      piece_start = i + 1;
      continue;
    }
    const auto c = static_cast<unsigned char>(symbol[i]);
    if (std::isalpha(c)) {
      letter = true;
    } else if (!std::isdigit(c) && c != '.' && c != '-') {
      return false;
    }
  }
  return letter;
}

void require_outbound_symbol(std::string_view symbol) {
  if (!is_outbound_symbol(symbol)) {
    throw std::invalid_argument("Invalid symbol for an outside service: '" +
                                std::string(symbol) + "'");
  }
}

std::string symbol_segment(std::string_view symbol) {
  require_outbound_symbol(symbol);
  return percent_encode(symbol);
}

std::string encode_query(const QueryList& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    // Every pair adds at least "=", so out is non-empty from the second pair on, even when the
    // first key and value are both empty.
    if (!out.empty()) out.push_back('&');
    out += percent_encode(key);
    out.push_back('=');
    out += percent_encode(value);
  }
  return out;
}

std::string build_url(std::string_view base_url, std::string_view path, const QueryList& query) {
  // "%" and "/" pass, since the path arrives already encoded and is appended unchanged.
  const bool path_ok = std::all_of(path.begin(), path.end(), [](char c) {
    return is_printable_ascii(static_cast<unsigned char>(c)) && c != '?' && c != '#';
  });
  if (!path_ok) {
    throw std::invalid_argument("request path must be percent-encoded, without query or fragment");
  }
  std::string url(base_url);
  if (!path.empty()) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    if (path.front() != '/') url.push_back('/');
    url += path;
  }
  if (!query.empty()) {
    url.push_back('?');
    url += encode_query(query);
  }
  return url;
}

BaseUrl::BaseUrl(std::string_view url) : url_(checked_base_url(url)) {}

BaseUrl BaseUrl::from_env(const std::string& env_name, std::string_view default_url) {
  // getenv returns null for an unset variable, and a string_view must not be built from null.
  const char* raw = std::getenv(env_name.c_str());
  const std::string_view value = raw ? trim_blanks(raw) : std::string_view{};
  // The default is built outside the try block, so an error in it does not name the variable.
  if (value.empty()) return BaseUrl(default_url);
  try {
    return BaseUrl(value);
  } catch (const BaseUrlError& error) {
    throw BaseUrlError(env_name + ": " + error.what());
  }
}

}  // namespace tamsel::http
