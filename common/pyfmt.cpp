#include "common/pyfmt.h"

#include "common/json_instances.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace tamsel::pyfmt {

char* write_float_repr(char* out, double value) {
  auto put = [&out](std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    out += text.size();
  };
  if (std::isnan(value)) {
    put("nan");
    return out;
  }
  if (std::isinf(value)) {
    put(value < 0 ? "-inf" : "inf");
    return out;
  }
  if (value == 0) {
    put(std::signbit(value) ? "-0.0" : "0.0");
    return out;
  }

  // Shortest digits in scientific layout: d[.ddd]e[+-]x
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  auto e = sci.find('e');
  // The digits without the point, on the stack: this runs once per number of large answers.
  char digit_buf[32];
  std::size_t count = 0;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digit_buf[count++] = c;
  }
  std::string_view digits(digit_buf, count);
  std::string_view exp_text = sci.substr(e + 1);
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  auto zeros = [&out](std::size_t n) {
    std::memset(out, '0', n);
    out += n;
  };
  if (negative) put("-");
  if (exponent >= -4 && exponent < 16) {
    int point = exponent + 1;  // digits before the decimal point
    if (point <= 0) {
      put("0.");
      zeros(static_cast<std::size_t>(-point));
      put(digits);
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
      put(digits);
      zeros(static_cast<std::size_t>(point) - digits.size());
      put(".0");
    } else {
      auto whole = static_cast<std::size_t>(point);
      put(digits.substr(0, whole));
      put(".");
      put(digits.substr(whole));
    }
    return out;
  }
  put(digits.substr(0, 1));
  if (digits.size() > 1) {
    put(".");
    put(digits.substr(1));
  }
  char exp[16];
  int n = std::snprintf(exp, sizeof exp, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
  put(std::string_view(exp, static_cast<std::size_t>(n)));
  return out;
}

std::string float_repr(double value) {
  char buf[kFloatReprMax];
  return std::string(buf, write_float_repr(buf, value));
}

double round_half_even(double value, int ndigits) {
  static constexpr double kScale[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6};
  if (ndigits < 0 || ndigits > 6 || !std::isfinite(value)) {
    return round_half_even_exact(value, ndigits);
  }
  double scale = kScale[ndigits];
  double scaled = value * scale;
  // The product carries an error of at most half a unit in its last place; away from the
  // ties by far more than that, the nearest integer is the one exact rounding picks.
  if (std::fabs(scaled) >= 1e9) return round_half_even_exact(value, ndigits);
  double fraction = scaled - std::floor(scaled);
  if (std::fabs(fraction - 0.5) < 1e-6) return round_half_even_exact(value, ndigits);
  // A whole number below 2^53 divided by a power of ten is the double nearest that decimal,
  // which is what reading the formatted text back gives.
  return std::round(scaled) / scale;
}

double round_half_even_exact(double value, int ndigits) {
  if (!std::isfinite(value)) return value;
  if (ndigits >= 0) {
    if (ndigits > 300) return value;
    // glibc's printf rounds the exact binary value, ties to even: the same decimal as round().
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.*f", ndigits, value);
    return std::strtod(buf, nullptr);
  }
  // Negative digits: scale by a power of ten that is exact for reasonable magnitudes.
  double scale = std::pow(10.0, -ndigits);
  double scaled = value / scale;
  double rounded = std::nearbyint(scaled);  // default rounding mode: ties to even
  return rounded * scale;
}

std::string repr_string(const std::string& text) {
  bool has_single = text.find('\'') != std::string::npos;
  bool has_double = text.find('"') != std::string::npos;
  char quote = has_single && !has_double ? '"' : '\'';
  std::string out(1, quote);
  for (unsigned char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c == static_cast<unsigned char>(quote)) {
          out += '\\';
          out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02x", c);
          out += hex;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += quote;
  return out;
}

namespace {

template <typename Json>
std::string repr_any(const Json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "None";
    case nlohmann::json::value_t::boolean: return value.template get<bool>() ? "True" : "False";
    case nlohmann::json::value_t::number_integer:
      return std::to_string(value.template get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return std::to_string(value.template get<std::uint64_t>());
    case nlohmann::json::value_t::number_float: return float_repr(value.template get<double>());
    case nlohmann::json::value_t::string: return repr_string(value.template get<std::string>());
    case nlohmann::json::value_t::array: {
      std::string out = "[";
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ", ";
        first = false;
        out += repr_any(item);
      }
      return out + "]";
    }
    case nlohmann::json::value_t::object: {
      std::string out = "{";
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ", ";
        first = false;
        out += repr_string(it.key()) + ": " + repr_any(it.value());
      }
      return out + "}";
    }
    default: return "None";
  }
}

}  // namespace

std::string repr(const nlohmann::json& value) { return repr_any(value); }
std::string repr(const nlohmann::ordered_json& value) { return repr_any(value); }

std::string count_text(double value) {
  if (std::trunc(value) == value && std::fabs(value) < 1e15) {
    return std::to_string(static_cast<long long>(value));
  }
  return float_repr(value);
}

std::string grouped(double value, int decimals, bool sign) {
  std::string plain = fmt::format("{:.{}f}", value, decimals < 0 ? 0 : decimals);
  std::string out;
  std::size_t start = 0;
  if (plain[0] == '-') {
    out.push_back('-');
    start = 1;
  } else if (sign) {
    out.push_back('+');
  }
  // "inf" and "nan" have no decimals: without the bound the loop would run off the text.
  std::size_t dot = std::min(plain.find('.'), plain.size());
  for (std::size_t i = start; i < dot; ++i) {
    if (i > start && (dot - i) % 3 == 0) out += ',';
    out += plain[i];
  }
  out += plain.substr(dot);
  return out;
}

}  // namespace tamsel::pyfmt
