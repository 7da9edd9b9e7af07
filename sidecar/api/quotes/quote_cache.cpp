/*
 * Answers price and day-change requests from two in-process caches and asks Tradier only for what
 * is missing or stale. Both lookups work alike: fresh entries go straight to the result, the
 * remaining symbols go into one fetch_quotes call, and the usable quotes are stored and added. A
 * symbol that Tradier does not return is not remembered, so the next request asks for it again.
 */
#include "sidecar/api/quotes/quote_cache.h"

#include "common/json_instances.h"
#include "sidecar/Team/tradier_client.h"
#include "sidecar/api/logging.h"

#include <spdlog/logger.h>

#include <cstdlib>

namespace tamsel::api {

using nlohmann::json;

namespace {

// Created on first use and shared by all threads; C++ guarantees that a local static is
// initialised once.
TimedCache<double>& und_quote_cache() {
  static TimedCache<double> cache(_UND_QUOTE_TTL_SEC);
  return cache;
}

TimedCache<std::optional<double>>& day_change_cache() {
  static TimedCache<std::optional<double>> cache(_DAY_CHANGE_TTL_SEC);
  return cache;
}

// The quotes of `symbols` from a new Tradier client; empty when Tradier is not configured or
// the fetch fails. Runs without any cache lock held.
std::vector<json> fetch_quotes(const std::vector<std::string>& symbols) {
  // With everything cached, no client is created and no request is sent.
  if (symbols.empty()) return {};
  try {
    if (!tradier::TradierClient::available()) return {};
    return tradier::TradierClient::from_env().get_quotes(symbols);
  } catch (const std::exception& e) {
    logger()->warn("live quotes unavailable: {}", e.what());
    return {};
  }
}

std::optional<std::string> quote_symbol(const json& quote) {
  if (!quote.is_object()) return std::nullopt;
  auto it = quote.find("symbol");
  if (it == quote.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A quote's number, also when the provider sends it as text.
std::optional<double> quote_number(const json& quote, const char* key) {
  // Works for a quote that is not an object too: find then returns end(), and the result is no
  // value.
  auto it = quote.find(key);
  if (it == quote.end()) return std::nullopt;
  if (it->is_number()) return it->get<double>();
  if (it->is_string()) {
    const std::string& s = it->get_ref<const std::string&>();
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    // Accepts the text only if strtod used all of it: "12.5" gives 12.5, while "12.5x" and "" give
    // no value.
    if (!s.empty() && end == s.c_str() + s.size()) return v;
  }
  return std::nullopt;
}

}  // namespace

std::map<std::string, double> _live_underlying_prices(const std::vector<std::string>& symbols) {
  std::map<std::string, double> out;
  std::vector<std::string> missing;
  for (const auto& s : symbols) {
    if (auto price = und_quote_cache().fresh(s)) {
      out[s] = *price;
    } else {
      missing.push_back(s);
    }
  }
  for (const auto& quote : fetch_quotes(missing)) {
    auto symbol = quote_symbol(quote);
    auto last = quote_number(quote, "last");
    // A zero price is neither cached nor returned, so the symbol is simply absent from the map.
    if (!symbol || !last || *last == 0) continue;
    und_quote_cache().store(*symbol, *last);
    out[*symbol] = *last;
  }
  return out;
}

std::vector<std::pair<std::string, std::optional<double>>> _day_changes(
    const std::vector<std::string>& symbols) {
  std::vector<std::pair<std::string, std::optional<double>>> out;
  std::vector<std::string> missing;
  for (const auto& s : symbols) {
    // Two layers of optional: the outer one says whether a fresh entry exists, the inner one
    // whether that quote had a change.
    if (auto change = day_change_cache().fresh(s)) {
      out.emplace_back(s, *change);
    } else {
      missing.push_back(s);
    }
  }
  for (const auto& quote : fetch_quotes(missing)) {
    auto symbol = quote_symbol(quote);
    if (!symbol) continue;
    auto change = quote_number(quote, "change_percentage");
    // A missing change is stored as well, which spares Tradier a repeated question until the entry
    // expires.
    day_change_cache().store(*symbol, change);
    out.emplace_back(*symbol, change);
  }
  return out;
}

void _clear_quote_caches() {
  und_quote_cache().clear();
  day_change_cache().clear();
}

}  // namespace tamsel::api
