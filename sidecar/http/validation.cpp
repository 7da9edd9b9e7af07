/*
 * Decides which loosely typed values are accepted and builds the 422 body for those that are not.
 * coerce picks a routine by FieldType, which rewrites the JSON value in place or returns a
 * TypeFailure and leaves the value as it was, so the caller can still echo it. Strings pass
 * through the lax_*_from_text functions. ValidationError carries the collected issues, and
 * detail() shortens long inputs only while rendering, so issues() keeps them whole.
 */
#include "sidecar/http/validation.h"
#include "common/text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace tamsel::http {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr const char* kIntType = "Input should be a valid integer";
constexpr const char* kIntParsing =
    "Input should be a valid integer, unable to parse string as an integer";
constexpr const char* kIntFromFloat =
    "Input should be a valid integer, got a number with a fractional part";
constexpr const char* kIntParsingSize =
    "Unable to parse input string as an integer, exceeded maximum size";
constexpr const char* kFiniteNumber = "Input should be a finite number";
constexpr const char* kFloatType = "Input should be a valid number";
constexpr const char* kFloatParsing =
    "Input should be a valid number, unable to parse string as a number";
constexpr const char* kBoolType = "Input should be a valid boolean";
constexpr const char* kBoolParsing = "Input should be a valid boolean, unable to interpret input";

bool all_digits(std::string_view text) {
  // Without this, a lone "+" or a blank text would pass lax_int_from_text's digit check.
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Only ASCII letters change, so the result does not depend on the locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// "12.000" -> "12", "12." -> "12"; anything else unchanged or nullopt when the fraction has
// a non-zero digit.
std::optional<std::string_view> strip_decimal_zeros(std::string_view text) {
  const auto dot = text.find('.');
  if (dot == std::string_view::npos) return text;
  for (const char c : text.substr(dot + 1)) {
    if (c != '0') return std::nullopt;
  }
  return text.substr(0, dot);
}

// Sign, digits, optional fraction, optional exponent; at least one mantissa digit.
bool is_decimal_number(std::string_view text) {
  std::size_t i = 0;
  // Counts digits on both sides of the point, so "5." and ".5" pass but "." does not. The caller
  // has already taken off the sign; a text that still starts with one has no mantissa digit here
  // and fails.
  std::size_t mantissa_digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++mantissa_digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++mantissa_digits;
  }
  if (mantissa_digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const std::size_t exponent_start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    // An exponent mark needs digits after it: "1e" and "1e+" are refused.
    if (i == exponent_start) return false;
  }
  return i == text.size();
}

std::optional<TypeFailure> coerce_int(json& value) {
  switch (value.type()) {
    case json::value_t::number_integer:
      return std::nullopt;
    case json::value_t::number_unsigned:
      // Above 2^63 - 1 the conversion below would wrap to a negative number.
      if (value.get<std::uint64_t>() >
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return TypeFailure{"int_parsing_size", kIntParsingSize};
      }
      // Assigning a signed value changes the stored JSON type too, so later code meets one integer
      // representation.
      value = value.get<std::int64_t>();
      return std::nullopt;
    case json::value_t::number_float: {
      const double number = value.get<double>();
      // Comes before the fraction test because infinity equals its own trunc and would pass it,
      // while NaN would be reported as having a fraction.
      if (!std::isfinite(number)) return TypeFailure{"finite_number", kFiniteNumber};
      if (number != std::trunc(number)) return TypeFailure{"int_from_float", kIntFromFloat};
      // 2^63 itself is out of range; every double below it converts exactly.
      if (number >= 9223372036854775808.0 || number < -9223372036854775808.0) {
        return TypeFailure{"int_parsing_size", kIntParsingSize};
      }
      value = static_cast<std::int64_t>(number);
      return std::nullopt;
    }
    case json::value_t::boolean:
      value = value.get<bool>() ? 1 : 0;
      return std::nullopt;
    case json::value_t::string: {
      const auto parsed = lax_int_from_text(value.get_ref<const std::string&>());
      // Text beyond the 64-bit range also ends here as int_parsing, whereas a JSON number that
      // large gets int_parsing_size.
      if (!parsed) return TypeFailure{"int_parsing", kIntParsing};
      value = *parsed;
      return std::nullopt;
    }
    default:
      return TypeFailure{"int_type", kIntType};
  }
}

std::optional<TypeFailure> coerce_float(json& value) {
  if (value.is_number()) {
    // Integers are converted as well; beyond 2^53 the double may be a rounded neighbour.
    value = value.get<double>();
    return std::nullopt;
  }
  if (value.is_boolean()) {
    value = value.get<bool>() ? 1.0 : 0.0;
    return std::nullopt;
  }
  if (value.is_string()) {
    const auto parsed = lax_float_from_text(value.get_ref<const std::string&>());
    if (!parsed) return TypeFailure{"float_parsing", kFloatParsing};
    value = *parsed;
    return std::nullopt;
  }
  return TypeFailure{"float_type", kFloatType};
}

std::optional<TypeFailure> coerce_bool(json& value) {
  if (value.is_boolean()) return std::nullopt;
  if (value.is_number()) {
    const double number = value.get<double>();
    // NaN differs from both numbers and so is refused here as well.
    if (number != 0.0 && number != 1.0) return TypeFailure{"bool_parsing", kBoolParsing};
    value = number == 1.0;
    return std::nullopt;
  }
  if (value.is_string()) {
    const auto parsed = lax_bool_from_text(value.get_ref<const std::string&>());
    if (!parsed) return TypeFailure{"bool_parsing", kBoolParsing};
    value = *parsed;
    return std::nullopt;
  }
  return TypeFailure{"bool_type", kBoolType};
}

