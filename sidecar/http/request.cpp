#include "sidecar/http/request.h"

#include "common/text.h"
#include "common/json_instances.h"
#include "sidecar/http/validation.h"

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace tamsel::http {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::size_t kMaxJsonDepth = 512;

using text::iequals;

std::string lower_trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Only these media types (or none) are read as JSON. A form or text body stays text, so a
// cross-site form post, which needs no preflight, cannot pass for a JSON object.
bool is_json_media_type(const std::optional<std::string>& content_type) {
  if (!content_type) return true;
  const std::string media = lower_trimmed(std::string_view(*content_type).substr(
      0, std::min(content_type->find(';'), content_type->size())));
  if (media == "application/json") return true;
  return media.starts_with("application/") && media.ends_with("+json");
}

// Offset of the first bracket that opens level kMaxJsonDepth + 1, if any. Deeply nested
// bodies would otherwise reach recursive code (serialising the echo of a 422) and exhaust the
// stack.
std::optional<std::size_t> too_deep_at(const std::string& text) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return i;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::nullopt;
}

[[noreturn]] void throw_json_invalid(std::size_t offset, const std::string& reason) {
  throw ValidationError({ValidationIssue{"json_invalid", ordered_json{"body", offset},
                                         "JSON decode error", ordered_json::object(),
                                         ordered_json{{"error", reason}}}});
}

// nlohmann's message without its "[json.exception.parse_error.101] " prefix and without the
// text it last read: that is a piece of the body of any length, a credential perhaps.
std::string parse_reason(const json::parse_error& error) {
  std::string text = error.what();
  const auto bracket = text.find("] ");
  if (text.starts_with("[json.exception") && bracket != std::string::npos) {
    text.erase(0, bracket + 2);
  }
  if (const auto last_read = text.find("; last read: "); last_read != std::string::npos) {
    text.erase(last_read);
  }
  return text;
}

[[noreturn]] void throw_query_failure(std::string_view name, const TypeFailure& failure,
                                      const std::string& input) {
  throw ValidationError(
      {ValidationIssue{failure.type, ordered_json{"query", name}, failure.msg, input, nullptr}});
}

template <typename T>
std::optional<T> typed_query(const Request& request, std::string_view name, FieldType type) {
  const auto text = request.query(name);
  if (!text) return std::nullopt;
  json value = *text;
  if (const auto failure = coerce(type, value)) throw_query_failure(name, *failure, *text);
  return value.get<T>();
}

const PathParam& find_path_param(const Request& request, std::string_view name) {
  for (const auto& param : request.path_params) {
    if (param.name == name) return param;
  }
  throw std::logic_error("route has no path parameter '" + std::string(name) + "'");
}

}  // namespace

std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

std::optional<std::string> Request::query(std::string_view name) const {
  std::optional<std::string> last;
  for (const auto& [key, value] : query_params) {
    if (key == name) last = value;
  }
  return last;
}

std::vector<std::string> Request::query_all(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [key, value] : query_params) {
    if (key == name) values.push_back(value);
  }
  return values;
}

std::optional<long long> Request::query_int(std::string_view name) const {
  return typed_query<long long>(*this, name, FieldType::Int);
}

std::optional<double> Request::query_double(std::string_view name) const {
  return typed_query<double>(*this, name, FieldType::Float);
}

std::optional<bool> Request::query_bool(std::string_view name) const {
  return typed_query<bool>(*this, name, FieldType::Bool);
}

std::string Request::query_required(std::string_view name) const {
  auto value = query(name);
  if (!value) throw ValidationError({missing_issue(ordered_json{"query", name}, nullptr)});
  return std::move(*value);
}

const std::string& Request::path_param(std::string_view name) const {
  return find_path_param(*this, name).text;
}

long long Request::path_int(std::string_view name) const {
  const PathParam& param = find_path_param(*this, name);
  if (!param.integer) {
    throw std::logic_error("path parameter '" + std::string(name) + "' is not an integer");
  }
  return *param.integer;
}

json Request::json_body() const {
  if (body.empty()) return nullptr;
  if (!is_json_media_type(header("content-type"))) return body;
  if (const auto offset = too_deep_at(body)) {
    throw_json_invalid(*offset, "maximum nesting depth exceeded");
  }
  // A key given twice leaves it unclear which value the client meant: refused, not guessed.
  std::vector<std::set<std::string>> keys;
  bool duplicate = false;
  const json::parser_callback_t note_keys = [&](int, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start) keys.emplace_back();
    if (event == json::parse_event_t::object_end && !keys.empty()) keys.pop_back();
    if (event == json::parse_event_t::key && !keys.empty() &&
        !keys.back().insert(parsed.get<std::string>()).second) {
      duplicate = true;
    }
    return true;
  };
  try {
    json parsed = json::parse(body, note_keys);
    if (duplicate) throw_json_invalid(0, "duplicate key in an object");
    return parsed;
  } catch (const json::parse_error& error) {
    // nlohmann counts bytes from 1; the reported offset is the 0-based position.
    throw_json_invalid(error.byte > 0 ? error.byte - 1 : 0, parse_reason(error));
  } catch (const json::out_of_range&) {
    // A number beyond the range of a double (1e400, a 5,000-digit integer). The library's
    // text repeats the whole number and gives no position.
    throw_json_invalid(0, "number overflow");
  }
}

Request make_request(std::string method, std::string_view target, std::string body,
                     HeaderList headers) {
  const SplitTarget parts = split_target(target);
  Request request;
  request.method = std::move(method);
  request.path = percent_decode(parts.path);
  request.query_params = parse_query(parts.query);
  request.headers = std::move(headers);
  request.body = std::move(body);
  return request;
}

}  // namespace tamsel::http
