// Small text helpers every module shares.
#pragma once

#include <string>
#include <string_view>

namespace tamsel::text {

// ASCII whitespace: blank, tab, line feed, carriage return, form feed, vertical tab.
constexpr bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// `s` without whitespace at either end (a view into `s`).
constexpr std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// trim() as an owned string.
inline std::string strip(std::string_view s) { return std::string(trim(s)); }

// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or code points
// above U+10FFFF). NUL bytes are well-formed.
bool is_utf8(std::string_view bytes);

// ASCII case changes; other bytes are kept.
std::string lower(std::string_view s);
std::string upper(std::string_view s);

// Equal but for ASCII case (header names, URL schemes); other bytes must match exactly.
bool iequals(std::string_view a, std::string_view b);

}  // namespace tamsel::text