// The input as the answer carries it: whole when short, else its JSON text cut short.
ordered_json echoed_input(const ordered_json& input) {
  // Non-ASCII characters stay unescaped, so the limit counts UTF-8 bytes, and invalid bytes are
  // replaced so that dump does not throw while an error is being answered.
  std::string text = input.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
  if (text.size() <= kMaxEchoedInputBytes) return input;
  // text[cut] is the first byte to drop. If it is a continuation byte (10xxxxxx), the loop steps
  // back to the lead byte and drops the whole character: with a three-byte character at 255 to
  // 257, cut goes from 256 to 255.
  std::size_t cut = kMaxEchoedInputBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text + "...";
}

}  // namespace

ValidationError::ValidationError(std::vector<ValidationIssue> issues)
    : std::runtime_error("request validation failed"), issues_(std::move(issues)) {}

ordered_json ValidationError::detail() const {
  ordered_json items = ordered_json::array();
  for (const auto& issue : issues_) {
    ordered_json item = {
        {"type", issue.type}, {"loc", issue.loc}, {"msg", issue.msg}, {"input", echoed_input(issue.input)}};
    // missing_issue passes nullptr as ctx, which becomes JSON null, so its item has no "ctx" key.
    if (!issue.ctx.is_null()) item["ctx"] = issue.ctx;
    items.push_back(std::move(item));
  }
  return items;
}

ValidationIssue missing_issue(ordered_json loc, ordered_json input) {
  return {"missing", std::move(loc), "Field required", std::move(input), nullptr};
}

ValidationIssue value_error_issue(ordered_json loc, const std::string& message,
                                  ordered_json input) {
  // Clients know this item's ctx.error as an empty object; the text is in msg.
  return {"value_error", std::move(loc), "Value error, " + message, std::move(input),
          ordered_json{{"error", ordered_json::object()}}};
}

std::optional<TypeFailure> coerce(FieldType type, json& value) {
  switch (type) {
    case FieldType::Int:
      return coerce_int(value);
    case FieldType::Float:
      return coerce_float(value);
    case FieldType::Bool:
      return coerce_bool(value);
    case FieldType::String:
      if (value.is_string()) return std::nullopt;
      return TypeFailure{"string_type", "Input should be a valid string"};
    case FieldType::List:
      if (value.is_array()) return std::nullopt;
      return TypeFailure{"list_type", "Input should be a valid list"};
    case FieldType::Object:
      if (value.is_object()) return std::nullopt;
      return TypeFailure{"dict_type", "Input should be a valid dictionary"};
    case FieldType::Any:
      return std::nullopt;
  }
  // Each case returns, so only a value outside the enumerators gets here.
  return std::nullopt;
}

std::optional<long long> lax_int_from_text(std::string_view text) {
  // The fraction goes before the sign is read: " -7.00 " becomes "-7", then the digits "7" with
  // negative set.
  const auto whole = strip_decimal_zeros(text::trim(text));
  if (!whole) return std::nullopt;
  std::string_view digits = *whole;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // Only one sign was removed, so "--5" fails here, as do inner blanks and exponents such as
  // "1e3".
  if (!all_digits(digits)) return std::nullopt;
  // Read unsigned because the magnitude of the smallest long long, 2^63, does not fit in a long
  // long.
  std::uint64_t magnitude = 0;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<long long>::max());
  if (negative) {
    if (magnitude > kMax + 1) return std::nullopt;
    // For "-9223372036854775808" the magnitude is kMax + 1; casting and negating it would not give
    // a valid positive step, so the minimum is returned directly.
    return magnitude == kMax + 1 ? std::numeric_limits<long long>::min()
                                 : -static_cast<long long>(magnitude);
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<long long>(magnitude);
}

std::optional<double> lax_float_from_text(std::string_view text) {
  std::string_view number = text::trim(text);
  bool negative = false;
  if (!number.empty() && (number.front() == '+' || number.front() == '-')) {
    negative = number.front() == '-';
    number.remove_prefix(1);
  }
  const std::string word = lower(number);
  const double sign = negative ? -1.0 : 1.0;
  if (word == "inf" || word == "infinity") return sign * std::numeric_limits<double>::infinity();
  // A sign before "nan" is accepted but has no effect.
  if (word == "nan") return std::numeric_limits<double>::quiet_NaN();
  // Checked before from_chars, whose grammar differs: it takes a leading minus, so "+-5" would
  // otherwise be read as -5.
  if (!is_decimal_number(number)) return std::nullopt;
  double magnitude = 0.0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(),
                                            magnitude, std::chars_format::general);
  // This test can precede the error checks because from_chars moves end past the whole number even
  // when it is out of range.
  if (end != number.data() + number.size()) return std::nullopt;
  if (error == std::errc::result_out_of_range) {
    // Too large reads as infinity, too small as zero.
    const bool tiny = number.find_first_of("123456789") == std::string_view::npos ||
                      number.find("e-") != std::string_view::npos ||
                      number.find("E-") != std::string_view::npos;
    return tiny ? sign * 0.0 : sign * std::numeric_limits<double>::infinity();
  }
  if (error != std::errc{}) return std::nullopt;
  // Multiplying keeps the sign of zero, so "-0" gives -0.0.
  return sign * magnitude;
}

std::optional<bool> lax_bool_from_text(std::string_view text) {
  // Blanks are not trimmed here, unlike in the two number readers: "YES" is true, but " yes" is
  // refused.
  const std::string word = lower(text);
  if (word == "0" || word == "off" || word == "f" || word == "false" || word == "n" ||
      word == "no") {
    return false;
  }
  if (word == "1" || word == "on" || word == "t" || word == "true" || word == "y" ||
      word == "yes") {
    return true;
  }
  return std::nullopt;
}

}  // namespace tamsel::http
